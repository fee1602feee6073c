// A dock with a TI PD behind its hub (vendor-string byte 6 bit 0), driven through the exported
// functions of the loaded module, for the end-to-end tests and the fault campaign.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "device_fixtures.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/ti_pd.h"
#include "sim/ti_pd_image.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"
#include "ti_pd_fixture.h"

namespace tipdtest {

inline constexpr uint64_t kPdItem = 3;  // kind 3, index 0
inline constexpr const zq_wchar_t* kImagePath = u"fw\\pd.bin";
inline constexpr uint32_t kFactory0 = 0x00010203, kFactory1 = 0x00010202, kNew = 0x00020001;

class PdDock : public ::testing::Test {
 protected:
  // The factory flash holds two valid regions; `settings` go after the common ones.
  void Start(const std::string& settings = "", sim::TiPdConfig config = {}) {
    lib_ = dir_.path();
    chip_ = &FreshDock(dir_,
                       "[Log]\nDebugLevel=0x80010001\n[ZQHub]\nRetryVendorCommandTimes=0\n[MpOption]\n"
                       "RetryTimeInterval=0\n" +
                           settings);
    pd_ = sim::AttachTiPd(sim::AttachHubVendor(*chip_), config);
    sim::tipd::FlashRecipe factory;
    factory.region0.version = kFactory0;
    factory.region1.version = kFactory1;
    factory.region1.seed = 2;
    pd_->LoadFlash(0, sim::tipd::MakeFlash(factory));
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
    sdk_.InitializeSDK();
    Detect();
  }
  void TearDown() override {
    if (sdk_.UninitializeSDK) sdk_.UninitializeSDK();
  }

  void Detect() {
    uint64_t count = 0;
    ASSERT_EQ(sdk_.DetectUsbHub(&count), 0u);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(sdk_.GetUsbHubList(&hub_, 1), 0u);
  }

  // The PD item's version as the exports list it.
  std::optional<uint32_t> PdVersion() {
    uint64_t items = 0;
    if (sdk_.QueryUsbHubFwCount(&hub_, &items) != 0) return std::nullopt;
    std::vector<FwVersionEntry> entries(items);
    if (sdk_.GetUsbHubFwVersion(&hub_, entries.data(), items) != 0) return std::nullopt;
    for (const auto& e : entries)
      if (e.kind == 3 && e.index == 0) return e.version;
    return std::nullopt;
  }

  void WriteImage(const Bytes& bytes) {
    std::filesystem::create_directories(lib_ / "fw");
    ASSERT_TRUE(sim::tipd::WriteFile(lib_ / "fw" / "pd.bin", bytes));
  }

  uint32_t Update(std::string* log = nullptr) {
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hub_, kPdItem, kImagePath);
    fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    if (log) *log = text;
    return result;
  }

  // What the region at the PD's pointer `r` holds for `length` bytes.
  Bytes Region(unsigned r, size_t length) { return Slice(pd_->Flash(), pd_->RegionPointer(r), length); }

  testsupport::TempDir dir_;
  std::filesystem::path lib_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  std::shared_ptr<sim::TiPd> pd_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

}  // namespace tipdtest

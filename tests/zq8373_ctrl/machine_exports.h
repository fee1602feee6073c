// The example machines with ZQ8373 PDs, driven through the exported functions of the loaded
// module: settings beside the library, discovery, image files, the library's log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "pd_part.h"
#include "sim/hub_sign.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "sim/zq8372_pd.h"
#include "sim/zq8373_image.h"
#include "sim/zq8373_pd.h"
#include "test_support.h"

namespace pdtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline constexpr const zq_wchar_t* kImage = u"fw\\pd.bin";
inline constexpr uint32_t kBank = 0x10000;
inline constexpr char kBillboard[] = "[DevOption]\nInstTarget=Billboard\nFwTarget=ipd\nEventCompressPeriodMs=0\n";

inline uint64_t Firmware(uint32_t kind, uint32_t index = 0) { return kind | uint64_t{index} << 32; }

inline Bytes Slice(const Bytes& bytes, size_t at, size_t n) { return {bytes.begin() + at, bytes.begin() + at + n}; }

inline sim::pd::Part NewPart(uint32_t kind, uint8_t slave, uint16_t version = 0x0106, uint8_t seed = 9) {
  return PartOf(kind, slave, version, seed);
}

class MachineExports : public ::testing::Test {
 protected:
  // The example machine `file`, with our settings ([ZQHub] lines, then other sections) beside
  // the library, and the library loaded.
  void Boot(const char* file, const std::string& zqhub, const std::string& sections = "") {
    sim::Machine::LoadFile(testsupport::BinDir() / file);
    testsupport::PlaceModulesIn(dir_.path());
    dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n" + zqhub +
                                "[Log]\nEnableLog=1\nDebugLevel=0x80050001\n" + sections);
    dir_.Write("ZqFlash_v1.fl", sim::pd::FlashTableText(sim::pd::FlashParts()));
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }
  void TearDown() override {
    if (module_) sdk_.UninitializeSDK();
  }
  // InitializeSDK, the one device and its versions.
  std::vector<FwVersionEntry> Detect() {
    sdk_.InitializeSDK();
    uint64_t count = 0;
    EXPECT_EQ(sdk_.DetectUsbHub(&count), 0u);
    EXPECT_EQ(count, 1u);
    hubs_.assign(1, UsbHubRecord{});
    EXPECT_EQ(sdk_.GetUsbHubList(hubs_.data(), 1), 0u);
    uint64_t items = 0;
    EXPECT_EQ(sdk_.QueryUsbHubFwCount(&hubs_[0], &items), 0u);
    std::vector<FwVersionEntry> entries(items);
    if (items) {
      EXPECT_EQ(sdk_.GetUsbHubFwVersion(&hubs_[0], entries.data(), items), 0u);
    }
    return entries;
  }
  static std::optional<uint32_t> VersionOf(const std::vector<FwVersionEntry>& entries, uint32_t kind,
                                           uint32_t index = 0) {
    for (const FwVersionEntry& e : entries)
      if (e.kind == kind && e.index == index) return e.version;
    return std::nullopt;
  }
  void WriteImage(const Bytes& file) {
    Bytes padded = file;
    padded.resize(std::max<size_t>(padded.size(), 0x1000), 0xFF);
    dir_.Write("fw/pd.bin", std::string(padded.begin(), padded.end()));
  }
  Bytes WritePart(const sim::pd::Part& part) {
    sim::pd::ImageRecipe recipe;
    recipe.parts = {part};
    WriteImage(sim::pd::BuildImage(recipe).file);
    return sim::pd::PartBytes(part);
  }
  // The library's log, whole (after UninitializeSDK has flushed it).
  std::string LogText() const {
    std::string text;
    if (!fs::exists(dir_ / "Log")) return text;
    for (const auto& entry : fs::directory_iterator(dir_ / "Log"))
      text += dir_.Read("Log/" + entry.path().filename().string());
    return text;
  }
  // The update failed with `code`, and nothing reported it done.
  void ExpectFailedWith(uint32_t code) {
    sdk_.UninitializeSDK();
    const std::string log = LogText();
    char expected[64];
    std::snprintf(expected, sizeof(expected), "Update firmware failed! (%#x)", code);
    EXPECT_NE(log.find(expected), std::string::npos) << expected;
    EXPECT_EQ(log.find("Update firmware success."), std::string::npos);
    EXPECT_EQ(log.find("Update done."), std::string::npos);
  }
  // The billboard boots again and comes back on the bus showing what it runs.
  static void PowerCycle(sim::Zq8373Billboard& board) {
    board.PowerCycle();
    sim::Machine::Get().clock().Advance(board.config().resetAbsentMs + 100);
  }
  static sim::usb::RequestLog& Log() { return sim::usb::Tree::Get().log(); }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  std::vector<UsbHubRecord> hubs_;
};

}  // namespace pdtest

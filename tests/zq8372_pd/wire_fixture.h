// A dock hub (ZQ4796, vendor byte 12 bit 0: one ZQ8372) with the wire PD on its I2C master, the
// device record discovery makes of it, and a controller with a recording callback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "device_fixtures.h"
#include "engine/fw_image.h"
#include "foundation/callback.h"
#include "foundation/ini_setting.h"
#include "pd/zq8372/zq_pd_ctrl.h"
#include "pd_image.h"
#include "sim/hub_vendor.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"
#include "wire_pd.h"

namespace pdtest {

class WireFixture : public ::testing::Test {
 protected:
  // Settings first (the record reads them), then the machine.
  void Start(const std::string& ini = "", uint8_t vendor12 = '1') {
    dir_.Write("ZQHub.ini", ini);
    devicetest::PlaceModulesIn(dir_.path());
    sim::usb::HostController& host = devicetest::FreshMachine();
    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.Bonding(105).FormatLevel('4').VendorFormat("10").Vendor(12, vendor12).ServeVendor(true);
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.pid3 = 0;
    options.strings = strings.Build();
    auto& chip = sim::usb::AddZqHub(sim::usb::Tree::Get(), {&host.rootHub(), 1}, options);
    sim::HubVendor& vendor = sim::AttachHubVendor(chip);
    pd_ = std::make_shared<WirePd>();
    vendor.i2c().Attach(vendor.Register(0x0700), pd_);
    device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip.usb2()));
  }

  // A controller made now (it copies PdRecovery), with the recording callback when asked.
  std::unique_ptr<zqi::ZqPdCtrl> Ctrl(bool callback = false) {
    auto ctrl = std::make_unique<zqi::ZqPdCtrl>();
    if (callback) {
      record_.context = this;
      record_.function = &WireFixture::OnCallback;
      ctrl->SetCallback(&record_);
    }
    return ctrl;
  }

  // Reads the versions as discovery does, which fills the PD entries.
  uint32_t Query(zqi::ZqPdCtrl& ctrl, uint32_t index = 0) {
    zqi::FwItem item{zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, index, zqi::kFwVersionUnknown};
    uint32_t version = 0xDEAD;
    EXPECT_EQ(ctrl.GetFwVersion(device_, item, version), zqi::ZQ_NO_ERR);
    return version;
  }

  std::shared_ptr<zqi::FwImage> Image(const std::vector<uint8_t>& bytes, uint32_t index = 0) {
    auto image = std::make_shared<zqi::FwImage>();
    image->data = bytes;
    image->size = bytes.size();
    image->regions.push_back({0, bytes.size(), {zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, index, 0}});
    return image;
  }

  static zqi::HubIniSetting& Settings() { return zqi::HubIniSetting::GetInstance(); }

  static void OnCallback(void* context, int32_t type, void* data) {
    auto* self = static_cast<WireFixture*>(context);
    self->types_.push_back(type);
    if (type == 6) {
      auto* info = static_cast<zqi::CallbackInfo*>(data);
      self->reasons_.push_back(info->reason);
      info->answer = self->answer_;
    }
  }
  size_t CallsOf(int32_t type) const { return static_cast<size_t>(std::count(types_.begin(), types_.end(), type)); }

  testsupport::TempDir dir_;
  std::shared_ptr<WirePd> pd_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  zqi::CallbackInfo record_{};
  std::vector<int32_t> types_;
  std::vector<uint32_t> reasons_;
  uint32_t answer_ = 0;
};

}  // namespace pdtest

// A dock hub (ZQ4796, vendor byte 12 bit 0: one ZQ8372) with the simulated ZQ8372 on its I2C
// master, the device record discovery makes of it, and a controller with a recording callback.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "device_fixtures.h"
#include "engine/fw_image.h"
#include "foundation/callback.h"
#include "foundation/ini_setting.h"
#include "pd/zq8372/zq_pd_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "sim/zq8372_image.h"
#include "sim/zq8372_pd.h"
#include "test_support.h"

namespace pdtest {

using Bytes = std::vector<uint8_t>;
using Op = sim::Zq8372PdOp;

inline Bytes PdImage(unsigned kib = 64, uint16_t version = 0x0105, uint8_t slave = 0x21, uint32_t seed = 0x5A,
                     char lead = 'S') {
  return sim::zq8372::Image({.kib = kib, .lead = lead, .version = version, .slave = slave, .seed = seed});
}

// A 0xA9 request as the hub took it.
struct Frame {
  uint8_t command, parameter;
  uint16_t index;
  bool in;
  uint16_t length;
};

inline std::vector<Frame> PdFrames() {
  std::vector<Frame> frames;
  for (const auto& r : sim::usb::Tree::Get().log().With(0xA9))
    frames.push_back({static_cast<uint8_t>(r.setup.wValue), static_cast<uint8_t>(r.setup.wValue >> 8), r.setup.wIndex,
                      (r.setup.bmRequestType & 0x80) != 0, r.setup.wLength});
  return frames;
}

class WireFixture : public ::testing::Test {
 protected:
  // Settings first (the record reads them), then the machine.
  void Start(const std::string& ini = "", uint8_t vendor12 = '1', sim::Zq8372PdOptions options = {}) {
    dir_.Write("ZQHub.ini", ini);
    devicetest::PlaceModulesIn(dir_.path());
    sim::usb::HostController& host = devicetest::FreshMachine();
    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.Bonding(105).FormatLevel('4').VendorFormat("10").Vendor(12, vendor12).ServeVendor(true);
    sim::usb::ZqHubOptions hub;
    hub.name = "dock";
    hub.pid3 = 0;
    hub.strings = strings.Build();
    auto& chip = sim::usb::AddZqHub(sim::usb::Tree::Get(), {&host.rootHub(), 1}, hub);
    vendor_ = &sim::AttachHubVendor(chip);
    pd_ = sim::AttachZq8372Pd(*vendor_, options);
    device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip.usb2()));
  }
  // Another PD device in place of the first (other options).
  void Replace(sim::Zq8372PdOptions options) { pd_ = sim::AttachZq8372Pd(*vendor_, options); }

  // Slot 0's banks as the factory left them, booted.
  void Banks(const Bytes& bank0, const Bytes& bank1, unsigned slot = 0) {
    pd_->LoadBank(slot, 0, bank0);
    pd_->LoadBank(slot, 1, bank1);
    pd_->PowerCycle();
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

  std::shared_ptr<zqi::FwImage> Image(const Bytes& bytes, uint32_t index = 0) {
    auto image = std::make_shared<zqi::FwImage>();
    image->data = bytes;
    image->size = bytes.size();
    image->regions.push_back({0, bytes.size(), {zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, index, 0}});
    return image;
  }
  zqi::ResultCode Update(zqi::ZqPdCtrl& ctrl, const Bytes& bytes, uint32_t index = 0) {
    zqi::DevicePtr device = device_;
    return ctrl.Isp(device, Image(bytes, index), 0);
  }
  // The bank's first bytes are the image.
  bool Holds(unsigned bank, const Bytes& image, unsigned slot = 0) const {
    const Bytes b = pd_->Bank(slot, bank);
    return std::equal(image.begin(), image.end(), b.begin());
  }
  // Erases and programs in the PD's log, reads left out.
  std::vector<std::pair<Op::Kind, unsigned>> Writes() const {
    std::vector<std::pair<Op::Kind, unsigned>> out;
    for (const Op& op : pd_->Ops())
      if (op.kind == Op::Kind::kErase || op.kind == Op::Kind::kProgram) out.emplace_back(op.kind, op.bank);
    return out;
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
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<sim::Zq8372Pd> pd_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  zqi::CallbackInfo record_{};
  std::vector<int32_t> types_;
  std::vector<uint32_t> reasons_;
  uint32_t answer_ = 0;
};

}  // namespace pdtest

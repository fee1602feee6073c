// The scaler controller against the simulated monitor: a ZQ hub on root port 1 with the MStar
// scaler behind its relay, the controller made with the model's keys in its settings, and what
// the hub, the bus and the callback saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/isp_device_info.h"
#include "device/zq_hub_driver.h"
#include "device_fixtures.h"
#include "foundation/ini_setting.h"
#include "foundation/part_number.h"
#include "mstar_peer.h"
#include "mstar_wire.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/mstar_image.h"
#include "sim/mstar_scaler.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace mstartest {

using sim::MStarFamily;

// The chip names of the settings, by the model's family.
inline const char* ChipName(MStarFamily family) {
  switch (family) {
    case MStarFamily::TsumV:
      return "TSUM_V";
    case MStarFamily::TsumG:
      return "TSUM_G";
    case MStarFamily::TsumU:
      return "TSUM_U";
    case MStarFamily::TsumCd:
      return "TSUM_CD";
    case MStarFamily::Tsum2:
      return "TSUM_2";
    case MStarFamily::TsumB:
      return "TSUM_B";
    case MStarFamily::TsumR2:
      return "TSUM_R2";
    case MStarFamily::Mst9u:
      return "MST9U";
  }
  return "";
}

struct DockSetup {
  sim::MStarScalerConfig scaler;
  bool paced = false;    // vendor byte 19 bit 2: the hub paces relayed page programs
  uint16_t bcdUsb3 = 0;  // 0: the hub is seen on its USB 2 half (bcdUSB 0x0210)
  std::string project = "ZQ_DOCK_DEMO";
  bool codesign = false;  // vendor byte 10
};

class MStarTest : public ::testing::Test {
 protected:
  ~MStarTest() override {
    if (ctrl_) ctrl_->SetCallback(nullptr);
  }

  // The dock, then the controller with `scaler` lines in [Scaler] (the model's keys and chip
  // name come first) and `sections` after.
  void Build(const DockSetup& setup = {}, const std::string& scaler = {}, const std::string& sections = {}) {
    setup_ = setup;
    const auto& s = setup.scaler;
    dir_.Write("ZQHub.ini",
               "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80000000\n[Scaler]\nMStar_Scaler=" +
                   std::string(ChipName(s.family)) + "\nMStarSerialDebugKey=" + KeyText(s.debugKey) + "\nMStarIspKey=" +
                   KeyText(s.ispKey) + "\nMtkTrailerKey=" + KeyText(s.trailerKey) + "\n" + scaler + sections);
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    zqi::ZqHubDriver::GetInstance().TearDown();
    zqi::HubIniSetting::GetInstance().Load("ZQHub.*\\.ini");
    zqi::DisplayPnUpdateInfo::GetInstance().Load("PartNumber\\.ini");

    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.Bonding(105).FormatLevel('9').VendorFormat("10").Vendor(3, '1').Project(setup.project);
    if (setup.paced) strings.Vendor(19, 0x04);
    if (setup.codesign) strings.Vendor(10, '1');
    auto& tree = sim::usb::Tree::Get();
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.strings = strings.Build();
    if (setup.bcdUsb3 == 0) {
      options.pid3 = 0;
    } else {
      options.bcdUSB3 = setup.bcdUsb3;
    }
    chip_ = &sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
    vendor_ = &sim::AttachHubVendor(*chip_);
    scaler_ = sim::AttachMStarScaler(*vendor_, setup.scaler);
    const sim::usb::UsbDevice& face = setup.bcdUsb3 == 0 ? chip_->usb2() : *chip_->usb3();
    device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(face));
    // A controller lives in its factory slot across updates: a test may keep it.
    if (!keepCtrl_ || !ctrl_) ctrl_ = std::make_unique<zqi::CMStarScalerCtrl>();
    callback_.context = this;
    callback_.function = [](void* context, int32_t type, void* data) {
      auto* self = static_cast<MStarTest*>(context);
      if (type <= 3) self->messages_.push_back({type, static_cast<const char*>(data)});
      if (type == 5) self->percents_.push_back(*static_cast<uint64_t*>(data));
      if (type == 8) ++self->runEnds_;
    };
    ctrl_->SetCallback(&callback_);
    Clear();
  }

  // An image of `size` bytes (trailer at its end) as the loader hands it over.
  std::shared_ptr<zqi::FwImage> Image(size_t size, uint32_t seed = 1, uint32_t version = 0x01020304) {
    sim::MStarImageRecipe recipe;
    recipe.size = size;
    recipe.seed = seed;
    recipe.version = version;
    recipe.key = setup_.scaler.trailerKey;
    auto image = std::make_shared<zqi::FwImage>();
    image->data = sim::BuildMStarImage(recipe);
    image->size = image->data.size();
    image->regions.push_back({0, image->size, {zqi::FW_KIND_SCALER, zqi::FW_VENDOR_MSTAR, 0, zqi::kFwVersionUnknown}});
    return image;
  }

  zqi::ResultCode Isp(std::shared_ptr<zqi::FwImage> image) { return ctrl_->Isp(device_, std::move(image), 0); }

  void Clear() {
    sim::usb::Tree::Get().log().Clear();
    vendor_->i2c().ClearTransfers();
    scaler_->ClearLogs();
    messages_.clear();
    percents_.clear();
  }

  std::vector<std::string> Lines() const { return RelayLines(chip_->name()); }
  bool Said(const std::string& text) const {
    for (const auto& m : messages_)
      if (m.second.find(text) != std::string::npos) return true;
    return false;
  }
  // A message exactly so (messages may end with their own newline).
  bool SaidExactly(const std::string& text) const {
    for (const auto& m : messages_)
      if (m.second == text || m.second == text + "\n") return true;
    return false;
  }
  std::string Messages() const {
    std::string all;
    for (const auto& m : messages_) all += std::to_string(m.first) + ": " + m.second + "\n";
    return all;
  }
  Bytes Flash(uint32_t address, size_t length) const {
    const auto& bytes = scaler_->flash().bytes();
    return Bytes(bytes.begin() + address, bytes.begin() + address + length);
  }
  static uint64_t NowMs() { return sim::Machine::Get().clock().NowMs(); }

  testsupport::TempDir dir_;
  DockSetup setup_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<sim::MStarScaler> scaler_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::unique_ptr<zqi::CMStarScalerCtrl> ctrl_;
  zqi::CallbackInfo callback_{};
  std::vector<std::pair<int32_t, std::string>> messages_;
  std::vector<uint64_t> percents_;
  int runEnds_ = 0;
  bool keepCtrl_ = false;
};

}  // namespace mstartest

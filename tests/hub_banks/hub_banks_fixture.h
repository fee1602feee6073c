// A ZQ hub chip of a chosen kind with its SPI flash on the simulated machine, the hub controller
// for it, and banks and code-sign areas written into the flash from the chip's side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "engine/fw_image.h"
#include "hub/zq_hub_ctrl.h"
#include "hub_programer_fixture.h"
#include "sim/hub_vendor.h"
#include "sim/usb.h"
#include "test_support.h"

namespace zqi {

// The controller's inner steps, for the tests.
class ZqHubCtrlPeer {
 public:
  explicit ZqHubCtrlPeer(ZqHubCtrl& ctrl) : c_(ctrl) {}
  ResultCode InitProgramer(DevicePtr d) { return c_._InitProgramer(d); }
  ResultCode QueryUpdateRegion(DevicePtr d, const FwImage& image, uint32_t type, std::vector<UpdateRegion>& regions,
                               std::shared_ptr<FwBankInfo>& backup) {
    return c_._QueryUpdateRegion(d, image, type, regions, backup);
  }
  ResultCode QueryUpdateBank(DevicePtr d, uint32_t kind, std::shared_ptr<FwBankInfo> banks[2], uint32_t& decision) {
    return c_._QueryUpdateBank(d, kind, banks, decision);
  }
  ResultCode DumpBankData(DevicePtr d, uint32_t kind, uint64_t address, uint64_t size,
                          std::shared_ptr<FwBankInfo>& out) {
    return c_._DumpBankData(d, kind, address, size, out);
  }
  bool SharesEraseUnit(const UpdateRegion& order) { return c_._SharesEraseUnit(order); }
  ResultCode CheckPublicKey(DevicePtr d, const FwImage& image) { return c_.__CheckPublicKey(d, image); }
  ResultCode ExamineXdata(DevicePtr d, const FwImage& image, const std::vector<UpdateRegion>& orders) {
    return c_.__ExamineCodesignXdata(d, image, orders);
  }
  ResultCode ExamineByTool(DevicePtr d, const FwImage* image) { return c_.__ExamineCodesignByTool(d, image, {}); }
  uint8_t& includeUnknown() { return c_.includeUnknown_; }
  ResultCode IspAndRetry(uint64_t destination, const uint8_t* source, uint64_t size, bool verify) {
    return c_._IspAndRetry(destination, source, size, 0, 0, verify);
  }
  ResultCode UpdateFwRB(DevicePtr d, const FwImage& image) { return c_._UpdateFw_RB(d, image, 14); }
  ResultCode IspBackup(DevicePtr d, const FwImage& image) { return c_._Isp_Backup(d, image, 9); }
  ResultCode IspSlaveXBank(DevicePtr d, const FwImage& image) { return c_._IspSlaveXBank(d, image, 13); }
  // The programmer of the last _InitProgramer (null before the first).
  IProgramer* programer() { return c_.programer_.get(); }

 private:
  ZqHubCtrl& c_;
};

}  // namespace zqi

namespace hubbanktest {

using Bytes = std::vector<uint8_t>;

// The hub chip: its number and version in the strings, its code-sign type (vendor byte 10, 0
// none) and the flash part it carries.
struct HubSpec {
  std::string chip = "4797";
  int version = 10;
  int codesignType = 0;
  const hubflashtest::Part* part = &hubflashtest::kW25Q80;
  int bonding = -1;  // the dynamic string's bonding byte; -1: the builder's
};

// A bank as the chip's tools write one: the size byte at 251, the kind's tag at 252, the version
// at 270 and the 16-bit sum of the bytes before the last two in them, high byte first.
struct Bank {
  uint32_t kind = 0;
  uint32_t size = 0x10000;
  uint16_t version = 0x0105;
  bool goodSum = true;
  std::string tag;   // empty: the kind's tag
  int sizeKiB = -1;  // -1: size / 1024
  uint32_t seed = 1;
};
Bytes MakeBank(const Bank& bank);

class HubBankFixture : public ::testing::Test {
 protected:
  // Settings ([ZQHub] lines) and the flash-part table, a fresh machine with the hub, the device
  // record as discovery reads it (`tweak` adjusts its chip descriptor), and the controller.
  void Start(const HubSpec& recipe, const std::string& zqhubLines = "",
             const std::function<void(zqi::IspDeviceInfo&)>& tweak = {});

  void Load(uint64_t address, const Bytes& bytes) { vendor_->flash().Load(address, bytes); }
  Bytes Flash(uint64_t address, size_t size) const;

  static sim::usb::RequestLog& Log() { return sim::usb::Tree::Get().log(); }
  // This hub's transfers with `bRequest` (any when -1).
  std::vector<sim::usb::TransferRecord> Transfers(int bRequest = -1) const;
  // Erase requests of any form: ISP write sub-command 1, or 0xCC.
  size_t Erases() const;
  uint64_t NowMs() const;

  testsupport::TempDir dir_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::unique_ptr<zqi::ZqHubCtrl> ctrl_;
  std::unique_ptr<zqi::ZqHubCtrlPeer> peer_;
  hubflashtest::Heard heard_;
  zqi::CallbackInfo info_;
  sim::HubVendorConfig config_;  // adjust before Start
};

// An image of regions back to back (kind, size), filled with a pattern; the regions' items
// carry the kinds.
zqi::FwImage MakeImage(const std::vector<std::pair<uint32_t, uint64_t>>& regions, uint64_t headOffset = 0);

}  // namespace hubbanktest

// The record of one updatable device: a ZQ hub, or a ZQ8372/ZQ8373 PD controller that shows
// itself as a billboard device. Always held by shared pointers; its address is the hub handle
// given to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/chip_info.h"
#include "device/usb_dev_info.h"
#include "foundation/error_codes.h"

namespace zqi {

enum FwKind : uint32_t {
  FW_KIND_HUB = 0,
  FW_KIND_DEV = 1,
  FW_KIND_PD = 2,   // the PD controller inside the hub
  FW_KIND_EPD = 3,  // an external PD controller
  FW_KIND_SD = 4,
  FW_KIND_SIM = 5,
  FW_KIND_SCALER = 6,
  FW_KIND_MCU = 7,
  FW_KIND_ANY = 8,
};

// Controller family of a firmware item.
enum FwVendor : uint8_t {
  FW_VENDOR_ZQ = 0,
  FW_VENDOR_MSTAR = 1,
  FW_VENDOR_REALTEK = 2,
  FW_VENDOR_RICHTEK = 3,
  FW_VENDOR_TI = 4,
  FW_VENDOR_STM = 5,
  FW_VENDOR_ROHM = 6,
  FW_VENDOR_EEVERTECH = 7,
  FW_VENDOR_NUVOTON = 8,
  FW_VENDOR_NOVATEK = 9,
  FW_VENDOR_SYNAPTICS = 10,
  FW_VENDOR_PARADE = 11,
  FW_VENDOR_SCRIPT = 12,
};

inline constexpr uint32_t kFwVersionUnknown = 0xFFFFFFFF;

// One firmware of a device, and the key (kind, vendor, index) that names it.
struct FwItem {
  uint32_t kind = FW_KIND_ANY;
  uint8_t vendor = FW_VENDOR_SCRIPT;
  uint32_t index = 0;
  uint32_t version = kFwVersionUnknown;
};

// One PD controller that the hub drives.
struct PdInfoEntry {
  uint32_t chipId = 0;
  uint8_t slot = 0;
  uint8_t slaveAddress = 0;
  uint8_t runState = 0;  // 0 mask ROM, 1 bank 0, 2 bank 1; more values belong to the PD controllers
  uint8_t status1 = 0;
  uint8_t status2 = 0;
};

class IspDeviceInfo {
 public:
  explicit IspDeviceInfo(const std::shared_ptr<ZqHubInfo>& hub);
  explicit IspDeviceInfo(const std::shared_ptr<ZqPdInfo>& pd);
  IspDeviceInfo(const IspDeviceInfo&) = delete;
  IspDeviceInfo& operator=(const IspDeviceInfo&) = delete;
  virtual ~IspDeviceInfo();

  // Same device class, chip, USB major version and port location.
  bool IsSameDevice(const IspDeviceInfo& other) const;

  // kind 0..7 copies that list, 8 all lists in kind order; anything else is refused.
  ResultCode GetFwList(int32_t kind, std::vector<FwItem>& items) const;
  bool HasFwItem(const FwItem& key) const;
  ResultCode SetFwVersion(const FwItem& key);
  ResultCode SetSubFwVersion(const FwItem& key);
  uint64_t GetCodeSize(uint32_t kind) const;

  // Position of the first ZQ8373 at slot 0 in pdList; 255 when there is none.
  uint32_t GetPdIndex() const;
  bool UpdatePdInfo(uint8_t position, const PdInfoEntry& entry);
  bool InsertPdInfo(uint8_t position, const PdInfoEntry& entry);

  std::string GetChipName() const;
  bool IsRevision50Hub() const;

  ChipKey chipKey() const { return chip->Key(); }
  // The enumerated record as the type it was built from; null for the other one.
  ZqHubInfo* hubInfo() const { return dynamic_cast<ZqHubInfo*>(usb); }
  ZqPdInfo* pdInfo() const { return dynamic_cast<ZqPdInfo*>(usb); }

  std::unique_ptr<ChipInfo> chip;
  UsbDevInfo* usb = nullptr;  // the same object as usbRecord
  std::string projectPart1;
  std::string projectPart2;
  std::string projectPart3;
  std::shared_ptr<UsbDevInfo> usbRecord;
  std::vector<FwItem> fwLists[kFwKindCount];
  std::vector<FwItem> subFwList;
  std::vector<PdInfoEntry> pdList;

 private:
  void _DecodeHubStrings(ZqHubInfo& hub);
  void _DecodeAlnumFields(ZqHubInfo& hub);
  void _SplitProjectString(const ZqHubInfo& hub);
  void _ParseFeatureFlags(ZqHubInfo& hub);
  void _ApplyIniSetting();
  void _AppendItem(uint32_t kind, uint8_t vendor, uint32_t index);
};

}  // namespace zqi

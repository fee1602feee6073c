// The controller of the hub's own flash: which banks and areas an image goes to, the bank
// records read back from the flash, and the code-sign checks of the hub's key and of what was
// written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/hub_vendor_command.h"
#include "engine/fw_image.h"
#include "engine/isp_ctrl.h"
#include "foundation/error_codes.h"

namespace zqi {

class HubIniSetting;
class HubFwParser;

// Areas of a region (the answer of the area query).
enum HubUpdateArea : uint32_t {
  kAreaNone = 0,
  kAreaBank1 = 1,
  kAreaBank2 = 2,
  kAreaBothBanks = 3,
  kAreaBank1AfterBackup = 4,  // bank 1, once the current bank 1 is copied into bank 2
  kAreaFourth = 12,
};

// Code-sign types (byte 10 of the hub's vendor string block).
enum HubCodesignType : uint8_t {
  kCodesignByScaler = 1,
  kCodesignByTool = 2,
  kCodesignKeyOnly = 3,
  kCodesignByHub = 5,
};

// Sizes of an image's code-sign area: an RSA text key and its signature, or a 32-byte head,
// a 64-byte key and a 64-byte signature.
inline constexpr uint64_t kRsaCodesignAreaSize = 786;
inline constexpr uint64_t kEngineCodesignAreaSize = 160;
inline constexpr uint64_t kCodesignAreaHead = 32;
inline constexpr uint64_t kEngineKeySize = 64;

class ZqHubCtrl : public IspCtrl, public I2cCtrl {
 public:
  ZqHubCtrl();
  ~ZqHubCtrl() override;

  // The hub's key from its flash into record.data (record.item.kind names the firmware); the
  // examining device, when given, decides the length on a type-3 hub.
  ResultCode GetPublicKey(DevicePtr device, DevicePtr examiner, FwBankInfo& record);

  // The code-sign type the hub reports; 0 for a device without vendor strings.
  static uint8_t CodesignType(const IspDeviceInfo& device);
  static bool IsCodesignDevice(const IspDeviceInfo& device);

 private:
  friend class ZqHubCtrlPeer;

  // The programmer for the device, made once per device and turned on.
  ResultCode _InitProgramer(DevicePtr device);
  // Reads the range back and compares it with `expected`, or with 0xFF when there is none.
  ResultCode _CompareFlashData(uint64_t address, const uint8_t* expected, uint64_t size);

  // Write orders for the image's regions, and a bank record to copy into bank 2 first.
  ResultCode _QueryUpdateRegion(DevicePtr device, const FwImage& image, uint32_t type,
                                std::vector<UpdateRegion>& regions, std::shared_ptr<FwBankInfo>& backup);
  ResultCode _QueryUpdateArea(DevicePtr device, const FwRegion& region, uint32_t type, uint32_t& area,
                              std::shared_ptr<FwBankInfo>& backup);
  ResultCode _AddUpdateRegion(DevicePtr device, const FwRegion& region, uint32_t bank,
                              std::vector<UpdateRegion>& regions);
  ResultCode _CheckUpdateRegion(const std::vector<UpdateRegion>& regions);
  ResultCode _QueryUpdateBank(DevicePtr device, uint32_t kind, std::shared_ptr<FwBankInfo> banks[2],
                              uint32_t& decision);
  ResultCode _DumpBankData(DevicePtr device, uint32_t kind, uint64_t address, uint64_t size,
                           std::shared_ptr<FwBankInfo>& out);
  // An order whose first or last erase unit holds bytes the order does not write: the write
  // flow has to read that unit, patch it and write it back instead of erasing it.
  bool _SharesEraseUnit(const UpdateRegion& order);

  ResultCode __CheckPublicKey(DevicePtr device, const FwImage& image);
  ResultCode __ExamineCodesignXdata(DevicePtr device, const FwImage& image, const std::vector<UpdateRegion>& orders);
  ResultCode __ExamineCodesignByScaler(DevicePtr device, const FwImage& image, const std::vector<UpdateRegion>& orders);
  ResultCode __ExamineCodesignByHub(DevicePtr device, const FwImage& image, const std::vector<UpdateRegion>& orders);
  ResultCode __ExamineCodesignByTool(DevicePtr device, const FwImage* image, const std::vector<UpdateRegion>& orders);

  HubIniSetting* settings_;
  HubFwParser* parser_;
  std::shared_ptr<IProgramer> programer_;
  std::shared_ptr<HubVendorCommand> vendor_;
  // Whether regions of kind 9 (the code-sign area) are written too.
  uint8_t includeUnknown_ = 1;
};

}  // namespace zqi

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

  ResultCode LoadBinFile(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                         std::shared_ptr<FwImage>& image) override;
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // `image` is a FwBankInfo: its item names the kind; mode 6 reads its address and size.
  ResultCode DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t mode) override;
  ResultCode EraseFlash(DevicePtr device, const FwItem& key, uint32_t mode) override;
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  ResultCode Reset(DevicePtr device, const FwItem& key) override;

  // The hub's I2C master.
  ResultCode GetI2cConfig(DevicePtr device, I2cConfig& config) override;
  ResultCode GetCmdList(DevicePtr device, std::vector<I2cCmdRow>& rows) override;
  ResultCode SetI2cConfig(DevicePtr device, const I2cConfig& config) override;
  ResultCode SendCmd(DevicePtr device, I2cCommand& command) override;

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
  ResultCode _FinishIsp(DevicePtr device);
  ResultCode _TurnOffUnlessCodesign(DevicePtr device, const char* function, int line);

  // The write orders of a flow, each within the image (failures logged under `function`).
  ResultCode _QueryOrders(DevicePtr device, const FwImage& image, uint32_t type, std::vector<UpdateRegion>& orders,
                          std::shared_ptr<FwBankInfo>& backup, const char* function, int line);
  ResultCode _Isp(DevicePtr device, const FwImage& image, uint32_t type);
  ResultCode _Isp_Backup(DevicePtr device, const FwImage& image, uint32_t type);
  ResultCode _Isp_HidCodesign(DevicePtr device, const FwImage& image, uint32_t type);
  ResultCode _IspSlaveHub(DevicePtr device, const FwImage& image, uint32_t type);
  ResultCode _IspSlaveXBank(DevicePtr device, const FwImage& image, uint32_t type);
  ResultCode _UpdateFw_RB(DevicePtr device, const FwImage& image, uint32_t type);
  // Writes one order unit by unit: erase, blank check, program and (with `verify`) compare. A
  // unit the order covers only in part is read first and rewritten whole with the new bytes in.
  ResultCode _IspAndRetry(uint64_t destination, const uint8_t* source, uint64_t size, uint64_t done, uint64_t total,
                          bool verify);
  ResultCode __IspSector_Aligned(uint64_t address, const uint8_t* data, uint64_t size, bool verify);
  // The unit at `unit` of `size` bytes as it is in the flash, with `n` bytes patched in at `at`.
  ResultCode __ReadPatchedUnit(uint64_t unit, uint64_t size, uint64_t at, const uint8_t* data, uint64_t n,
                               std::vector<uint8_t>& out);
  // Address 0 and size 0 erase the whole chip.
  ResultCode _Erase(uint64_t address, uint64_t size);
  // Attempts of a retry loop: [MpOption] MaxRetryTimes + 1, a negative setting counting as 0.
  uint32_t _Attempts() const;
  void _RetryWait() const;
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

  ResultCode _ReadSlaveAddress(const IspDeviceInfo& device, uint8_t& value);
  ResultCode _ReadBaudRate(const IspDeviceInfo& device, uint8_t& value);
  ResultCode _MappingBaudRateIdx(const IspDeviceInfo& device, uint8_t value, uint8_t& index);
  ResultCode _WriteSlaveAddress(const IspDeviceInfo& device, uint8_t value);
  ResultCode _WriteBaudRate(const IspDeviceInfo& device, uint8_t index);
  ResultCode _MappingBaudRateValue(const IspDeviceInfo& device, uint8_t index, uint8_t& value);
  // The device the I2C cache was last filled for (compared, never used).
  const IspDeviceInfo* lastI2cDevice_ = nullptr;
};

}  // namespace zqi

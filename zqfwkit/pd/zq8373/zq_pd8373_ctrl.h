// The controller of the hub maker's ZQ8373 PD: versions of a hub's PD chain, image load and
// checks, and the update of one or both firmware banks of the PD's SPI flash, on a billboard
// PD itself, on a PD behind it, or on a PD behind a hub.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "device/chip_info.h"
#include "engine/isp_ctrl.h"
#include "pd/zq8373/pd_flash_programer.h"
#include "pd/zq8373/pd_fw_parser.h"
#include "pd/zq8373/pd_vendor_command.h"

namespace zqi {
class HubIniSetting;
}

namespace zqi::zq8373 {

class ZqPd8373Ctrl : public IspCtrl, public I2cCtrl {
 public:
  ZqPd8373Ctrl();
  ~ZqPd8373Ctrl() override;

  ResultCode LoadBinFile(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                         std::shared_ptr<FwImage>& image) override;
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // `image` is a FwBankInfo whose item names the PD.
  ResultCode DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t selector) override;
  ResultCode EraseFlash(DevicePtr device, const FwItem& key, uint32_t selector) override;
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  ResultCode Reset(DevicePtr device, const FwItem& key) override;

  PdInfoEntry _GetPdTarget(const DevicePtr& device, uint32_t kind, uint32_t index) const;
  ResultCode _InitProgramer(const DevicePtr& device, const PdInfoEntry& target);
  ResultCode _QueryUpdateRegion(const DevicePtr& device, const FwImage& image, uint32_t updateType,
                                std::vector<UpdateRegion>& regions);
  ResultCode _QueryUpdateArea(uint32_t updateType, const PdInfoEntry& entry, std::vector<uint32_t>& banks);
  ResultCode _QueryUpdateBank(const PdInfoEntry& entry, std::vector<uint32_t>& banks);
  ResultCode _DumpBankData(uint32_t bank, uint8_t slave, std::shared_ptr<FwBankInfo>& info);
  ResultCode _CheckUpdateRegion(const UpdateRegion& region);
  ResultCode _IspAndRetry(const FwImage& image, const std::vector<UpdateRegion>& regions);
  ResultCode _Isp_Unaligned(uint64_t dst, const uint8_t* data, uint64_t size, uint64_t unit);
  ResultCode _Isp_Aligned(uint64_t dst, const uint8_t* data, uint64_t size);
  ResultCode _CompareFlashData(uint64_t address, const uint8_t* expected, uint64_t size);
  ResultCode _IspCodesigned(const DevicePtr& device, const FwImage& image, const std::vector<UpdateRegion>& regions);
  ResultCode _GetPublicKey(const DevicePtr& device, uint32_t kind, std::vector<uint8_t>& key);
  ResultCode __CheckPublicKey(const DevicePtr& device, const FwImage& image);
  ResultCode _QuerySlaveRunningBlock(uint8_t slave, uint8_t& block);
  ResultCode _QuerySlaveFwVersion(uint8_t slave, uint32_t& version, uint8_t& status1);

  // Flags of the PD a device leads to: the billboard's own chip, or a plain ZQ8373 behind a
  // hub (its code-sign hand-over is billboard-only).
  static ChipInfo PdChip(const DevicePtr& device);

  const HubIniSetting* settings = nullptr;
  std::shared_ptr<PdVendorCommand> vendorCommand;
  std::shared_ptr<PdFlashProgramer> programer;
  uint8_t programerSlave = 0;
  int32_t maxRetryTimes = 0;
  int32_t retryTimeInterval = 0;

 private:
  ResultCode _Bind(const DevicePtr& device, uint32_t kind, const PdInfoEntry& target);
  void _Wait() const;
  uint64_t progressDone_ = 0;
  uint64_t progressTotal_ = 0;
  PdFwParser parser_;

 public:
  const PdFwParser& parser() const { return parser_; }
};

}  // namespace zqi::zq8373

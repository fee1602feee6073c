// The dock's Synaptics MCU behind the hub's I2C bus, updated through its remote-control
// registers: the hub forwards each 32-bit register access with request 0xC6, and a
// burst-capable hub moves a whole command block in one transfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/isp_ctrl.h"

namespace zqi {

class HubVendorCommand;

inline constexpr uint8_t kSynapticsDefaultAddress = 0x39;
inline constexpr uint32_t kSynapticsFlashSize = 0x50000;
inline constexpr uint16_t kSynapticsErasedCrc = 0x8CC1;  // CRC of the whole flash erased

// CRC-16 with polynomial 0x8005, initial value 0, no reflection, no final XOR.
uint16_t SynapticsCrc16(std::span<const uint8_t> data);
// The version bytes of register 0x30 in transfer order: b1 << 16 | b0 << 8 | b2.
uint32_t SynapticsChipVersion(const uint8_t bytes[4]);

inline constexpr size_t kSynapticsCommandCount = 7;
extern const std::array<I2cCmdRow, kSynapticsCommandCount> SynapticsCommandTable;

class SynapticsMcuCtrl : public IspCtrl, public I2cCtrl {
 public:
  SynapticsMcuCtrl();
  ~SynapticsMcuCtrl() override;

  // The 3 bytes at 0x4000 of a file of at least 0x50000 bytes.
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // The whole flash into a FwBankInfo.
  ResultCode DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t area) override;
  // Ends with ISP_MSG_NEED_RESET: the new firmware runs after a reset.
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  ResultCode Reset(DevicePtr device, const FwItem& key) override;

  ResultCode GetI2cConfig(DevicePtr device, I2cConfig& config) override;
  ResultCode GetCmdList(DevicePtr device, std::vector<I2cCmdRow>& rows) override;
  ResultCode SendCmd(DevicePtr device, I2cCommand& command) override;

  uint8_t slaveAddress() const { return slaveAddress_; }
  const std::string& enableString() const { return enableString_; }

 private:
  ResultCode _WriteRegister(uint8_t reg, uint8_t* data, uint16_t length, uint16_t index = 0);
  ResultCode _ReadRegister(uint8_t reg, uint8_t* data, uint16_t length);
  ResultCode _WriteU32(uint8_t reg, uint32_t value);
  ResultCode _Write_RC_COMMAND(uint32_t value);
  ResultCode _Write_RC_OFFSET(uint32_t value);
  ResultCode _Write_RC_LENGTH(uint32_t value);
  ResultCode _Write_RC_DATA(const uint8_t* data, uint32_t length);
  ResultCode _Write_RC_TRIGGER();
  ResultCode _WaitRcCommandComplete();
  ResultCode _SendRcCommand(uint8_t code, uint32_t length, uint32_t offset, const uint8_t* data);
  ResultCode _EnableRemoteControl();
  ResultCode _DisableRemoteControl();
  ResultCode _ReadCrc16Checksum(uint32_t length, uint32_t& value);
  ResultCode _SetLowPowerMode(uint16_t mode);
  ResultCode _Read_RC_DATA(uint8_t* out, uint32_t length);
  ResultCode _ReadFlashData(uint8_t* out, uint32_t size);
  ResultCode _ErashFlash(uint32_t size, const char* kind);
  ResultCode _WriteFlashData(const uint8_t* data, uint32_t size, const char* kind);
  ResultCode _ActivateFirmware(uint32_t size);
  void _UpdateBurstFlag(const IspDeviceInfo& device);
  // Enters ISP mode, the dock's low-power mode when it has one, then remote control.
  ResultCode _Prepare(const IspDeviceInfo& device, bool& lowPower);
  ResultCode _Finish(bool lowPower);

  std::shared_ptr<HubVendorCommand> vendor_;
  uint32_t rcWord_ = 0;
  uint8_t burst_ = 0;
  uint8_t slaveAddress_ = kSynapticsDefaultAddress;
  std::string enableString_ = "KOALA";
  ProgressConfig stages_{};
};

}  // namespace zqi

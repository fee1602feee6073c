// A Realtek USB-PD controller on the I2C bus behind the hub, reached with the hub's bridge
// requests: a packet written (0xB5), its one-byte status (0xB6), an answer read (0xB4). Two
// flash banks of up to 128 KiB, each moved in two 64 KiB halves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "engine/isp_ctrl.h"

namespace zqi {

class HubVendorCommand;

inline constexpr uint8_t kRtkPdDefaultSlave = 0xAC;
inline constexpr uint16_t kRtkPdDefaultVersionAddress = 0x7EF9;
// Our own default; a real PD needs its maker's key in [PD] RtkVendorKey.
inline constexpr uint16_t kRtkPdDefaultVendorKey = 0x6B1D;

inline constexpr uint32_t kRtkPdBankSize = 0x20000;
inline constexpr uint32_t kRtkPdHalfSize = 0x10000;
inline constexpr uint32_t kRtkPdWriteChunk = 29;
inline constexpr uint32_t kRtkPdReadChunk = 31;
inline constexpr size_t kRtkPdIcStatusSize = 16;

// The console's rows.
inline constexpr size_t kRealtekPdCommandCount = 14;
extern const std::array<I2cCmdRow, kRealtekPdCommandCount> RealtekPdCommandTable;

class RealtekPdCtrl : public IspCtrl, public I2cCtrl {
 public:
  RealtekPdCtrl();
  ~RealtekPdCtrl() override;

  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // Selector 1 or 2: the whole bank into `image` (made when null).
  ResultCode DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t selector) override;
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  ResultCode Reset(DevicePtr device, const FwItem& key) override;

  ResultCode GetI2cConfig(DevicePtr device, I2cConfig& config) override;
  ResultCode GetCmdList(DevicePtr device, std::vector<I2cCmdRow>& rows) override;
  ResultCode SetI2cConfig(DevicePtr device, const I2cConfig& config) override;
  ResultCode SendCmd(DevicePtr device, I2cCommand& command) override;

  uint8_t slaveAddress() const { return slaveAddress_; }
  uint16_t fwVersionAddress() const { return fwVersionAddress_; }
  uint16_t vendorKey() const { return vendorKey_; }
  const I2cConfig& consoleConfig() const { return i2cConfig_; }

 private:
  ResultCode _Isp(const FwImage& image);
  ResultCode _VendorCmdEnable(uint8_t enable, bool flashAccess);
  // The status packet and its answer, byte 0 checked; `_GetIcStatus` adds the range tests.
  ResultCode __QueryIcStatus(std::array<uint8_t, kRtkPdIcStatusSize>& status);
  ResultCode _GetIcStatus(uint8_t& mcm, uint8_t& runningBank);
  ResultCode _EraseFlash();
  ResultCode _WriteBank(uint8_t bank, const uint8_t* data, size_t length, size_t base, size_t total);
  ResultCode _WriteFlash(uint8_t command, const uint8_t* data, size_t length, size_t base, size_t total);
  ResultCode _ReadBank(uint8_t bank, uint8_t* buffer, size_t length, size_t base, size_t total);
  ResultCode _ReadFlash(uint8_t command, uint8_t* buffer, size_t length, size_t base, size_t total);
  ResultCode __ByHalves(const uint8_t (&commands)[2], size_t length, size_t base, size_t& total,
                        const std::function<ResultCode(uint8_t, size_t, size_t, size_t)>& move);
  ResultCode _IspValidation();
  ResultCode _ResetToFlash();
  // A packet and the status read that follows it; a failure is logged under `step` when given.
  ResultCode __SendPacket(const uint8_t* packet, uint32_t length, const char* step = nullptr);
  // A packet that carries the vendor key: command, 0, the key, `last`.
  ResultCode __SendKeyed(uint8_t command, uint8_t last, const char* step);
  ResultCode __I2cPingStatus();
  void __KeyedPacket(uint8_t command, uint8_t last, uint8_t (&packet)[5]) const;

  std::shared_ptr<HubVendorCommand> vendor_;
  uint8_t slaveAddress_ = kRtkPdDefaultSlave;
  uint16_t fwVersionAddress_ = kRtkPdDefaultVersionAddress;
  uint16_t vendorKey_ = kRtkPdDefaultVendorKey;
};

}  // namespace zqi

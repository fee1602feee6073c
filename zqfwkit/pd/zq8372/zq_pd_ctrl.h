// The hub maker's 8372 PD controllers behind a ZQ hub (up to two, by slot). The PD's flash is
// reached through a small command set that the hub's I2C master relays (request 0xA9): each PD
// has two 64 KiB banks, written in 64-byte packets and verified by reading them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "engine/isp_ctrl.h"

namespace zqi {

class HubIniSetting;
class HubVendorCommand;

// The PD's commands (wValue = command OR parameter << 8).
enum ZqPdCommand : uint8_t {
  ZQPD_CMD_STATE = 0,        // IN 1 byte: 0 when ready for flash commands
  ZQPD_CMD_SINK = 1,         // OUT: ask for the sink role; IN 1 byte: its status
  ZQPD_CMD_START = 3,        // OUT: (re)start a flash sequence
  ZQPD_CMD_PROGRAM = 4,      // OUT 64 bytes (8 zero bytes erase)
  ZQPD_CMD_VERIFY_INIT = 5,  // IN 1 byte; 0xFF: not ready
  ZQPD_CMD_READ = 6,         // IN up to 64 bytes
  ZQPD_CMD_RESET = 7,        // OUT; wIndex 1 resets without a slot selection
  ZQPD_CMD_SELECT = 9,       // OUT: parameter = slot
  ZQPD_CMD_COUNT_TYPE = 10,  // IN 2 bytes: PD count, ISP type code
  ZQPD_CMD_VERSIONS = 13,    // IN 6 bytes: per PD version u16 big-endian and state byte
};

// ISP types, as the settings name them and as the PD entries keep them in status2.
enum ZqPdIspType : uint32_t {
  ZQPD_ISP_NONE = 0,
  ZQPD_ISP_SHARE_MEMORY = 1,
  ZQPD_ISP_I2C = 2,
  ZQPD_ISP_BILLBOARD = 3,
};

class ZqPdCtrl : public IspCtrl {
 public:
  static constexpr size_t kBankSize = 0x10000;
  static constexpr size_t kPacketSize = 64;
  static constexpr size_t kTagOffset = 249;
  static constexpr size_t kTagSize = 7;
  static constexpr size_t kHeaderSize = 256;
  static constexpr size_t kVersionOffset = 0x7FD0;
  static constexpr size_t kSlaveOffset = 0x7FD2;

  ZqPdCtrl();
  ~ZqPdCtrl() override;

  ResultCode LoadBinFile(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                         std::shared_ptr<FwImage>& image) override;
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // `image` is a FwBankInfo whose item index names the PD; selector 1 or 2 names the bank.
  ResultCode DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t selector) override;
  ResultCode EraseFlash(DevicePtr device, const FwItem& key, uint32_t selector) override;
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  ResultCode Reset(DevicePtr device, const FwItem& key) override;

  // Tag, size and sum of an image of `n` bytes; `size` gets the image size the tag gives.
  static ResultCode __CheckImage(const uint8_t* data, size_t n, size_t* size = nullptr);
  static bool __IsValidImageTag(const uint8_t* tag);

 private:
  ResultCode _Bind(const DevicePtr& device, const char* name);
  ResultCode _GetPdCountAndIspType_I2C(uint32_t& count, uint32_t& type);
  ResultCode _Dump_I2c(FwBankInfo& bank, uint32_t selector);
  ResultCode _Reset_I2c(uint32_t index);
  ResultCode _Isp_I2c(IspDeviceInfo& device, const FwImage& image);
  ResultCode _XromToBufForRecovery_I2C(uint32_t pd, const uint8_t* image, size_t size);
  ResultCode _EraseBlock_I2C(uint32_t bank);
  ResultCode _SetPdToSinkProcess_I2C();
  // Sink role unless the PD already takes flash commands, else only the start of a sequence.
  ResultCode _PrepareFlashAccess();
  // The write-and-compare attempts of one bank; `between` runs before every further attempt,
  // `beforeWrite` (may be null) before every write.
  ResultCode _AttemptLoop(uint32_t pd, uint32_t bank, const uint8_t* data, size_t size,
                          const std::function<ResultCode()>& between, const std::function<ResultCode()>& beforeWrite);

  ResultCode __Read_I2C(uint32_t bank, uint8_t* buffer, size_t n, bool last);
  ResultCode __Write_I2C(uint32_t bank, const uint8_t* data, size_t n, int32_t delayMs);
  ResultCode __Compare_I2C(uint32_t bank, const uint8_t* data, size_t n);
  ResultCode __VerifyInit_I2C(uint32_t bank);

  ResultCode _Command(uint8_t command, uint8_t parameter, uint16_t index = 0);
  ResultCode _Query(uint8_t command, uint8_t parameter, uint8_t* data, uint32_t length);
  void _CallBack(int32_t type);

  const HubIniSetting& settings_;
  std::shared_ptr<HubVendorCommand> vendor_;
  bool pdRecovery_ = false;
};

}  // namespace zqi

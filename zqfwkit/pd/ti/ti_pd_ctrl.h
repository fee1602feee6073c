// The TI USB-PD controller behind a ZQ hub. Hub request 0xAD reads or writes one PD register by
// number (wIndex the PD's I2C address); a write to the data register with a command number in
// the high byte of wValue makes the hub run that 4CC host command. The PD's flash holds a boot
// area and two regions, each beginning with an 80-byte header; an update writes both regions in
// the order the boot flags give, or a whole flash image, and ends by restarting the PD.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/isp_ctrl.h"

namespace zqi {

class HubVendorCommand;

class TiPdCtrl : public IspCtrl, public I2cCtrl {
 public:
  static constexpr uint32_t kRegionMagic = 0xACE00001;
  static constexpr size_t kHeaderSize = 80;
  static constexpr size_t kBootAreaSize = 8192;
  static constexpr size_t kWholeImageMin = kBootAreaSize + kHeaderSize;
  static constexpr uint32_t kFlashSize = 0x100000;  // dumps never reach past it
  static constexpr uint32_t kEraseBlock = 4096;
  static constexpr uint32_t kEraseStepBlocks = 255;  // the block count is one byte
  static constexpr size_t kWriteChunk = 64;
  static constexpr size_t kReadChunk = 16;
  static constexpr int kModeReads = 50;
  static constexpr uint32_t kModeWaitMs = 100;
  static constexpr uint32_t kEraseWaitMs = 1000;
  static constexpr uint32_t kBusyWaitMs = 1;
  // A PD that stays busy gives up after about a second instead of holding the thread.
  static constexpr int kBusyResends = 1000;

  // Register numbers and lengths.
  static constexpr uint8_t kRegMode = 0x03;
  static constexpr uint8_t kRegCustomerVersion = 0x06;
  static constexpr uint8_t kRegVersion = 0x0F;
  static constexpr uint8_t kRegPortConfig = 0x28;
  static constexpr uint8_t kRegBootFlags = 0x2D;
  static constexpr size_t kBootFlagsLength = 12;

  // 4CC command numbers, sent in the high byte of wValue.
  enum Cmd4cc : uint8_t {
    k4ccFLrr = 1,
    k4ccFLrd = 3,
    k4ccFLem = 4,
    k4ccFLad = 5,
    k4ccFLwd = 6,
    k4ccFLvy = 7,
    k4ccGAID = 8,
    k4ccGPsh = 9,
    k4ccGPsl = 10,
  };

  // What an image's header gives: the first region's patch code and, for a whole flash image,
  // the two region addresses.
  struct RegionHeader {
    bool wholeImage = false;
    uint32_t patchOffset = 0;
    uint32_t patchLength = 0;
    uint32_t region0 = 0;
    uint32_t region1 = 0;
  };

  // Update order from the boot flags; a refusal code when they give none.
  struct RegionOrder {
    ResultCode code = ZQ_NO_ERR;
    uint8_t first = 0;
    uint8_t second = 0;
  };
  static RegionOrder OrderFromBootFlags(const uint8_t (&flags)[kBootFlagsLength]);

  TiPdCtrl();
  ~TiPdCtrl() override;

  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // Selector 1 region 0, 2 region 1, any other the boot area and both regions.
  ResultCode DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t area) override;
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  ResultCode Reset(DevicePtr device, const FwItem& key) override;

  ResultCode GetI2cConfig(DevicePtr device, I2cConfig& config) override;
  ResultCode GetCmdList(DevicePtr device, std::vector<I2cCmdRow>& rows) override;
  ResultCode SendCmd(DevicePtr device, I2cCommand& command) override;

  uint8_t slaveAddress() const { return slaveAddress_; }
  uint8_t dataRegister() const { return dataRegister_; }
  uint8_t fwRegistrSettingOffset() const { return fwRegistrSettingOffset_; }
  const I2cConfig& consoleSettings() const { return i2cConfig_; }

  ResultCode __ParseRegionHeader(const uint8_t* data, size_t length, RegionHeader& header) const;

 private:
  ResultCode _Bind(const DevicePtr& device);
  ResultCode _ReadRegister(uint8_t reg, uint8_t* data, uint16_t length);
  ResultCode _WriteRegister(uint16_t value, const uint8_t* data, uint16_t length);

  ResultCode _VerifyMode();
  ResultCode _ReadVersion(uint32_t& version);
  ResultCode _ReadBootFlags(uint8_t (&flags)[kBootFlagsLength]);
  ResultCode _IspRegion(uint8_t region, const uint8_t* data, size_t length);
  ResultCode _IspFull(const uint8_t* data, size_t length, uint32_t region0, uint32_t region1);
  // Erases the blocks that `length` bytes from `address` touch, in steps the one-byte count
  // can carry.
  ResultCode __Erase(uint32_t address, size_t length);
  // The data in 64-byte chunks after FLad, the last one padded with 0xFF; a busy chunk is sent
  // again 1 ms later, a bounded number of times.
  ResultCode __Write(const uint8_t* data, size_t length);
  // `length` bytes from `address` appended to `out`, 16 a command.
  ResultCode __Read(uint32_t address, size_t length, const char* label, std::vector<uint8_t>& out);
  ResultCode __DumpRegion(uint8_t region, uint32_t address, std::vector<uint8_t>& out);

  // Writes the parameters to the data register with the number in the high byte of wValue,
  // then reads the answer from the data register when one is wanted.
  ResultCode _Send4cc(uint8_t number, const uint8_t* parameters, uint16_t parameterLength, uint8_t* answer,
                      uint16_t answerLength, const char* name);
  ResultCode _Send4cc_FLrr(uint8_t region, uint32_t& address);
  ResultCode _Send4cc_FLrd(uint32_t address, uint8_t (&data)[kReadChunk]);
  ResultCode _Send4cc_FLem(uint32_t address, uint8_t blocks, uint8_t& status);
  ResultCode _Send4cc_FLad(uint32_t address, uint8_t& status);
  ResultCode _Send4cc_FLwd(const uint8_t* chunk, uint8_t& status);
  ResultCode _Send4cc_FLvy(uint32_t address, uint8_t& status);
  ResultCode _Send4cc_GAID();
  ResultCode _Send4cc_GPsh(uint8_t value, uint8_t& answer);
  ResultCode _Send4cc_GPsl(uint8_t value, uint8_t& answer);
  ResultCode _SendConsole4cc(uint8_t number, I2cCommand& command);

  std::shared_ptr<HubVendorCommand> vendorCommand_;
  uint8_t slaveAddress_ = 0x23;
  uint8_t dataRegister_ = 9;
  uint8_t fwRegistrSettingOffset_ = 0x24;
};

}  // namespace zqi

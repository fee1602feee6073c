// One or two Parade MCUs behind the hub's I2C bus (kind 7 "MCU", vendor 11). Their 16-bit
// registers go through the hub's request 0xC7; each MCU's firmware lives in an SPI flash that
// the controller drives through one of the MCU's two SPI FIFO register blocks. The flash holds
// two banks, a backup bank and a boot word at 0 naming the bank to start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/isp_ctrl.h"
#include "foundation/flash_sw_wp.h"

namespace zqi {

class HubVendorCommand;

inline constexpr uint8_t kParadeFirstSlave = 0x10;
inline constexpr uint8_t kParadeSecondSlave = 0x90;
inline constexpr uint64_t kParadeFlashSize = 0x80000;
inline constexpr uint64_t kParadeBankSize = 0x21000;
inline constexpr uint64_t kParadeBank1 = 0x8000;
inline constexpr uint64_t kParadeBank2 = 0x2D000;
inline constexpr uint64_t kParadeBackupBank = 0x58000;

inline constexpr size_t kParadeMcuCommandCount = 17;
extern const std::array<I2cCmdRow, kParadeMcuCommandCount> ParadeMcuCommandTable;

class ParadeMcuCtrl : public IspCtrl, public I2cCtrl {
 public:
  ParadeMcuCtrl();
  ~ParadeMcuCtrl() override;

  // The BinFileVersion of the first typed entry of the key's kind naming the same file.
  ResultCode GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                             uint32_t& version) override;
  // Reads the first MCU, then the second (stored as item index 1); the out value is the
  // version of the MCU the key names.
  ResultCode GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) override;
  // The image must be a FwBankInfo; areas 1, 2, 5 and 9.
  ResultCode DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t area) override;
  ResultCode EraseFlash(DevicePtr device, const FwItem& key, uint32_t area) override;
  ResultCode Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) override;
  ResultCode Reset(DevicePtr device, const FwItem& key) override;

  ResultCode GetI2cConfig(DevicePtr device, I2cConfig& config) override;
  ResultCode GetCmdList(DevicePtr device, std::vector<I2cCmdRow>& rows) override;
  ResultCode SetI2cConfig(DevicePtr device, const I2cConfig& config) override;
  ResultCode SendCmd(DevicePtr device, I2cCommand& command) override;

  const std::vector<uint8_t>& slaves() const { return slaves_; }
  const std::vector<ExtraFlashSwWpItem>& recipes() const { return recipes_; }
  uint8_t currentSlave() const { return slave_; }

 private:
  ResultCode _ReadReg(uint16_t reg, uint8_t& value);
  ResultCode _WriteReg(uint16_t reg, uint8_t value);
  ResultCode _BurstRead(uint16_t reg, uint8_t* data, uint32_t length);
  ResultCode _BurstWrite(uint16_t reg, const uint8_t* data, uint32_t length);
  ResultCode _ReadVersion(uint32_t& version);
  ResultCode _ReadBootBank(uint8_t& bank);
  ResultCode _ReadBootLoaderVersion(uint16_t& version);
  ResultCode _WriteProtectTopOff();
  ResultCode _WriteProtectTopOn();
  ResultCode _CheckFifoStatus(uint8_t& fifo);
  struct RegValue {
    uint16_t reg;
    uint8_t value;
  };
  // Writes each register in turn; the first failure ends it.
  ResultCode _WriteRegs(std::initializer_list<RegValue> writes);
  ResultCode _SpiInit(uint8_t fifo, uint8_t mode);
  ResultCode _SpiRdid(uint8_t fifo, uint8_t id[3]);
  ResultCode _SpiWren(uint8_t fifo);
  ResultCode _SpiWrsr(uint8_t fifo, uint8_t command, const uint8_t* data, uint32_t count);
  ResultCode _SpiRdsr(uint8_t fifo, uint8_t command, uint8_t& status);
  ResultCode _SpiRdsrClr(uint8_t fifo, uint8_t command);
  ResultCode _SpiRead(uint8_t fifo, uint32_t address, uint8_t* buffer, uint32_t length);
  ResultCode _SpiSectorErase(uint8_t fifo, uint32_t address);
  ResultCode _SpiProgram(uint8_t fifo, uint32_t address, const uint8_t* page);
  ResultCode _EraseFlashSector(uint8_t fifo, uint32_t address);
  ResultCode _WriteFlashPage(uint8_t fifo, uint32_t address, const uint8_t* page);
  ResultCode _WaitFlashStatus(uint8_t fifo);
  ResultCode _WaitRegStatus(uint16_t reg);
  ResultCode _SwitchFlashSoftwareWriteProtection(uint8_t fifo, const uint8_t id[3]);
  ResultCode _ResetMcu();
  ResultCode __IspAndRetry(uint8_t fifo, uint32_t address, const uint8_t* source, uint64_t size, uint64_t doneBefore,
                           uint64_t total);
  ResultCode __UpdateBootInfo(uint8_t fifo, uint8_t bank, uint64_t doneBefore, uint64_t total);

  // Binds the device, enters ISP mode, lifts the top-level protection and takes a FIFO: the
  // start of every flash operation.
  ResultCode _OpenFlash(DevicePtr device, const char* name, uint8_t& fifo);
  // The slave of an item index; false when none is configured for it.
  bool _SelectSlave(uint32_t index);
  ResultCode _SendSpiCmd(I2cCommand& command);

  std::shared_ptr<HubVendorCommand> vendor_;
  uint8_t slave_ = kParadeFirstSlave;
  std::vector<uint8_t> slaves_;
  std::vector<ExtraFlashSwWpItem> recipes_;
};

}  // namespace zqi

#include "mcu/parade/parade_mcu_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "device/hub_vendor_command.h"
#include "engine/device_agent.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"

namespace zqi {

namespace {

// MCU registers.
constexpr uint16_t kVersionReg = 0x0E94;  // three bytes, most significant first
constexpr uint16_t kBootBankReg = 0x0EDD;
constexpr uint16_t kLoaderVersionReg = 0x0EDE;  // high byte, then low at 0x0EDF
constexpr uint16_t kResetReg = 0x0E15;
constexpr uint16_t kProtectReg = 0x0E46;  // bit 6 set: protected
constexpr uint16_t kUnlockReg = 0x0E42;   // bit 6 set: writes allowed
constexpr uint16_t kLockReg = 0x120E;
constexpr uint8_t kTopBit = 0x40;
constexpr uint16_t kFifoOwnerReg = 0x3C0D;
constexpr uint8_t kResetValue = 0x80;

// The registers of one SPI FIFO block.
struct FifoBlock {
  uint16_t init, setup, mode, cmd, len, addr, trigger, data, busy;
};
constexpr FifoBlock kFifo[2] = {
    {0x3C10, 0x3C14, 0x3C18, 0x3C1C, 0x3C20, 0x3C24, 0x3C28, 0x3C30, 0x4070},
    {0x407C, 0x4080, 0x4084, 0x4088, 0x408C, 0x4090, 0x4094, 0x4098, 0x44D8},
};

constexpr uint32_t kSector = 4096;
constexpr uint32_t kPage = 256;
constexpr uint32_t kMaxBurst = 256;
constexpr int kFifoPolls = 5;
constexpr DWORD kFifoPollMs = 5;
constexpr int kBusyPolls = 5;
constexpr DWORD kBusyPollMs = 30;
constexpr uint8_t kRdsr = 0x05;

constexpr const char* kIspName = "zqi::ParadeMcuCtrl::Isp";

constexpr I2cCmdRow Row(uint8_t command, uint16_t index, uint16_t length, uint32_t options, const char* name) {
  return I2cCmdRow{0,
                   command,
                   0,
                   index,
                   length,
                   static_cast<uint8_t>(options >> 24),
                   static_cast<uint8_t>(options >> 16),
                   static_cast<uint8_t>(options >> 8),
                   static_cast<uint8_t>(options),
                   name};
}

struct Area {
  uint32_t number;
  uint64_t address;
  uint64_t size;
};
constexpr Area kAreas[] = {
    {1, kParadeBank1, kParadeBankSize},
    {2, kParadeBank2, kParadeBankSize},
    {5, 0, kParadeFlashSize},
    {9, kParadeBackupBank, kParadeBankSize},
};
const Area* FindArea(uint32_t number) {
  for (const Area& area : kAreas)
    if (area.number == number) return &area;
  return nullptr;
}

// A console read of one value into the request's buffer, as the host's byte order holds it.
template <class T, class Read>
ResultCode ReadInto(I2cCommand& c, const char* name, Read read) {
  if (c.capacity < sizeof(T)) return ZQ_ERR_INVALID_PARAM;
  T value{};
  ZQ_TRY(name, read(value));
  std::memcpy(c.data, &value, sizeof(T));
  c.resultLength = sizeof(T);
  return ZQ_NO_ERR;
}

bool AllErased(const uint8_t* data, size_t size) {
  return std::all_of(data, data + size, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

const std::array<I2cCmdRow, kParadeMcuCommandCount> ParadeMcuCommandTable = {
    Row(0x10, 0x0000, 0, 0x00000000, "Write_Protect_Top_Off"),
    Row(0x11, 0x0000, 0, 0x00000000, "Write_Protect_Top_On"),
    Row(0x12, 0x0000, 1, 0x30000400, "Check_FIFO_Status"),
    Row(0x13, 0x0000, 3, 0x18080400, "Rdid_FIFO"),
    Row(0x14, 0x0006, 0, 0x0C080000, "Write_Enable_FIFO"),
    Row(0x15, 0x0001, 1, 0x1C1C0100, "Write_SR_FIFO"),
    Row(0x16, 0x0005, 1, 0x1C0C0400, "Rdsr_FIFO"),
    Row(0x17, 0x0000, 0, 0x1C0C0000, "Rdsr_Clr_FIFO"),
    Row(0x18, 0x0000, 0, 0x00000000, "Sw_Reset"),
    Row(0x19, 0x0000, 4, 0x10000C00, "Read_Version"),
    Row(0x1A, 0x0000, 1, 0x10000400, "Read_Boot_Bank"),
    Row(0x1B, 0x0000, 2, 0x10000C00, "Read_Loader_Version"),
    Row(0xFF, 0x0000, 0, 0x00000001, "--------"),
    Row(0x00, 0x0000, 1, 0x3C0C0400, "Read Reg"),
    Row(0x01, 0x0000, 1, 0x3C0C0100, "Write Reg"),
    Row(0x02, 0x303C, 0, 0x3C3C0400, "Burst Read"),
    Row(0x03, 0x303C, 0, 0x3C3C0100, "Burst Write"),
};

ParadeMcuCtrl::ParadeMcuCtrl() : vendor_(std::make_shared<HubVendorCommand>()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ParadeMcuCtrl::ParadeMcuCtrl");
  const HubIniSetting& ini = HubIniSetting::GetInstance();
  const IniSection* mcu = ini.Section("MCU");
  slaves_.push_back(static_cast<uint8_t>(GetIniHex(mcu, "SlaveAddr", kParadeFirstSlave)));
  if (const IniSection* second = ini.Section("MCU2"); mcu != nullptr && second != nullptr)
    slaves_.push_back(static_cast<uint8_t>(GetIniHex(second, "SlaveAddr", kParadeSecondSlave)));
  recipes_ = ReadExtraFlashSwWp(ini, mcu);
  slave_ = slaves_.front();
}

ParadeMcuCtrl::~ParadeMcuCtrl() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ParadeMcuCtrl::~ParadeMcuCtrl");
  recipes_.clear();
  slaves_.clear();
  vendor_.reset();
}

bool ParadeMcuCtrl::_SelectSlave(uint32_t index) {
  if (index >= slaves_.size()) return false;
  slave_ = slaves_[index];
  return true;
}

// ---- registers ----

ResultCode ParadeMcuCtrl::_ReadReg(uint16_t reg, uint8_t& value) {
  ZQ_TRY("zqi::ParadeMcuCtrl::_ReadReg", vendor_->ReadI2cReg16(slave_, reg, &value, 1));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_WriteReg(uint16_t reg, uint8_t value) {
  ZQ_TRY("zqi::ParadeMcuCtrl::_WriteReg", vendor_->WriteI2cReg16(slave_, reg, &value, 1));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_BurstRead(uint16_t reg, uint8_t* data, uint32_t length) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_BurstRead";
  if (length > kMaxBurst || (data == nullptr && length != 0)) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  ZQ_TRY(kName, vendor_->ReadI2cReg16(slave_, reg, data, length));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_BurstWrite(uint16_t reg, const uint8_t* data, uint32_t length) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_BurstWrite";
  if (length > kMaxBurst || (data == nullptr && length != 0)) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  ZQ_TRY(kName, vendor_->WriteI2cReg16(slave_, reg, data, length));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_ReadVersion(uint32_t& version) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_ReadVersion";
  uint8_t b[3] = {};
  for (uint16_t i = 0; i < 3; ++i) ZQ_TRY(kName, _ReadReg(static_cast<uint16_t>(kVersionReg + i), b[i]));
  version = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_ReadBootBank(uint8_t& bank) {
  ZQ_TRY("zqi::ParadeMcuCtrl::_ReadBootBank", _ReadReg(kBootBankReg, bank));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_ReadBootLoaderVersion(uint16_t& version) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_ReadBootLoaderVersion";
  uint8_t high = 0, low = 0;
  ZQ_TRY(kName, _ReadReg(kLoaderVersionReg, high));
  ZQ_TRY(kName, _ReadReg(kLoaderVersionReg + 1, low));
  version = static_cast<uint16_t>(high << 8 | low);
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_WriteProtectTopOff() {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_WriteProtectTopOff";
  uint8_t value = 0;
  ZQ_TRY(kName, _ReadReg(kProtectReg, value));
  if (value & kTopBit) ZQ_TRY(kName, _WriteReg(kProtectReg, static_cast<uint8_t>(value & ~kTopBit)));
  ZQ_TRY(kName, _ReadReg(kUnlockReg, value));
  if (!(value & kTopBit)) ZQ_TRY(kName, _WriteReg(kUnlockReg, static_cast<uint8_t>(value | kTopBit)));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_WriteProtectTopOn() {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_WriteProtectTopOn";
  uint8_t value = 0;
  ZQ_TRY(kName, _ReadReg(kProtectReg, value));
  if (!(value & kTopBit)) ZQ_TRY(kName, _WriteReg(kProtectReg, static_cast<uint8_t>(value | kTopBit)));
  ZQ_TRY(kName, _ReadReg(kLockReg, value));
  ZQ_TRY(kName, _WriteReg(kLockReg, static_cast<uint8_t>(value | kTopBit)));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_CheckFifoStatus(uint8_t& fifo) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_CheckFifoStatus";
  uint8_t owner = 0;
  ZQ_TRY(kName, _ReadReg(kFifoOwnerReg, owner));
  if (owner == 0 || owner == 3) {
    ZQ_TRY(kName, _WriteReg(0x1230, 0x12));
    ZQ_TRY(kName, _WriteReg(0x44E4, 0x21));
    ZQ_TRY(kName, _WriteReg(0x3C05, 0x0D));
    for (int reading = 1;; ++reading) {
      ZQ_TRY(kName, _ReadReg(kFifoOwnerReg, owner));
      if ((owner != 0 && owner != 3) || reading == kFifoPolls) break;
      Sleep(kFifoPollMs);
    }
  }
  if (owner != 1 && owner != 2) {
    PrintMessage(kLogError, "%s, !!!SPI lock error!!! with %#hhx\n", kName, owner);
    return I2C_ERR_INVALID_PARAM;
  }
  fifo = static_cast<uint8_t>(owner - 1);
  return ZQ_NO_ERR;
}

// ---- waits ----

ResultCode ParadeMcuCtrl::_WaitRegStatus(uint16_t reg) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_WaitRegStatus";
  for (int reading = 1;; ++reading) {
    uint8_t value = 0;
    ZQ_TRY(kName, _ReadReg(reg, value));
    if (!(value & 0x01)) return ZQ_NO_ERR;
    if (reading == kBusyPolls) break;
    Sleep(kBusyPollMs);
  }
  LogFailure(kName, __LINE__, I2C_ERR_QUERY_TIMEOUT);
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode ParadeMcuCtrl::_WaitFlashStatus(uint8_t fifo) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_WaitFlashStatus";
  for (int reading = 1;; ++reading) {
    uint8_t status = 0;
    ZQ_TRY(kName, _SpiRdsr(fifo, kRdsr, status));
    if (!(status & 0x01)) return ZQ_NO_ERR;
    if (reading == kBusyPolls) break;
    Sleep(kBusyPollMs);
  }
  LogFailure(kName, __LINE__, I2C_ERR_QUERY_TIMEOUT);
  return I2C_ERR_QUERY_TIMEOUT;
}

// ---- SPI operations through a FIFO block ----

ResultCode ParadeMcuCtrl::_WriteRegs(std::initializer_list<RegValue> writes) {
  for (const RegValue& w : writes) ZQ_TRY("zqi::ParadeMcuCtrl::_WriteRegs", _WriteReg(w.reg, w.value));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiInit(uint8_t fifo, uint8_t mode) {
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY("zqi::ParadeMcuCtrl::_SpiInit",
         _WriteRegs(
             {{f.init, 0x2C}, {f.setup, 2}, {uint16_t(f.setup + 1), 2}, {f.mode, mode}, {uint16_t(f.mode + 1), 0x81}}));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiRdid(uint8_t fifo, uint8_t id[3]) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SpiRdid";
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY(kName, _SpiInit(fifo, 0));
  ZQ_TRY(kName, _WriteRegs({{f.cmd, 0x9F},
                            {uint16_t(f.cmd + 1), 0xC1},
                            {uint16_t(f.cmd + 2), 0x00},
                            {uint16_t(f.cmd + 3), 0xFF},
                            {f.len, 2},
                            {uint16_t(f.len + 1), 0},
                            {f.trigger, 1}}));
  for (uint16_t i = 0; i < 3; ++i) ZQ_TRY(kName, _ReadReg(static_cast<uint16_t>(f.data + i), id[i]));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiWren(uint8_t fifo) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SpiWren";
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY(kName, _SpiInit(fifo, 0));
  ZQ_TRY(kName, _WriteRegs({{uint16_t(f.cmd + 1), 0xC0},
                            {uint16_t(f.cmd + 2), 0x58},
                            {f.len, 0},
                            {uint16_t(f.len + 1), 0},
                            {f.data, 0x06},
                            {f.trigger, 1}}));
  ZQ_TRY(kName, _WaitRegStatus(f.busy));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiWrsr(uint8_t fifo, uint8_t command, const uint8_t* data, uint32_t count) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SpiWrsr";
  if (data == nullptr || count == 0 || count > kMaxBurst) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY(kName, _SpiInit(fifo, 0));
  // The length is always written: the register keeps what the last operation left (2 after
  // an id read), which would clock stale bytes into the status registers.
  ZQ_TRY(kName, _WriteRegs({{f.cmd, command},
                            {uint16_t(f.cmd + 1), 0xC1},
                            {uint16_t(f.cmd + 2), 0x58},
                            {f.len, uint8_t(count - 1)},
                            {uint16_t(f.len + 1), uint8_t((count - 1) >> 8)}}));
  for (uint32_t k = 0; k < count; ++k) ZQ_TRY(kName, _WriteReg(static_cast<uint16_t>(f.data + k), data[k]));
  ZQ_TRY(kName, _WriteReg(f.trigger, 1));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiRdsr(uint8_t fifo, uint8_t command, uint8_t& status) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SpiRdsr";
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY(kName, _SpiInit(fifo, 0));
  ZQ_TRY(kName, _WriteRegs({{f.cmd, command},
                            {uint16_t(f.cmd + 1), 0xC1},
                            {uint16_t(f.cmd + 2), 0x40},
                            {f.len, 0},
                            {uint16_t(f.len + 1), 0},
                            {f.trigger, 1}}));
  ZQ_TRY(kName, _ReadReg(f.data, status));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiRdsrClr(uint8_t fifo, uint8_t command) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SpiRdsrClr";
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY(kName, _SpiInit(fifo, 0));
  ZQ_TRY(kName, _WriteRegs({{f.cmd, command},
                            {uint16_t(f.cmd + 1), 0xC1},
                            {uint16_t(f.cmd + 2), 0x00},
                            {f.len, 0},
                            {uint16_t(f.len + 1), 0},
                            {f.trigger, 1}}));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiSectorErase(uint8_t fifo, uint32_t address) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SpiSectorErase";
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY(kName, _SpiInit(fifo, 0));
  ZQ_TRY(kName, _WriteRegs({{f.cmd, 0x20},
                            {uint16_t(f.cmd + 1), 0xC1},
                            {uint16_t(f.cmd + 2), 0x58},
                            {f.len, 2},
                            {uint16_t(f.len + 1), 0},
                            {f.data, uint8_t(address >> 16)},
                            {uint16_t(f.data + 1), uint8_t(address >> 8)},
                            {uint16_t(f.data + 2), uint8_t(address)},
                            {f.trigger, 1}}));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiProgram(uint8_t fifo, uint32_t address, const uint8_t* page) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SpiProgram";
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY(kName, _SpiInit(fifo, 0));
  ZQ_TRY(kName, _WriteRegs({{f.cmd, 0x02},
                            {uint16_t(f.cmd + 1), 0x81},
                            {uint16_t(f.cmd + 2), 0x5B},
                            {f.len, 0xFF},
                            {uint16_t(f.len + 1), 0},
                            {f.addr, uint8_t(address)},
                            {uint16_t(f.addr + 1), uint8_t(address >> 8)},
                            {uint16_t(f.addr + 2), uint8_t(address >> 16)}}));
  ZQ_TRY(kName, _BurstWrite(f.data, page, kPage));
  ZQ_TRY(kName, _WriteReg(f.trigger, 1));
  ZQ_TRY(kName, _WaitRegStatus(f.busy));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SpiRead(uint8_t fifo, uint32_t address, uint8_t* buffer, uint32_t length) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SpiRead";
  if (length > kMaxBurst || buffer == nullptr) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  const FifoBlock& f = kFifo[fifo];
  ZQ_TRY(kName, _SpiInit(fifo, 8));
  ZQ_TRY(kName, _WriteRegs({{f.cmd, 0x0B},
                            {uint16_t(f.cmd + 1), 0x01},
                            {uint16_t(f.cmd + 2), 0x03},
                            {f.len, uint8_t(length)},
                            {uint16_t(f.len + 1), uint8_t(length >> 8)},
                            {uint16_t(f.len + 2), 0},
                            {f.addr, uint8_t(address)},
                            {uint16_t(f.addr + 1), uint8_t(address >> 8)},
                            {uint16_t(f.addr + 2), uint8_t(address >> 16)},
                            {f.trigger, 1}}));
  ZQ_TRY(kName, _WaitRegStatus(f.busy));
  ZQ_TRY(kName, _BurstRead(f.data, buffer, length));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_EraseFlashSector(uint8_t fifo, uint32_t address) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_EraseFlashSector";
  ZQ_TRY(kName, _SpiWren(fifo));
  ZQ_TRY(kName, _SpiSectorErase(fifo, address));
  ZQ_TRY(kName, _WaitFlashStatus(fifo));
  ZQ_TRY(kName, _SpiRdsrClr(fifo, kRdsr));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_WriteFlashPage(uint8_t fifo, uint32_t address, const uint8_t* page) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_WriteFlashPage";
  ZQ_TRY(kName, _SpiWren(fifo));
  ZQ_TRY(kName, _SpiProgram(fifo, address, page));
  ZQ_TRY(kName, _WaitFlashStatus(fifo));
  ZQ_TRY(kName, _SpiRdsrClr(fifo, kRdsr));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SwitchFlashSoftwareWriteProtection(uint8_t fifo, const uint8_t id[3]) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::_SwitchFlashSoftwareWriteProtection";
  const auto recipe = std::find_if(recipes_.begin(), recipes_.end(), [&](const ExtraFlashSwWpItem& item) {
    return std::equal(id, id + 3, item.jedecId);
  });
  if (recipe == recipes_.end()) return ZQ_NO_ERR;
  uint8_t status = 0;
  ZQ_TRY(kName, _SpiRdsr(fifo, recipe->statusReadCommand, status));
  if ((status & recipe->protectValue) == 0) return ZQ_NO_ERR;
  const uint8_t value = status & recipe->reservedMask;
  // A status write without write enable is ignored by the flash, which would stay protected.
  ZQ_TRY(kName, _SpiWren(fifo));
  ZQ_TRY(kName, _SpiWrsr(fifo, recipe->statusWriteCommand, &value, 1));
  ZQ_TRY(kName, _WaitFlashStatus(fifo));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_ResetMcu() {
  ZQ_TRY("zqi::ParadeMcuCtrl::_ResetMcu", _WriteReg(kResetReg, kResetValue));
  return ZQ_NO_ERR;
}

// ---- flash writing ----

ResultCode ParadeMcuCtrl::__IspAndRetry(uint8_t fifo, uint32_t address, const uint8_t* source, uint64_t size,
                                        uint64_t doneBefore, uint64_t total) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::__IspAndRetry";
  if (size == 0) return ZQ_NO_ERR;
  const MpOptionSetting& mp = HubIniSetting::GetInstance().MpOption;
  // A negative setting means no retry: one attempt, never none.
  const int retries = std::max(mp.MaxRetryTimes, 0);
  for (uint64_t offset = 0; offset < size; offset += kSector) {
    const uint32_t sector = address + static_cast<uint32_t>(offset);
    const uint64_t inSector = std::min<uint64_t>(kSector, size - offset);
    ResultCode rc = ZQ_NO_ERR;
    for (int attempt = 0; attempt <= retries; ++attempt) {
      rc = _EraseFlashSector(fifo, sector);
      if (rc != ZQ_NO_ERR) {
        PrintMessage(kLogError, "%s Erase failed at (%#zx)\n", kName, static_cast<size_t>(sector));
        LogFailure(kName, __LINE__, rc);
        return rc;
      }
      for (uint64_t at = 0; at < inSector && rc == ZQ_NO_ERR; at += kPage) {
        uint8_t page[kPage];
        std::memset(page, 0xFF, sizeof(page));
        std::memcpy(page, source + offset + at, static_cast<size_t>(std::min<uint64_t>(kPage, inSector - at)));
        if (AllErased(page, kPage)) continue;  // the sector was just erased
        const uint32_t pageAddress = sector + static_cast<uint32_t>(at);
        rc = _WriteFlashPage(fifo, pageAddress, page);
        if (rc != ZQ_NO_ERR) {
          PrintMessage(kLogError, "%s Write failed at (%#zx)\n", kName, static_cast<size_t>(pageAddress));
          break;
        }
        uint8_t back[kPage];
        rc = _SpiRead(fifo, pageAddress, back, kPage);
        if (rc != ZQ_NO_ERR) {
          PrintMessage(kLogError, "%s Read failed at (%#zx)\n", kName, static_cast<size_t>(pageAddress));
          break;
        }
        if (std::memcmp(page, back, kPage) != 0) {
          PrintMessage(kLogError, "%s Compare failed at (%#zx)\n", kName, static_cast<size_t>(pageAddress));
          rc = ISP_ERR_COMPARE_FLASH;
        }
      }
      if (rc == ZQ_NO_ERR) break;
      if (attempt < retries) {
        PrintMessage(kLogDebug, "Isp retry count = %d\n", attempt + 1);
        if (mp.RetryTimeInterval > 0) Sleep(static_cast<DWORD>(mp.RetryTimeInterval));
      }
    }
    if (rc != ZQ_NO_ERR) {
      LogFailure(kName, __LINE__, rc);
      return rc;
    }
    ReportProgress(doneBefore + offset + inSector, total, "Write data", kStageWriteUnweighted);
  }
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::__UpdateBootInfo(uint8_t fifo, uint8_t bank, uint64_t doneBefore, uint64_t total) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::__UpdateBootInfo";
  const uint8_t wanted[4] = {0, 0, 0, bank};
  std::vector<uint8_t> sector(kSector, 0);
  for (uint32_t at = 0; at < kSector; at += kPage) {
    const ResultCode rc = _SpiRead(fifo, at, sector.data() + at, kPage);
    if (rc != ZQ_NO_ERR) {
      PrintMessage(kLogError, "%s Read failed at (%#zx)\n", kName, static_cast<size_t>(at));
      LogFailure(kName, __LINE__, rc);
      return rc;
    }
    if (at == 0) {
      if (std::equal(wanted, wanted + 4, sector.begin())) {
        ReportProgress(total, total, "Update boot info", kStageWriteUnweighted);
        return ZQ_NO_ERR;
      }
      std::memcpy(sector.data(), wanted, sizeof(wanted));
    }
  }
  ZQ_TRY(kName, __IspAndRetry(fifo, 0, sector.data(), kSector, doneBefore, total));
  return ZQ_NO_ERR;
}

// ---- IspCtrl ----

ResultCode ParadeMcuCtrl::_OpenFlash(DevicePtr device, const char* name, uint8_t& fifo) {
  ZQ_TRY(name, vendor_->SetDevice(device));
  ZQ_TRY(name, vendor_->EnterIspMode(0));
  ZQ_TRY(name, _WriteProtectTopOff());
  ZQ_TRY(name, _CheckFifoStatus(fifo));
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::GetBinFwVersion(DevicePtr, const FwItem& key, const std::filesystem::path& path,
                                          uint32_t& version) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::GetBinFwVersion";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    LogFailure(kName, __LINE__, ZQ_ERR_FILE_NOT_EXIST);
    return ZQ_ERR_FILE_NOT_EXIST;
  }
  const std::vector<FwFileSetting>& entries = HubIniSetting::GetInstance().fwFiles;
  const auto match = std::find_if(entries.begin(), entries.end(), [&](const FwFileSetting& entry) {
    return entry.type == key.kind && entry.BinFile.filename() == path.filename();
  });
  if (match == entries.end()) {
    LogFailure(kName, __LINE__, FW_ERR_FILE_NOT_MATCH);
    return FW_ERR_FILE_NOT_MATCH;
  }
  version = match->BinFileVersion;
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::GetFwVersion";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  if (item.index >= slaves_.size()) {
    LogFailure(kName, __LINE__, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  ZQ_TRY(kName, vendor_->SetDevice(device));
  ZQ_TRY(kName, vendor_->EnterIspMode(0));
  uint32_t versions[2] = {};
  for (uint32_t index = 0; index < slaves_.size() && index < 2; ++index) {
    _SelectSlave(index);
    uint16_t loader = 0;
    ZQ_TRY(kName, _ReadBootLoaderVersion(loader));
    PrintMessage(kLogDebug, "Boot loader version: %#hx\n", loader);
    ZQ_TRY(kName, _ReadVersion(versions[index]));
  }
  if (slaves_.size() > 1) ZQ_TRY(kName, device->SetFwVersion({item.kind, item.vendor, 1, versions[1]}));
  // The key's own MCU answers: index 1 gets the second MCU's version, not the first's.
  version = versions[item.index];
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t areaNumber) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::DumpFlash";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  const auto record = std::dynamic_pointer_cast<FwBankInfo>(image);
  if (!record) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  const Area* area = FindArea(areaNumber);
  if (area == nullptr || !_SelectSlave(record->item.index)) {
    LogFailure(kName, __LINE__, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  record->address = area->address;
  PrintMessage(kLogInfo, "Dumping %s firmware through hub...", FwKindName(record->item.kind));
  ResetProgress();
  uint8_t fifo = 0;
  ZQ_TRY(kName, _OpenFlash(device, kName, fifo));
  record->data.assign(static_cast<size_t>(area->size), 0);
  record->size = area->size;
  ResultCode rc = ZQ_NO_ERR;
  for (uint64_t at = 0; at < area->size; at += kMaxBurst) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kMaxBurst, area->size - at));
    const uint32_t address = static_cast<uint32_t>(area->address + at);
    rc = _SpiRead(fifo, address, record->data.data() + at, length);
    if (rc != ZQ_NO_ERR) {
      PrintMessage(kLogError, "%s Read failed at (%#zx)\n", kName, static_cast<size_t>(address));
      break;
    }
    ReportProgress(at + length, area->size, "Dump data", kStageRead);
  }
  PrintMessage(kLogTrace, "Dump flash complete.");
  return rc;
}

ResultCode ParadeMcuCtrl::EraseFlash(DevicePtr device, const FwItem& key, uint32_t areaNumber) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::EraseFlash";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  const Area* area = FindArea(areaNumber);
  if (area == nullptr || !_SelectSlave(key.index)) {
    LogFailure(kName, __LINE__, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  // Each bank is 33 sectors; the whole flash 128.
  const uint32_t sectors = static_cast<uint32_t>(area->size / kSector);
  PrintMessage(kLogInfo, "Erasing %s firmware through hub...", FwKindName(key.kind));
  ResetProgress();
  uint8_t fifo = 0;
  ZQ_TRY(kName, _OpenFlash(device, kName, fifo));
  uint8_t id[3] = {};
  ZQ_TRY(kName, _SpiRdid(fifo, id));
  ZQ_TRY(kName, _SwitchFlashSoftwareWriteProtection(fifo, id));
  ResultCode rc = ZQ_NO_ERR;
  for (uint32_t k = 0; k < sectors; ++k) {
    const uint32_t address = static_cast<uint32_t>(area->address) + k * kSector;
    rc = _EraseFlashSector(fifo, address);
    if (rc != ZQ_NO_ERR) {
      PrintMessage(kLogError, "%s Erase failed at (%#zx)\n", kName, static_cast<size_t>(address));
      break;
    }
    ReportProgress(k + 1, sectors, "Erase flash sector", kStageErase);
  }
  PrintMessage(kLogTrace, "Erase flash complete.");
  return rc;
}

ResultCode ParadeMcuCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kIspName);
  if (!image || image->regions.empty()) {
    LogFailure(kIspName, __LINE__, FW_ERR_FILE_FORMAT);
    return FW_ERR_FILE_FORMAT;
  }
  const FwItem key = image->regions.front().item;
  if (!_SelectSlave(key.index)) {
    LogFailure(kIspName, __LINE__, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  PrintMessage(kLogInfo, "Preparing to update %s firmware...", FwKindName(key.kind));
  ResetProgress();

  const bool rom = image->format == FW_FORMAT_ROM;
  const uint64_t wantedSize = rom ? kParadeFlashSize : kParadeBankSize;
  if (image->size != wantedSize || image->data.size() < wantedSize) {
    LogFailure(kIspName, __LINE__, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  if (rom != (updateType == 5)) {
    LogFailure(kIspName, __LINE__, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }

  ZQ_TRY(kIspName, vendor_->SetDevice(device));
  ZQ_TRY(kIspName, vendor_->EnterIspMode(0));
  uint8_t bootBank = 0;
  ZQ_TRY(kIspName, _ReadBootBank(bootBank));
  PrintMessage(kLogInfo, "Boot bank: %hhx\n", bootBank);

  const UpdateRegion bank1{kParadeBank1, 0, kParadeBankSize};
  const UpdateRegion bank2{kParadeBank2, 0, kParadeBankSize};
  std::vector<UpdateRegion> regions;
  uint8_t newBank = bootBank;
  ResultCode refusal = ZQ_NO_ERR;
  switch (updateType) {
    case 0:
      if (bootBank == 1) {
        regions = {bank2};
        newBank = 2;
      } else if (bootBank == 2 || bootBank == 3) {
        regions = {bank1};
        newBank = 1;
      } else {
        refusal = ZQ_ERR_NOT_SUPPORT;
      }
      break;
    case 1:
      regions = {bank1};
      break;
    case 2:
      regions = {bank2};
      break;
    case 3:
      if (bootBank == 1)
        regions = {bank2, bank1};
      else if (bootBank == 2)
        regions = {bank1, bank2};
      else
        refusal = ISP_ERR_NOT_SUPPORT;
      newBank = 1;
      break;
    case 5:
      regions = {{0, 0, kParadeFlashSize}};
      break;
    case 9:
      regions = {{kParadeBackupBank, 0, kParadeBankSize}};
      break;
    default:
      refusal = ZQ_ERR_NOT_SUPPORT;
  }
  if (refusal != ZQ_NO_ERR) {
    LogFailure(kIspName, __LINE__, refusal);
    return refusal;
  }
  const bool bootWord = newBank == 1 || newBank == 2;
  uint64_t total = bootWord ? kSector : 0;
  for (const UpdateRegion& r : regions) {
    if (updateType != 5)
      PrintMessage(kLogInfo, "Updating region[Dst:%#zx, Src:%#zx, Size:%#zx]\n", static_cast<size_t>(r.destination),
                   static_cast<size_t>(r.source), static_cast<size_t>(r.size));
    total += r.size;
  }

  ZQ_TRY(kIspName, _WriteProtectTopOff());
  uint8_t fifo = 0;
  ZQ_TRY(kIspName, _CheckFifoStatus(fifo));
  uint8_t id[3] = {};
  ZQ_TRY(kIspName, _SpiRdid(fifo, id));
  PrintMessage(kLogInfo, "RDID: 0x%hhX%hhX%hhX\n", id[0], id[1], id[2]);
  ZQ_TRY(kIspName, _SwitchFlashSoftwareWriteProtection(fifo, id));

  const KeptProgressConfig keep(*this);
  ProgressConfig config;
  config.weighted = 1;
  config.total = 100;
  config.weight[kStageWriteUnweighted] = 100;
  SetProgressConfig(config);

  PrintMessage(kLogInfo, "Updating %s firmware through hub...", FwKindName(key.kind));
  uint64_t done = 0;
  for (const UpdateRegion& r : regions) {
    ZQ_TRY(kIspName, __IspAndRetry(fifo, static_cast<uint32_t>(r.destination), image->data.data() + r.source, r.size,
                                   done, total));
    done += r.size;
  }
  if (bootWord) {
    const ResultCode rc = __UpdateBootInfo(fifo, newBank, done, total);
    if (rc != ZQ_NO_ERR) {
      PrintMessage(kLogError, "%s __UpdateBootInfo (%x)\n", kIspName, newBank);
      LogFailure(kIspName, __LINE__, rc);
      return rc;
    }
  }
  ZQ_TRY(kIspName, _ResetMcu());
  PrintMessage(kLogTrace, "Update flash complete.");
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::Reset(DevicePtr device, const FwItem& key) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::Reset";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  if (!_SelectSlave(key.index)) {
    LogFailure(kName, __LINE__, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  ZQ_TRY(kName, vendor_->SetDevice(device));
  ZQ_TRY(kName, _ResetMcu());
  return ZQ_NO_ERR;
}

// ---- I2cCtrl ----

ResultCode ParadeMcuCtrl::GetI2cConfig(DevicePtr, I2cConfig& config) {
  config.fieldMask = 5;
  config.slaveAddress = slave_;
  i2cConfig_ = config;
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>& rows) {
  rows.assign(ParadeMcuCommandTable.begin(), ParadeMcuCommandTable.end());
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::SetI2cConfig(DevicePtr, const I2cConfig& config) {
  slave_ = config.slaveAddress;
  return ZQ_NO_ERR;
}

ResultCode ParadeMcuCtrl::_SendSpiCmd(I2cCommand& c) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::SendCmd";
  // Only two FIFO blocks exist; another index would reach registers of no block.
  const uint8_t fifo = static_cast<uint8_t>(c.index >> 8);
  const uint8_t opcode = static_cast<uint8_t>(c.index);
  if (fifo > 1) return ZQ_ERR_INVALID_PARAM;
  switch (c.command) {
    case 0x13:
      if (c.capacity < 3) return ZQ_ERR_INVALID_PARAM;
      ZQ_TRY(kName, _SpiRdid(fifo, c.data));
      c.resultLength = 3;
      return ZQ_NO_ERR;
    case 0x14:
      ZQ_TRY(kName, _SpiWren(fifo));
      return ZQ_NO_ERR;
    case 0x15:
      if (c.length == 0 || c.length > kMaxBurst || c.capacity < c.length) return ZQ_ERR_INVALID_PARAM;
      ZQ_TRY(kName, _SpiWrsr(fifo, opcode, c.data, c.length));
      return ZQ_NO_ERR;
    case 0x16:
      if (c.capacity < std::max<uint16_t>(c.length, 1)) return ZQ_ERR_INVALID_PARAM;
      ZQ_TRY(kName, _SpiRdsr(fifo, opcode, c.data[0]));
      c.resultLength = c.length;
      return ZQ_NO_ERR;
    default:  // 0x17
      ZQ_TRY(kName, _SpiRdsrClr(fifo, opcode));
      return ZQ_NO_ERR;
  }
}

ResultCode ParadeMcuCtrl::SendCmd(DevicePtr device, I2cCommand& c) {
  static constexpr const char* kName = "zqi::ParadeMcuCtrl::SendCmd";
  ZQ_TRY(kName, vendor_->SetDevice(device));
  if (c.data == nullptr) c.capacity = 0;
  switch (c.command) {
    case 0x10:
      ZQ_TRY(kName, _WriteProtectTopOff());
      return ZQ_NO_ERR;
    case 0x11:
      ZQ_TRY(kName, _WriteProtectTopOn());
      return ZQ_NO_ERR;
    case 0x12: {
      if (c.capacity < std::max<uint16_t>(c.length, 1)) return ZQ_ERR_INVALID_PARAM;
      uint8_t fifo = 0;
      ZQ_TRY(kName, _CheckFifoStatus(fifo));
      c.data[0] = fifo;
      c.resultLength = c.length;
      return ZQ_NO_ERR;
    }
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
      return _SendSpiCmd(c);
    case 0x18:
      ZQ_TRY(kName, _ResetMcu());
      return ZQ_NO_ERR;
    case 0x19:
      return ReadInto<uint32_t>(c, kName, [&](uint32_t& v) { return _ReadVersion(v); });
    case 0x1A:
      return ReadInto<uint8_t>(c, kName, [&](uint8_t& v) { return _ReadBootBank(v); });
    case 0x1B:
      return ReadInto<uint16_t>(c, kName, [&](uint16_t& v) { return _ReadBootLoaderVersion(v); });
    case 0x00:
      if (c.capacity < 1) return ZQ_ERR_INVALID_PARAM;
      ZQ_TRY(kName, _ReadReg(c.index, c.data[0]));
      return ZQ_NO_ERR;
    case 0x01:
      if (c.capacity < 1) return ZQ_ERR_INVALID_PARAM;
      ZQ_TRY(kName, _WriteReg(c.index, c.data[0]));
      return ZQ_NO_ERR;
    case 0x02:
      if (c.length > kMaxBurst || c.capacity < c.length) return ZQ_ERR_INVALID_PARAM;
      ZQ_TRY(kName, _BurstRead(c.index, c.data, c.length));
      c.resultLength = c.length;
      return ZQ_NO_ERR;
    case 0x03:
      if (c.length > kMaxBurst || c.capacity < c.length) return ZQ_ERR_INVALID_PARAM;
      ZQ_TRY(kName, _BurstWrite(c.index, c.data, c.length));
      return ZQ_NO_ERR;
    default:
      return ZQ_ERR_INVALID_PARAM;
  }
}

}  // namespace zqi

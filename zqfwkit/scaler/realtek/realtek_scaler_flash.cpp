// The scaler's ISP register window at 0x94: its flash engine, program FIFO and CRC unit.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "device/hub_vendor_command.h"
#include "device/zq_device_manager.h"
#include "foundation/log_failure.h"
#include "foundation/utils.h"
#include "scaler/realtek/realtek_scaler_ctrl.h"
#include "scaler/realtek/realtek_scaler_try.h"

namespace zqi {

namespace {

// Register window.
constexpr uint8_t kRegInstruction = 0x60;
constexpr uint8_t kRegOpcode = 0x61;
constexpr uint8_t kRegAddress = 0x64;  // and 0x65, 0x66
constexpr uint8_t kRegReadData = 0x67;
constexpr uint8_t kRegReadOpcode = 0x6A;
constexpr uint8_t kRegProgramOpcode = 0x6D;
constexpr uint8_t kRegIspControl = 0x6F;
constexpr uint8_t kRegDataPort = 0x70;
constexpr uint8_t kRegProgramLength = 0x71;
constexpr uint8_t kRegCrcEnd = 0x72;  // and 0x73, 0x74
constexpr uint8_t kRegCrcResult = 0x75;
constexpr uint8_t kRegMcuControl = 0xEE;
constexpr uint8_t kRegPortSelect = 0xF4;
constexpr uint8_t kRegPortData = 0xF5;

constexpr uint8_t kEngineBusy = 0x01;
constexpr uint8_t kIspMode = 0x80;
constexpr uint8_t kFifoReady = 0x10;
constexpr uint8_t kProgramBusy = 0x20;
constexpr uint8_t kCrcBusy = 0x04;

constexpr uint32_t kSectorSize = 0x1000;
constexpr uint32_t kBlockSize = 0x10000;
constexpr uint8_t kBlankSectorCrc = 0x09;
constexpr uint8_t kBlankBlockCrc = 0xDE;
constexpr uint32_t kFlashLine = 256;  // the flash's own page: a program never crosses it

constexpr int kStatusReads = 50;
constexpr DWORD kStatusPauseMs = 30;

struct RegValue {
  uint8_t reg;
  uint8_t value;
};

constexpr RegValue kDefaultValues[] = {
    {0x1B, 0x02}, {0x1C, 0x30}, {0x1D, 0x1C}, {0x1E, 0x02}, {0x1F, 0x00}, {0x20, 0x1C},
    {0x2C, 0x02}, {0x2D, 0x00}, {0x2E, 0x1C}, {0x62, 0x06}, {0x63, 0x50}, {0x6A, 0x03},
    {0x6B, 0x0B}, {0x6C, 0x00}, {0xED, 0x84}, {0xEE, 0x04}, {0xE9, 0x81},
};

}  // namespace

ResultCode RealtekScalerCtrl::_I2cRead(uint8_t reg, uint8_t* buffer, uint16_t length, uint8_t slave) {
  return vendor_->SendVendorRequest(kVendorIn, 0xAA, static_cast<uint16_t>(reg << 8 | slave), 0, buffer, length);
}

ResultCode RealtekScalerCtrl::_I2cWrite(uint8_t reg, const uint8_t* data, uint16_t length, uint8_t slave) {
  return vendor_->SendVendorRequest(kVendorOut, 0xAB, static_cast<uint16_t>(reg << 8 | slave), 0,
                                    const_cast<uint8_t*>(data), length);
}

ResultCode RealtekScalerCtrl::_WriteReg(uint8_t reg, uint8_t value) { return _I2cWrite(reg, &value, 1, kRtkIspSlave); }

ResultCode RealtekScalerCtrl::_ReadReg(uint8_t reg, uint8_t& value) { return _I2cRead(reg, &value, 1, kRtkIspSlave); }

ResultCode RealtekScalerCtrl::_WriteAddress(uint8_t firstReg, uint32_t address) {
  for (int i = 0; i < 3; ++i) {
    const ResultCode code =
        _WriteReg(static_cast<uint8_t>(firstReg + i), static_cast<uint8_t>(address >> (16 - 8 * i)));
    if (code != ZQ_NO_ERR) return code;
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_WaitStatus(uint8_t reg, uint8_t mask, bool wanted) {
  for (int i = 0; i < kStatusReads; ++i) {
    uint8_t value = 0;
    const ResultCode code = _ReadReg(reg, value);
    if (code != ZQ_NO_ERR) return code;
    if (((value & mask) != 0) == wanted) return ZQ_NO_ERR;
    Sleep(kStatusPauseMs);
  }
  return I2C_ERR_QUERY_TIMEOUT;
}

ResultCode RealtekScalerCtrl::_SelectScalerRegister(uint16_t reg) {
  ResultCode code = _WriteReg(kRegPortSelect, 0x9F);
  if (code == ZQ_NO_ERR) code = _WriteReg(kRegPortData, static_cast<uint8_t>(reg >> 8));
  if (code == ZQ_NO_ERR) code = _WriteReg(kRegPortSelect, static_cast<uint8_t>(reg));
  return code;
}

ResultCode RealtekScalerCtrl::_WriteScalerRegister(uint16_t reg, uint8_t value) {
  const ResultCode code = _SelectScalerRegister(reg);
  return code == ZQ_NO_ERR ? _WriteReg(kRegPortData, value) : code;
}

ResultCode RealtekScalerCtrl::_ReadScalerRegister(uint16_t reg, uint8_t& value) {
  const ResultCode code = _SelectScalerRegister(reg);
  return code == ZQ_NO_ERR ? _ReadReg(kRegPortData, value) : code;
}

ResultCode RealtekScalerCtrl::_EnterIspMode() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_EnterIspMode";
  RTK_TRY(_WriteReg(kRegIspControl, kIspMode));
  RTK_TRY(_WaitStatus(kRegIspControl, kIspMode, true));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_SetDefaultValue() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_SetDefaultValue";
  RTK_TRY(_WriteScalerRegister(0x06A0, 0x74));
  for (const RegValue& row : kDefaultValues) RTK_TRY(_WriteReg(row.reg, row.value));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_ReadFlashInstruction(uint8_t opcode, uint8_t* buffer, uint8_t count) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_ReadFlashInstruction";
  RTK_TRY(_WriteAddress(kRegAddress, 0));
  RTK_TRY(_WriteReg(kRegInstruction, 0x46));
  RTK_TRY(_WriteReg(kRegOpcode, opcode));
  RTK_TRY(_WriteReg(kRegInstruction, 0x47));
  RTK_TRY(_WaitStatus(kRegInstruction, kEngineBusy, false));
  for (uint8_t i = 0; i < count; ++i) RTK_TRY(_ReadReg(static_cast<uint8_t>(kRegReadData + i), buffer[i]));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_WriteFlashInstruction(uint8_t opcode, uint8_t data) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_WriteFlashInstruction";
  RTK_TRY(_WriteReg(kRegAddress, data));
  RTK_TRY(_WriteReg(kRegInstruction, 0x68));
  RTK_TRY(_WriteReg(kRegOpcode, opcode));
  RTK_TRY(_WriteReg(kRegInstruction, 0x69));
  RTK_TRY(_WaitStatus(kRegInstruction, kEngineBusy, false));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_AcquireFlashId(uint8_t (&id)[3]) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_AcquireFlashId";
  RTK_TRY(_ReadFlashInstruction(0x9F, id, 3));
  PrintMessage(kLogInfo, "Flash JEDEC Id: ManufacturerId=%02hhX, MemoryType=%02hhX, MemoryDensity=%02hhX", id[0], id[1],
               id[2]);
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_DisableFlashHardwareWriteProtection() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_DisableFlashHardwareWriteProtection";
  const HwWpSetting& wp = setting_.hwWp;
  uint8_t value = 0;
  RTK_TRY(_ReadScalerRegister(wp.HwWpGpio, value));
  RTK_TRY(_WriteScalerRegister(wp.HwWpGpio, static_cast<uint8_t>((value & wp.HwWpGpioReserved) | wp.HwWpGpioValue)));
  if ((wp.HwWpPin >> 8) != 0xFF) {
    RTK_TRY(_ReadScalerRegister(wp.HwWpPin, value));
    RTK_TRY(_WriteScalerRegister(wp.HwWpPin, static_cast<uint8_t>((value & wp.HwWpPinReserved) | wp.HwWpPinValue)));
  } else {
    const auto reg = static_cast<uint8_t>(wp.HwWpPin);
    RTK_TRY(_ReadReg(reg, value));
    RTK_TRY(_WriteReg(reg, static_cast<uint8_t>((value & wp.HwWpPinReserved) | wp.HwWpPinValue)));
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_SwitchFlashSoftwareWriteProtection(const uint8_t (&id)[3], bool on) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_SwitchFlashSoftwareWriteProtection";
  for (const ExtraFlashSwWpItem& item : setting_.extraSwWp) {
    if (std::memcmp(item.jedecId, id, sizeof(id)) != 0) continue;
    uint8_t status = 0;
    RTK_TRY(_ReadFlashInstruction(item.statusReadCommand, &status, 1));
    const auto next = static_cast<uint8_t>(on ? (status | item.protectValue) : (status & item.reservedMask));
    RTK_TRY(_WriteFlashInstruction(item.statusWriteCommand, next));
    break;
  }
  RTK_TRY(_WriteFlashInstruction(0x01, on ? 0xFF : 0x00));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::__EraseAndRead(uint32_t base, uint8_t opcode, uint32_t size, uint8_t& crc,
                                             const char* name) {
  const char* const kName = name;
  RTK_TRY(_WriteAddress(kRegAddress, base));
  RTK_TRY(_WriteReg(kRegInstruction, 0xB8));
  RTK_TRY(_WriteReg(kRegOpcode, opcode));
  RTK_TRY(_WriteReg(kRegInstruction, 0xB9));
  RTK_TRY(_WaitStatus(kRegInstruction, kEngineBusy, false));
  // The blank check: the CRC unit over the erased range.
  const ResultCode code = _ReadHwCrc(base, base + size - 1, crc);
  if (code != ZQ_NO_ERR) PrintMessage(kLogError, "%s ReadHwCRC failed!", name);
  return code;
}

ResultCode RealtekScalerCtrl::_EraseFlashSector(uint8_t bank, uint8_t sector) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_EraseFlashSector";
  if (sector >= 16) {
    LogFailure(kName, __LINE__, I2C_ERR_INVALID_PARAM);
    return I2C_ERR_INVALID_PARAM;
  }
  const uint32_t base = static_cast<uint32_t>(bank) * kBlockSize + static_cast<uint32_t>(sector) * kSectorSize;
  uint8_t crc = 0;
  if (const ResultCode code = __EraseAndRead(base, 0x20, kSectorSize, crc, kName)) return code;
  if (crc != kBlankSectorCrc) {
    PrintMessage(kLogError | kLogConsole, "%s check CRC failed!, uHwCrc=%#hhx", kName, crc);
    return I2C_ERR_CRC_CHECK;
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_EraseFlashBlock(uint8_t bank) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_EraseFlashBlock";
  uint8_t crc = 0;
  if (const ResultCode code = __EraseAndRead(static_cast<uint32_t>(bank) * kBlockSize, 0xD8, kBlockSize, crc, kName))
    return code;
  if (crc != kBlankBlockCrc) {
    PrintMessage(kLogError, "%s check CRC failed!", kName);
    return I2C_ERR_CRC_CHECK;
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_ReadHwCrc(uint32_t start, uint32_t end, uint8_t& crc) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_ReadHwCrc";
  RTK_TRY(_WriteAddress(kRegAddress, start));
  RTK_TRY(_WriteAddress(kRegCrcEnd, end));
  uint8_t control = 0;
  RTK_TRY(_ReadReg(kRegIspControl, control));
  RTK_TRY(_WriteReg(kRegIspControl, static_cast<uint8_t>(control | kCrcBusy)));
  RTK_TRY(_WaitStatus(kRegIspControl, kCrcBusy, false));
  RTK_TRY(_ReadReg(kRegCrcResult, crc));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_ReadFlashData(uint32_t address, uint8_t* buffer, uint16_t length) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_ReadFlashData";
  if (buffer == nullptr || length == 0) {
    LogFailure(kName, __LINE__, I2C_ERR_INVALID_PARAM);
    return I2C_ERR_INVALID_PARAM;
  }
  // The data port reads ahead: the byte before the first one wanted comes out first.
  RTK_TRY(_WriteAddress(kRegAddress, address - 1));
  RTK_TRY(_WriteReg(kRegReadOpcode, 0x03));
  uint8_t ahead = 0;
  RTK_TRY(_ReadReg(kRegDataPort, ahead));
  for (uint16_t i = 0; i < length; ++i) RTK_TRY(_ReadReg(kRegDataPort, buffer[i]));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_WriteFlashData(uint32_t address, const uint8_t* data, uint16_t length) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_WriteFlashData";
  PrintMessage(kLogTrace, "%s , %#x!", kName, address);
  if (data == nullptr || length == 0 || length > setting_.I2cWriteLength) {
    LogFailure(kName, __LINE__, I2C_ERR_INVALID_PARAM);
    return I2C_ERR_INVALID_PARAM;
  }
  if (IsBlank(data, length)) return ZQ_NO_ERR;
  RTK_TRY(_WriteReg(kRegProgramOpcode, 0x02));
  RTK_TRY(_WriteReg(kRegProgramLength, static_cast<uint8_t>(length - 1)));
  RTK_TRY(_WriteAddress(kRegAddress, address));
  RTK_TRY(_WaitStatus(kRegIspControl, kFifoReady, true));
  RTK_TRY(_I2cWrite(kRegDataPort, data, length, kRtkIspSlave));
  RTK_TRY(_WriteReg(kRegIspControl, 0xA0));
  RTK_TRY(_WaitStatus(kRegIspControl, kProgramBusy, false));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_WriteDataToFlash(uint32_t address, const uint8_t* data, uint32_t length) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_WriteDataToFlash";
  const uint32_t page = setting_.I2cWriteLength;
  if (page == 0 || page > kFlashLine) {
    LogFailure(kName, __LINE__, I2C_ERR_INVALID_PARAM);
    return I2C_ERR_INVALID_PARAM;
  }
  // A range that crosses a flash line starts with the piece up to the next page boundary, then
  // goes on in whole pages. A page length that does not divide 256 is also cut at each line,
  // so that no program wraps inside the flash's own page.
  uint32_t head = 0;
  if (address % page != 0 && ((address + length) ^ address) >= kFlashLine)
    head = std::min(page - address % page, length);
  uint32_t offset = 0;
  while (offset < length) {
    const uint32_t at = address + offset;
    uint32_t size = offset < head ? head - offset : std::min(page, length - offset);
    size = std::min(size, kFlashLine - at % kFlashLine);
    RTK_TRY(_WriteFlashData(at, data + offset, static_cast<uint16_t>(size)));
    offset += size;
  }
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_WriteUserFlag() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_WriteUserFlag";
  const uint8_t length = layout_.FwIndicatorLength;
  if (length == 0) return ZQ_NO_ERR;
  uint8_t bytes[8] = {};
  for (uint8_t i = 0; i < length && i < 8; ++i) {
    const unsigned shift = 8u * (length - 1u - i);
    bytes[i] = static_cast<uint8_t>(layout_.FwIndicatorValue >> shift);
  }
  RTK_TRY(_WriteDataToFlash(layout_.FwIndicatorAddress, bytes, length));
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_ResetMcu() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_ResetMcu";
  uint8_t control = 0;
  RTK_TRY(_ReadReg(kRegMcuControl, control));
  const ResultCode code = _WriteReg(kRegMcuControl, static_cast<uint8_t>(control | 0x02));
  // A restarting chip may not acknowledge the write; only a bank switch with keys needs it.
  if (code != ZQ_NO_ERR && setting_.CodeSign != 0 && setting_.NewDifferBank) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  ZqDeviceManager::GetInstance().ReleaseDevice();
  return ZQ_NO_ERR;
}

}  // namespace zqi

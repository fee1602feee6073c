// The bus steps of the scaler update: serial-debug and ISP mode, the write-protect GPIO, and the
// SPI commands the scaler's ISP port runs on its flash.
#include <windows.h>

#include <algorithm>
#include <string>

#include "device/hub_vendor_command.h"
#include "foundation/debug_print.h"
#include "scaler/mstar/mstar_scaler_ctrl.h"
#include "scaler/mstar/mstar_scaler_wire.h"

namespace zqi {

using namespace mstar;

namespace {

// The write-protect GPIO of a chip type: the bits set in its output register and the mask of
// its enable register.
struct WpRow {
  int32_t chipType;
  uint8_t bank;
  uint8_t outReg;
  uint8_t enableReg;
  uint8_t outBits;
  uint8_t enableMask;
};
constexpr WpRow kWpRows[] = {
    {MSTAR_CHIP_TSUM_V, 0x1B, 0x26, 0x28, 0x06, 0xF9},  {MSTAR_CHIP_TSUM_G, 0x04, 0x34, 0x36, 0x10, 0xEF},
    {MSTAR_CHIP_TSUM_U, 0x02, 0x00, 0x01, 0x21, 0xDE},  {MSTAR_CHIP_TSUM_CD, 0x02, 0x20, 0x22, 0x0A, 0xF6},
    {MSTAR_CHIP_TSUM_2, 0x02, 0x02, 0x03, 0x01, 0xFE},  {MSTAR_CHIP_TSUM_B, 0x1B, 0x26, 0x28, 0x01, 0xFE},
    {MSTAR_CHIP_TSUM_R2, 0x04, 0x26, 0x28, 0x01, 0xFE}, {MSTAR_CHIP_MST9U, 0x04, 0x26, 0x28, 0x01, 0xFE},
};

const WpRow* FindWpRow(int32_t chipType) {
  for (const WpRow& row : kWpRows) {
    if (row.chipType == chipType) return &row;
  }
  return nullptr;
}

constexpr uint32_t kTwiceDelayMs = 200;
constexpr uint32_t kRegisterSettleMs = 200;
constexpr uint32_t kKeyRepeatMs = 1;

// The 64-byte form of a page: the command and 59 bytes, three of 64, the last 5.
struct Piece {
  uint16_t selector;
  uint32_t offset;  // into the page
  uint32_t length;  // page bytes in the piece
};
constexpr Piece kPieces[] = {{0x10, 0, 59}, {0x20, 59, 64}, {0x30, 123, 64}, {0x40, 187, 64}, {0xD0, 251, 5}};

// A command with a 24-bit flash address, high byte first.
std::array<uint8_t, 5> AddressCommand(uint8_t opcode, uint32_t address) {
  return {kSpiStart, opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address)};
}

bool Busy(uint8_t status) { return (status & 0x81) != 0; }

}  // namespace

bool CMStarScalerCtrl::__PortWrite(uint16_t selector, const uint8_t* data, uint32_t length) {
  return !IsFailure(vendor_->WriteRelayPort(selector, data, length));
}

bool CMStarScalerCtrl::__PortRead(uint16_t selector, uint8_t* data, uint32_t length) {
  return !IsFailure(vendor_->ReadRelayPort(selector, data, length));
}

bool CMStarScalerCtrl::__Twice(uint16_t selector, const uint8_t* data, uint32_t length, const char* retry,
                               const char* error) {
  if (__PortWrite(selector, data, length)) return true;
  PrintMessage(kLogWarning, "%s", retry);
  Sleep(kTwiceDelayMs);
  if (__PortWrite(selector, data, length)) return true;
  PrintMessage(kLogError, "%s", error);
  return false;
}

bool CMStarScalerCtrl::__ReadReg(const uint8_t* address, uint32_t length, uint8_t& value, const char* addressError,
                                 const char* readError) {
  uint8_t request[8] = {kSpiStart};
  std::copy_n(address, length, request + 1);
  if (!__PortWrite(kRegisterPort, request, length + 1)) {
    PrintMessage(kLogError, "%s", addressError);
    return false;
  }
  if (!__PortRead(kRegisterPort, &value, 1)) {
    PrintMessage(kLogError, "%s", readError);
    return false;
  }
  return true;
}

bool CMStarScalerCtrl::__WriteReg(const uint8_t* address, uint32_t length, uint8_t value) {
  uint8_t request[8] = {kSpiStart};
  std::copy_n(address, length, request + 1);
  request[length + 1] = value;
  return __PortWrite(kDebugPort, request, length + 2);
}

bool CMStarScalerCtrl::__SendBusBytes(const uint8_t* bytes, size_t count, const char* channel) {
  for (size_t i = 0; i < count; ++i) {
    if (!__PortWrite(kDebugPort, bytes + i, 1)) {
      PrintMessage(kLogError, "[Scaler] Unable to send I2C Bus Ctrl %s#%02hhX\n", channel, bytes[i]);
      return false;
    }
  }
  return true;
}

bool CMStarScalerCtrl::_EnterIspMode() {
  scalerState_ = __QueryMTKScalerState();
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool again = false;
    if (__EnterIspModeOnce(again)) return true;
    if (!again) return false;
  }
  return false;
}

bool CMStarScalerCtrl::__EnterIspModeOnce(bool& again) {
  again = false;
  // The key goes twice; the first may meet a port that is still asleep.
  __PortWrite(kDebugPort, keys_.serialDebug.data(), keys_.serialDebug.size());
  Sleep(kKeyRepeatMs);
  if (!__PortWrite(kDebugPort, keys_.serialDebug.data(), keys_.serialDebug.size())) {
    PrintMessage(kLogError, "[Scaler] Unable to enter Serial Debug mode\n");
    return false;
  }
  PrintMessage(kLogTrace, "Enter Serial Debug Mode Done.");

  if (!__PortWrite(kDebugPort, kSingleStep1, sizeof(kSingleStep1))) {
    PrintMessage(kLogError, "[Scaler] Unable to enter Single Step mode 1\n");
    return false;
  }
  PrintMessage(kLogTrace, "[Scaler] Enter Single Step Mode 1 Done.");
  if (!__PortWrite(kDebugPort, kSingleStep2, sizeof(kSingleStep2))) {
    PrintMessage(kLogError, "[Scaler] Unable to enter Single Step mode 2\n");
    return false;
  }
  PrintMessage(kLogTrace, "[Scaler] Enter Single Step Mode 2 Done.");

  if (chipType_ == MSTAR_CHIP_MST9U || chipType_ == MSTAR_CHIP_TSUM_G) {
    if (!__SendBusBytes(kBusCh0, sizeof(kBusCh0), "CH0 ")) return false;
    PrintMessage(kLogTrace, "[Scaler] Send I2C Bus Ctrl Switch to CH0 Done.");
  }
  if (!__PortWrite(kDebugPort, kEnterDebug, sizeof(kEnterDebug))) {
    PrintMessage(kLogError, "[Scaler] Unable to enter Debug mode\n");
    return false;
  }
  PrintMessage(kLogTrace, "[Scaler] Enter Debug Mode Done.");
  if (chipType_ == MSTAR_CHIP_TSUM_R2) {
    if (!__SendBusBytes(kBusCh3, sizeof(kBusCh3), "CH3 ")) return false;
    PrintMessage(kLogTrace, "[Scaler] Send IIC Bus Ctrl Switch to CH3 Done.");
  }
  if (!_SendIicBusCtrl()) return false;
  if (writeBack_ && (!_ReadRegisterAndWriteBack(0x06) || !_ReadRegisterAndWriteBack(0x07))) return false;
  if (!DoDisableWP()) {
    _ExitIspMode();
    again = true;
    return false;
  }

  if (chipType_ == MSTAR_CHIP_MST9U) {
    if (!__PortWrite(kDebugPort, kExitSerialDebug, sizeof(kExitSerialDebug))) {
      PrintMessage(kLogError, "[Scaler] Unable to exit Serial Debug mode\n");
      return false;
    }
    PrintMessage(kLogTrace, "[Scaler] Exit Serial Debug Mode Done.");
    if (!__PortWrite(kDebugPort, kEnterDebug, sizeof(kEnterDebug))) {
      PrintMessage(kLogError, "[Scaler] Unable to enter Debug mode\n");
      return false;
    }
    PrintMessage(kLogTrace, "[Scaler] Enter Debug Mode Done.");
    if (!__SendBusBytes(kBusCh4, sizeof(kBusCh4), "CH4 ")) return false;
    PrintMessage(kLogTrace, "[Scaler] Send IIC Bus Ctrl Switch to CH4 Done.");
    if (!_SendIicBusCtrl()) return false;
    if (!__PauseR2Cpu()) {
      _ExitIspMode();
      again = true;
      return false;
    }
  }

  __PortWrite(kIspPort, keys_.isp.data(), keys_.isp.size());
  Sleep(kKeyRepeatMs);
  if (!__PortWrite(kIspPort, keys_.isp.data(), keys_.isp.size())) {
    PrintMessage(kLogError, "[Scaler] Unable to send Enter ISP Mode\n");
    return false;
  }
  PrintMessage(kLogTrace, "[Scaler] Enter ISP Mode Done.");
  return true;
}

bool CMStarScalerCtrl::_ExitIspMode() {
  if (__PortWrite(kDebugPort, kExitSingleStep, sizeof(kExitSingleStep)))
    PrintMessage(kLogTrace, "[Scaler] Exit Single Step Mode Done.");
  else
    PrintMessage(kLogError, "[Scaler] Unable to exit Single Step mode\n");
  if (__PortWrite(kDebugPort, kExitSerialDebug, sizeof(kExitSerialDebug)))
    PrintMessage(kLogTrace, "[Scaler] Exit Serial Debug Mode Done.");
  else
    PrintMessage(kLogError, "[Scaler] Unable to exit Serial Debug mode\n");
  if (__PortWrite(kIspPort, kExitIsp, sizeof(kExitIsp)))
    PrintMessage(kLogTrace, "[Scaler] Exit ISP Mode Done.");
  else
    PrintMessage(kLogError, "[Scaler] Unable to send Exit ISP Mode!\n");
  return true;
}

bool CMStarScalerCtrl::_SendIicBusCtrl() {
  if (!__SendBusBytes(kBusCommon, sizeof(kBusCommon), "")) return false;
  PrintMessage(kLogTrace, "[Scaler] Send IIC Bus Ctrl Done.");
  return true;
}

// The messages of one register rewrite: both reads, the write and the check.
struct MStarRegisterTexts {
  const char* addressError;
  const char* readError;
  const char* readTrace;  // each of these takes the value
  const char* writeError;
  const char* writeTrace;
  const char* verifyError;  // takes the expected and the read value
  const char* verifyTrace;
  const char* doneTrace;
};

bool CMStarScalerCtrl::__RewriteRegister(const uint8_t* address, uint32_t length, uint8_t keep, uint8_t set,
                                         const MStarRegisterTexts& texts) {
  uint8_t value = 0;
  if (!__ReadReg(address, length, value, texts.addressError, texts.readError)) return false;
  PrintMessage(kLogTrace, texts.readTrace, value);
  const auto written = static_cast<uint8_t>((value & keep) | set);
  if (!__WriteReg(address, length, written)) {
    PrintMessage(kLogError, "%s", texts.writeError);
    return false;
  }
  PrintMessage(kLogTrace, texts.writeTrace, written);
  Sleep(kRegisterSettleMs);
  if (!__ReadReg(address, length, value, texts.addressError, texts.readError)) return false;
  if (value != written) {
    PrintMessage(kLogError, texts.verifyError, written, value);
    return false;
  }
  PrintMessage(kLogTrace, texts.verifyTrace, value);
  PrintMessage(kLogTrace, "%s", texts.doneTrace);
  return true;
}

bool CMStarScalerCtrl::_ReadRegisterAndWriteBack(uint8_t bank) {
  static constexpr MStarRegisterTexts kTexts = {
      "[Scaler] Unable to Read register\n",    "[Scaler] Unable to Read Reg Value\n",
      "[Scaler] Read Reg Value: %#hhx.",       "[Scaler] Unable to Write Reg Value\n",
      "[Scaler] Write Reg Value: %#hhx.",      "[Scaler] Verify Reg Value Fail. Expect: %#hhx, get: %#hhx\n",
      "[Scaler] Verify Reg OK. Value: %#hhx.", "[Scaler] _ReadRegisterAndWriteBack Done.",
  };
  const uint8_t address[] = {bank, 0xA8};
  // Bit 1 locks the ISP path.
  return __RewriteRegister(address, sizeof(address), 0xFD, 0x00, kTexts);
}

bool CMStarScalerCtrl::__PauseR2Cpu() {
  static constexpr MStarRegisterTexts kTexts = {
      "[Scaler] Unable to PauseR2CPU for Read\n",
      "[Scaler] Unable to Read Reg 0x100FD7 Value\n",
      "[Scaler] Read Reg 0x100FD7 Value: %#hhx.",
      "[Scaler] Unable to Write Reg 0x100FD7 Value\n",
      "[Scaler] Write Reg 0x100FD7 Value: %#hhx.",
      "[Scaler] Verify Reg 0x100FD7 Value Fail. Expect: %#hhx, get: %#hhx\n",
      "[Scaler] Verify Reg 0x100FD7 OK. Value: %#hhx.",
      "[Scaler] Pause R2 CPU Done.",
  };
  // Bit 7 holds the CPU.
  return __RewriteRegister(kR2Register, sizeof(kR2Register), 0xFF, 0x80, kTexts);
}

bool CMStarScalerCtrl::DoDisableWP() {
  PrintMessage(kLogTrace, "[Scaler] DoDisableWP isSupportJWModel.");
  const WpRow* row = FindWpRow(chipType_);
  if (!row) {
    PrintMessage(kLogError, "[Scaler] Not specify CPU Type\n");
    return false;
  }
  static constexpr const char* kOutAddressError = "[Scaler] Unable to disable Write Protect [Out]\n";
  static constexpr const char* kOutReadError = "[Scaler] Unable to Read GPIO_Out Reg. Value\n";
  static constexpr const char* kEnableAddressError = "[Scaler] Unable to disable Write Protect [Enable]\n";
  static constexpr const char* kEnableReadError = "[Scaler] Unable to Read GPIO_Enable Reg. Value\n";
  const uint8_t outAddress[] = {row->bank, row->outReg};
  const uint8_t enableAddress[] = {row->bank, row->enableReg};

  uint8_t out = 0;
  if (!__ReadReg(outAddress, sizeof(outAddress), out, kOutAddressError, kOutReadError)) return false;
  PrintMessage(kLogTrace, "[Scaler] Read GPIO_Out Reg. 0x%02hhX%02hhX Value: %#hhx.", row->bank, row->outReg, out);
  const uint8_t outWritten = out | row->outBits;
  if (!__WriteReg(outAddress, sizeof(outAddress), outWritten)) {
    PrintMessage(kLogError, "[Scaler] Unable to Write GPIO_Out Reg Value\n");
    return false;
  }
  PrintMessage(kLogTrace, "[Scaler] Write GPIO_Out Reg Value: %#hhx.", outWritten);

  uint8_t enable = 0;
  if (!__ReadReg(enableAddress, sizeof(enableAddress), enable, kEnableAddressError, kEnableReadError)) return false;
  PrintMessage(kLogTrace, "[Scaler] Read GPIO_Enable Reg. 0x%02hhX%02hhX Value: %#hhx.", row->bank, row->enableReg,
               enable);
  const uint8_t enableWritten = enable & row->enableMask;
  if (!__WriteReg(enableAddress, sizeof(enableAddress), enableWritten)) {
    PrintMessage(kLogError, "[Scaler] Unable to Write GPIO_Enable Reg. Value\n");
    return false;
  }
  PrintMessage(kLogTrace, "[Scaler] Write GPIO_Enable Reg. Value: %#hhx.", enableWritten);
  PrintMessage(kLogTrace, "[Scaler] Disable Write Prortect Done.");

  if (!__ReadReg(outAddress, sizeof(outAddress), out, kOutAddressError, kOutReadError)) return false;
  if (out != outWritten) {
    PrintMessage(kLogError, "[Scaler] Verify GPIO_Out Reg Value Fail. Expect: %#hhx, get: %#hhx\n", outWritten, out);
    return false;
  }
  PrintMessage(kLogTrace, "[Scaler] Verify GPIO_Out Reg OK. Value: %#hhx.", out);
  if (!__ReadReg(enableAddress, sizeof(enableAddress), enable, kEnableAddressError, kEnableReadError)) return false;
  if (enable != enableWritten) {
    PrintMessage(kLogError, "[Scaler] Verify GPIO_Enable Reg Value Fail. Expect: %#hhx, get: %#hhx\n", enableWritten,
                 enable);
    return false;
  }
  PrintMessage(kLogTrace, "[Scaler] Verify GPIO_Enable Reg OK. Value: %#hhx.", enable);
  return true;
}

bool CMStarScalerCtrl::_WriteEnable() {
  if (!__Twice(kIspPort, kWriteEnable, sizeof(kWriteEnable), "[Scaler] Unable to send Enable Write Retry",
               "[Scaler] Unable to send Enable Write!"))
    return false;
  if (!__Twice(kIspPort, kSpiEnd, sizeof(kSpiEnd), "[Scaler] Unable End Command(Enable Write) Retry",
               "[Scaler] Unable to End Command (Enable Write)!"))
    return false;
  PrintMessage(kLogTrace, "[Scaler] Write Enable Done.");
  return true;
}

bool CMStarScalerCtrl::_WriteStatus() {
  if (!__PortWrite(kIspPort, kWriteStatus, sizeof(kWriteStatus))) {
    PrintMessage(kLogError, "[Scaler] Unable to Send Write Status!\n");
    return false;
  }
  if (!__PortWrite(kIspPort, kSpiEnd, sizeof(kSpiEnd))) {
    PrintMessage(kLogError, "[Scaler] Unable to End Command (Write Status)!\n");
    return false;
  }
  return true;
}

bool CMStarScalerCtrl::_WaitFlashReady(int32_t polls, uint32_t delayMs) {
  for (;;) {
    uint8_t status = 0;
    if (!__PortRead(kStatusRead, &status, 1)) {
      PrintMessage(kLogError, "[Scaler] Unable to Send Read Status\n");
      return false;
    }
    if (!Busy(status)) return true;
    if (polls <= 0) {
      PrintMessage(kLogError, "[Scaler] wait for flash ready status (Time-out)!\n");
      return false;
    }
    --polls;
    Sleep(delayMs);
  }
}

bool CMStarScalerCtrl::_SendSectorErase(uint32_t address) {
  PrintMessage(kLogTrace, "[Scaler] Perform Sector Erase...");
  if (!_WriteEnable() || !_WriteStatus() || !_WaitFlashReady(500, 10) || !_WriteEnable()) return false;
  const auto erase = AddressCommand(0x20, address);
  if (!__Twice(kIspPort, erase.data(), erase.size(), "[Scaler] Send Sector Erase Retry\n",
               "[Scaler] Unable to Send Sector Erase\n"))
    return false;
  if (!__Twice(kIspPort, kSpiEnd, sizeof(kSpiEnd), "[Scaler] Unable End Command(Sectore Erase) Retry\n",
               "[Scaler] Unable End Command(Sectore Erase)!\n"))
    return false;
  return _WaitFlashReady(500, 10);
}

bool CMStarScalerCtrl::_EraseSector() {
  if (!_SendSectorErase(kFlagSectorAddress)) {
    PrintMessage(kLogError, "[Scaler] Sector %d Erase Fail\n", static_cast<int>(kFlagSector));
    return false;
  }
  ReportProgress(1, 1, "\r[Scaler] Erase flash sector", kStageErase);
  return true;
}

bool CMStarScalerCtrl::_ReadFlashPage(uint8_t* buffer, uint32_t length, uint32_t chunk, uint32_t address) {
  PrintMessage(kLogTrace, "[Scaler] Perform Read Flash Page...%s", std::to_string(address / kSectorSize).c_str());
  const auto read = AddressCommand(0x03, address);
  if (!__Twice(kIspPort, read.data(), read.size(), "[Scaler] Unable to Setup Read Flash Address Retry",
               "[Scaler] Unable to Setup Read Flash Address"))
    return false;
  if (!__Twice(kIspPort, kSpiData, sizeof(kSpiData), "[Scaler] Unable to Setup Read Comand Retry",
               "[Scaler] Unable to Setup Read Comand"))
    return false;
  bool readOk = true;
  for (uint32_t offset = 0; offset < length; offset += chunk) {
    if (!__PortRead(kIspPort, buffer + offset, std::min(chunk, length - offset))) {
      PrintMessage(kLogError, "[Scaler] Unable to Read Flash Data\n");
      readOk = false;
      break;
    }
  }
  // The command is ended even after a failed read: the port must not stay in data mode.
  if (!__Twice(kIspPort, kSpiEnd, sizeof(kSpiEnd), "[Scaler] Unable to Data End Command (Read Flash Data) Retry!",
               "[Scaler] Unable to Data End Command (Read Flash Data)!"))
    return false;
  return readOk;
}

bool CMStarScalerCtrl::_WriteFlashPage(const uint8_t* data, uint32_t chunk, uint32_t address) {
  PrintMessage(kLogTrace, "[Scaler] Perform Write Flash Page...%s", std::to_string(address / kSectorSize).c_str());
  for (uint32_t page = 0; page < kSectorSize / kPageSize; ++page) {
    const uint32_t pageAddress = address + page * kPageSize;
    const uint8_t* bytes = data + page * kPageSize;
    if (chunk >= kPageSize) {
      const auto a2 = static_cast<uint16_t>((pageAddress >> 16) & 0xFF);
      const auto a1 = static_cast<uint16_t>((pageAddress >> 8) & 0xFF);
      const auto a0 = static_cast<uint16_t>(pageAddress & 0xFF);
      const ResultCode code =
          vendor_->SendVendorRequest(kVendorOut, kRelayWrite, static_cast<uint16_t>((a2 << 8) | 4),
                                     static_cast<uint16_t>((a0 << 8) | a1), const_cast<uint8_t*>(bytes), kPageSize);
      if (IsFailure(code)) {
        PrintMessage(kLogError, "[Scaler] Unable to Write Flash Data at %#x\n", pageAddress);
        return false;
      }
    } else {
      const auto command = AddressCommand(0x02, pageAddress);
      for (int n = 0; n < 5; ++n) {
        const Piece& piece = kPieces[n];
        uint8_t buffer[64];
        uint32_t length = 0;
        if (n == 0) {
          length = static_cast<uint32_t>(command.size());
          std::copy(command.begin(), command.end(), buffer);
        }
        std::copy_n(bytes + piece.offset, piece.length, buffer + length);
        length += piece.length;
        if (__PortWrite(piece.selector, buffer, length)) continue;
        PrintMessage(kLogWarning, "[Scaler] Unable to Write Flash Data - %d Retry", n + 1);
        Sleep(kTwiceDelayMs);
        if (__PortWrite(piece.selector, buffer, length)) continue;
        PrintMessage(kLogError, "[Scaler] Unable to Write Flash Data at %#x - %d\n", pageAddress, n + 1);
        return false;
      }
    }
    if (!hubPacedWrite_ && !_WaitFlashReady(40, 20)) return false;
  }
  if (hubPacedWrite_) {
    uint8_t status = 0;
    if (!__PortRead(kStatusRead, &status, 1)) {
      PrintMessage(kLogError, "[Scaler] Unable to Send Read Status\n");
      return false;
    }
    if (Busy(status)) {
      PrintMessage(kLogError, "[Scaler] wait for flash ready status (Time-out)!\n");
      return false;
    }
  }
  return true;
}

}  // namespace zqi

// The scaler's command channel and what is built on it: registers, RAM custom commands, SPI
// commands, page reads and checksums, the ISP entry with the flash search, write protection
// and the gateway programmer.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "device/hub_vendor_command.h"
#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "scaler/novatek/novatek_scaler_ctrl.h"

namespace zqi {
namespace {

constexpr uint8_t kCommandOut = 0x79;
constexpr uint8_t kAnswerIn = 0x80;
constexpr uint8_t kIspMode = 0x78;
constexpr uint16_t kRawWrite = 0x0110;
constexpr uint16_t kBusyAnswer = 0x0F;
constexpr uint16_t kMcuId = 0xA500;
constexpr int kEnterAttempts = 10;

constexpr uint8_t kStatusDone = 0x55;
constexpr uint8_t SpiFlashBusy = 0x01;  // WIP of status register 1
constexpr int kStatusWritePolls = 50;   // 10 ms each
constexpr uint8_t kStatusFailed = 0x05;

void Pause(uint32_t ms) {
  if (ms > 0) Sleep(ms);
}

uint8_t Hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v); }

}  // namespace

ResultCode NovaTekScalerCtrl::BindDevice(DevicePtr device) { return vendor_->SetDevice(std::move(device)); }

ResultCode NovaTekScalerCtrl::__RawWrite(const uint8_t* bytes, uint32_t length) {
  return vendor_->SendVendorRequest(kVendorOut, kCommandOut, kRawWrite, 0, const_cast<uint8_t*>(bytes), length);
}

ResultCode NovaTekScalerCtrl::__Command(uint16_t outValue, uint16_t outIndex, const uint8_t* data, uint32_t length,
                                        uint16_t inValue, uint8_t* answer, uint32_t answerLength, uint8_t ack,
                                        const char* name, uint32_t waitMs) {
  ResultCode code =
      vendor_->SendVendorRequest(kVendorOut, kCommandOut, outValue, outIndex, const_cast<uint8_t*>(data), length);
  if (code == ZQ_NO_ERR) {
    Pause(waitMs);
    code = vendor_->SendVendorRequest(kVendorIn, kAnswerIn, inValue, 0, answer, answerLength);
  }
  if (code == ZQ_NO_ERR && answer[0] != ack) code = ISP_ERR_CHECKSUM;
  if (code != ZQ_NO_ERR) LogFailure(name, __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__SetExtend(uint8_t ext) {
  uint8_t answer[1] = {};
  return __Command(0x0F0B, 0x0200, &ext, 1, 0x0D, answer, 1, 0xF0, "zqi::NovaTekScalerCtrl::__SetExtend");
}

ResultCode NovaTekScalerCtrl::__GetPage(uint32_t address, uint8_t* buffer) {
  for (uint32_t k = 0; k < kPageSize / 32; ++k) {
    const uint32_t at = address + 32 * k;
    const uint8_t out[3] = {static_cast<uint8_t>(at >> 16), Hi(at), Lo(at)};
    uint8_t answer[33] = {};
    const ResultCode code =
        __Command(0x4A05, 0x0400, out, 3, 7, answer, 33, 0xB5, "zqi::NovaTekScalerCtrl::__GetPage", 10);
    if (code != ZQ_NO_ERR) return code;
    std::memcpy(buffer + 32 * k, answer + 1, 32);
  }
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__SetReg(uint8_t hi, uint8_t lo, uint8_t value) {
  const uint8_t out[3] = {hi, lo, value};
  uint8_t answer[1] = {};
  return __Command(0x7806, 0x0400, out, 3, 8, answer, 1, 0x87, "zqi::NovaTekScalerCtrl::__SetReg");
}

ResultCode NovaTekScalerCtrl::__GetReg(uint8_t hi, uint8_t lo, uint8_t& value) {
  const uint8_t out[2] = {hi, lo};
  uint8_t answer[2] = {};
  const ResultCode code = __Command(0x8707, 0x0300, out, 2, 9, answer, 2, 0x78, "zqi::NovaTekScalerCtrl::__GetReg");
  if (code == ZQ_NO_ERR) value = answer[1];
  return code;
}

ResultCode NovaTekScalerCtrl::__SendSpiCommand(const uint8_t* bytes, uint32_t n, uint32_t r) {
  if (!bytes || n > 7) {
    LogFailure("zqi::NovaTekScalerCtrl::__SendSpiCommand", __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  uint8_t out[9] = {0x53};
  std::memcpy(out + 1, bytes, n);
  out[8] = static_cast<uint8_t>(n | (r << 4));
  uint8_t answer[1] = {};
  return __Command(0x0010, 0, out, 9, 0x10, answer, 1, 0xAC, "zqi::NovaTekScalerCtrl::__SendSpiCommand", 2);
}

ResultCode NovaTekScalerCtrl::__RunNewSPICmd() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__RunNewSPICmd";
  uint8_t run = 0x25;
  ResultCode code = vendor_->SendVendorRequest(kVendorOut, kCommandOut, 0x0010, 0, &run, 1);
  uint8_t answer[1] = {};
  if (code == ZQ_NO_ERR) {
    Pause(10);
    code = vendor_->SendVendorRequest(kVendorIn, kAnswerIn, 0x10, 0, answer, 1);
  }
  if (code == ZQ_NO_ERR) {
    Pause(20);
    if (answer[0] != 0xDA) code = ISP_ERR_CHECKSUM;
  }
  if (code != ZQ_NO_ERR) LogFailure(kName, __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__GetPageChecksum(uint32_t page, uint16_t& checksum) {
  // Pages count within the extended-address window.
  const uint8_t out[3] = {static_cast<uint8_t>(page >> 7), static_cast<uint8_t>((page & 0x7F) << 1), 0};
  uint8_t answer[3] = {};
  const ResultCode code = __Command(0x3608, static_cast<uint16_t>(0x0400 | (page & 0xFF)), out, 3, 10, answer, 3, 0xC9,
                                    "zqi::NovaTekScalerCtrl::__GetPageChecksum", 5);
  if (code == ZQ_NO_ERR) checksum = static_cast<uint16_t>(answer[1] << 8 | answer[2]);
  return code;
}

ResultCode NovaTekScalerCtrl::__SetMultiFun() {
  const ResultCode code = vendor_->SendVendorRequest(kVendorOut, kCommandOut, 0x990A,
                                                     flashPart_.multiFunction ? 0x0202 : 0x0200, nullptr, 0);
  if (code != ZQ_NO_ERR) LogFailure("zqi::NovaTekScalerCtrl::__SetMultiFun", __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__ReadSR(uint8_t opcode, uint8_t& value) {
  ResultCode code = __SendSpiCommand(&opcode, 1, 1);
  if (code == ZQ_NO_ERR) {
    Pause(10);
    code = __GetReg(0xF8, 0x80, value);
  }
  if (code != ZQ_NO_ERR) LogFailure("zqi::NovaTekScalerCtrl::__ReadSR", __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__SendCustomCommand(const uint8_t (&header)[2], const uint8_t* data, uint32_t dataLength,
                                                  uint8_t* out, uint32_t outLength) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__SendCustomCommand";
  const uint32_t b = commandBuffer_;
  const uint8_t descriptor[7][2] = {{0xC0, 0x13},
                                    {0xC1, Hi(b)},
                                    {0xC2, Lo(b)},
                                    {0xC3, Hi(b)},
                                    {0xC4, Lo(b + 2)},
                                    {0xC5, Hi(b)},
                                    {0xC6, Lo(b + 2 + dataLength)}};
  ResultCode code = ZQ_NO_ERR;
  for (const auto& [reg, value] : descriptor) {
    if ((code = __SetReg(0xF0, reg, value)) != ZQ_NO_ERR) break;
  }
  uint32_t at = b;
  for (uint32_t i = 0; code == ZQ_NO_ERR && i < 2 + dataLength; ++i, ++at)
    code = __SetReg(Hi(at), Lo(at), i < 2 ? header[i] : data[i - 2]);
  if (code == ZQ_NO_ERR) code = __RunNewSPICmd();
  for (uint32_t i = 0; code == ZQ_NO_ERR && out && i < outLength; ++i, ++at) code = __GetReg(Hi(at), Lo(at), out[i]);
  if (code != ZQ_NO_ERR) LogFailure(kName, __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__SetLeon2SWRst(uint8_t value) {
  const uint8_t bank[] = {0xB0, 0xFF, 0x3D};
  const uint8_t hold[] = {0xB0, 0x80, 0x08, 0x00, value, 0x9F, 0x00, 0x10, 0x00, 0x00};
  const uint8_t go[] = {0xB0, 0x8C, 0x80};
  ResultCode code = __RawWrite(bank, sizeof(bank));
  if (code == ZQ_NO_ERR) code = __RawWrite(hold, sizeof(hold));
  if (code == ZQ_NO_ERR) code = __RawWrite(go, sizeof(go));
  if (code != ZQ_NO_ERR) LogFailure("zqi::NovaTekScalerCtrl::__SetLeon2SWRst", __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__BlockProtect(bool on) {
  const uint8_t m = flashPart_.id[0];
  const uint8_t s1 = status1_;
  uint8_t status[3] = {0x01, 0, status2_};
  uint32_t n = 2;
  if (flashPart_.pages == 0x10000) {
    if (m == 0xC2)
      status[1] = on ? (s1 & 0xC3) | 0xF4 : (s1 & 0x43) | 0x40;
    else
      status[1] = on ? (s1 & 0xC3) | 0xB4 : s1 & 0x43;
    if (m == 0xC8) {
      status[2] = 0x02;
      n = 3;
    } else if (m == 0xEF) {
      status[2] = status2_ | 0x02;
      n = 3;
    }
  } else if (m == 0xC2) {
    status[1] = on ? (s1 & 0xC3) | 0xB4 : s1 & 0x43;
  } else {
    status[1] = on ? (s1 & 0xE3) | 0x9C : s1 & 0x63;
  }
  const uint8_t writeEnable = 0x06;
  ResultCode code = __SendSpiCommand(&writeEnable, 1, 0);
  if (code == ZQ_NO_ERR) code = __SendSpiCommand(status, n, 0);
  // The flash ignores what comes while it writes its status register (10 ms or more): the tag
  // reads that follow the entry would see the idle bus and pick the wrong area.
  uint8_t busy = SpiFlashBusy;
  for (int poll = 0; code == ZQ_NO_ERR && (busy & SpiFlashBusy) && poll < kStatusWritePolls; ++poll)
    code = __ReadSR(0x05, busy);
  if (code == ZQ_NO_ERR && (busy & SpiFlashBusy)) code = I2C_ERR_QUERY_TIMEOUT;
  if (code != ZQ_NO_ERR) LogFailure("zqi::NovaTekScalerCtrl::__BlockProtect", __LINE__, code);
  return code;
}

ResultCode NovaTekScalerCtrl::__EnterISPMode() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__EnterISPMode";
  for (int attempt = 0; attempt < kEnterAttempts; ++attempt) {
    ResultCode code = vendor_->SendVendorRequest(kVendorOut, kIspMode, 1, 0, nullptr, 0);
    uint8_t id[2] = {};
    if (code == ZQ_NO_ERR) {
      Pause(5);
      code = vendor_->SendVendorRequest(kVendorIn, kAnswerIn, 2, 0, id, 2);
    }
    if (code != ZQ_NO_ERR) {
      LogFailure(kName, __LINE__, code);
      continue;
    }
    const uint32_t mcuId = static_cast<uint32_t>(id[0] << 8 | id[1]);
    DebugPrint(kLogInfo, "%s MCUID=%#x.\n", kName, mcuId);
    if (mcuId == kMcuId) return ZQ_NO_ERR;
  }
  DebugPrint(kLogError, "%s() ln:%d failed.\n", kName, __LINE__);
  return ZQ_ERR_SCALER_UPDATE;
}

ResultCode NovaTekScalerCtrl::__SendSpecialCommand() {
  const uint16_t writes[][2] = {{0xF1DF, 0x80},
                                {0xF1A8, 0x02},
                                {0xF068, 0x9F},
                                {0xF067, 0x20},
                                {0xF0E5, 0x40},
                                {0xF0E5, 0x00},
                                {0xF0E6, 0x04},
                                {0xF04E, 0x00},
                                {unlock2_.first, unlock2_.value},
                                {unlock2_.second, unlock2_.value},
                                {0xD906, 0x04},
                                {0xD905, 0x03},
                                {0xD904, 0xFE},
                                {0xD90B, 0x84},
                                {0xD90C, 0x30},
                                {0xF04C, 0x60},
                                {0xD929, 0x06}};
  for (const auto& [reg, value] : writes) {
    const ResultCode code = __SetReg(Hi(reg), Lo(reg), static_cast<uint8_t>(value));
    if (code != ZQ_NO_ERR) {
      LogFailure("zqi::NovaTekScalerCtrl::__SendSpecialCommand", __LINE__, code);
      return code;
    }
  }
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__GetFlashID() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__GetFlashID";
  const uint8_t header[2] = {0x01, 0x03};
  const uint8_t readId = 0x9F;
  uint8_t read[3] = {};
  const ResultCode code = __SendCustomCommand(header, &readId, 1, read, 3);
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  const NovatekFlashPart* part = FindNovatekFlashPart(read);
  if (!part) {
    DebugPrint(kLogError, "%s() ln:%d SearchFlashID (%#hhx%#hhx%#hhx) fail!\n", kName, __LINE__, read[0], read[1],
               read[2]);
    return SCALER_ERR_GET_INFO;
  }
  flashPart_ = *part;
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__SetRegBits(uint16_t reg, uint8_t set, uint8_t clear) {
  uint8_t value = 0;
  ResultCode code = __GetReg(Hi(reg), Lo(reg), value);
  if (code == ZQ_NO_ERR) code = __SetReg(Hi(reg), Lo(reg), static_cast<uint8_t>((value & ~clear) | set));
  return code;
}

ResultCode NovaTekScalerCtrl::__WpEnable() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__WpEnable";
  ResultCode code = __ReadSR(0x05, status1_);
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  uint8_t opcode = 0;
  switch (flashPart_.id[0]) {
    case 0xEF:
    case 0xC8:
      opcode = 0x35;
      break;
    case 0xC2:
      opcode = 0x15;
      break;
    case 0x1C:
      opcode = 0x09;
      break;
    default:
      break;
  }
  if (opcode && (code = __ReadSR(opcode, status2_)) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  if ((code = __SetRegBits(0xF134, 0x40, 0)) != ZQ_NO_ERR || (code = __SetRegBits(0xF11D, 0, 0x40)) != ZQ_NO_ERR ||
      (code = __SetRegBits(0xF11C, 0x40, 0)) != ZQ_NO_ERR || (code = __BlockProtect(false)) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__EnterIsp() {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__EnterIsp";
  ResultCode code = __EnterISPMode();
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  if ((code = __SetReg(Hi(unlock1_.first), Lo(unlock1_.first), unlock1_.value)) != ZQ_NO_ERR ||
      (code = __SetReg(Hi(unlock1_.second), Lo(unlock1_.second), unlock1_.value)) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  uint8_t variant = 0;
  if ((code = __GetReg(0xF0, 0x49, variant)) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  if ((variant & 0x0F) > 7) {
    LogFailure(kName, __LINE__, SCALER_ERR_CHECK_OFFSET);
    return SCALER_ERR_CHECK_OFFSET;
  }
  if ((code = __SetReg(0xF0, 0x55, variant & 0x0F)) != ZQ_NO_ERR || (code = __SetLeon2SWRst(2)) != ZQ_NO_ERR ||
      (code = __SetLeon2SWRst(0x12)) != ZQ_NO_ERR || (code = __SendSpecialCommand()) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  Pause(50);
  commandBuffer_ = 0xA700;
  if ((code = __GetFlashID()) != ZQ_NO_ERR || (code = __SetReg(0xF0, 0x67, flashPart_.sectorEraseOp)) != ZQ_NO_ERR ||
      (code = __SetMultiFun()) != ZQ_NO_ERR || (code = __WpEnable()) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__BulkProgram(uint32_t start, const uint8_t* pages, uint32_t pageCount, bool firmwareMode,
                                            uint32_t stage) {
  static constexpr const char* kName = "zqi::NovaTekScalerCtrl::__BulkProgram";
  const uint32_t blocks = (pageCount + kTagPages - 1) / kTagPages;
  // The whole budget of the erase: the low byte alone gave a slow part 2 polls.
  const uint32_t polls = (flashPart_.sectorEraseMs + 96u) / 2;
  const uint32_t attempts = static_cast<uint32_t>(std::max(maxRetryTimes_, 0)) + 1;
  uint32_t ext = start >> 24;  // the caller set it for the start
  static const uint8_t kZeros[32] = {};
  static const uint8_t kProgram[] = {0x6E, 0x07, 0xB5, 0xF0, 0x0F, 0x6E, 0x91, 0x13, 0xEC, 0x23};
  static const uint8_t kBankF2[] = {0xB0, 0xFF, 0xF2};
  static const uint8_t kBankF3[] = {0xB0, 0xFF, 0xF3};
  static const uint8_t kGate[] = {0xB0, 0xE2, 0x87};
  static const uint8_t kBankD0[] = {0xB0, 0xFF, 0xD0};
  static const uint8_t kBusy[] = {0xB0, 0x05};

  for (uint32_t b = 0; b < blocks; ++b) {
    if (firmwareMode && b < 8 && (!writeBootSectors_ || b >= 6)) continue;
    const uint32_t address = start + kBlockSize * b;
    ResultCode code = ZQ_NO_ERR;
    if ((address >> 24) != ext) {
      ext = address >> 24;
      if ((code = __SetExtend(static_cast<uint8_t>(ext))) != ZQ_NO_ERR) {
        DebugPrint(kLogError, "%s() ln:%d at %#x failed(%#x)!\n", kName, __LINE__, address, code);
        return code;
      }
    }
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
      const uint8_t target[] = {0xB0, 0x00, static_cast<uint8_t>(address >> 16), Hi(address), Lo(address), 0x10,
                                0x00, 0x00};
      uint16_t sum = 0;
      bool transferFailed = true;
      do {
        if ((code = __RawWrite(kBankF2, 3)) || (code = __RawWrite(target, sizeof(target))) ||
            (code = __RawWrite(kBankF3, 3)) || (code = __RawWrite(kGate, 3)) || (code = __RawWrite(kBankD0, 3)))
          break;
        for (uint32_t p = 0; p < kTagPages && code == ZQ_NO_ERR; ++p) {
          const uint32_t page = kTagPages * b + p;
          const uint8_t* data = page < pageCount ? pages + static_cast<size_t>(page) * kPageSize : nullptr;
          for (uint32_t chunk = 0; chunk < kPageSize / 32; ++chunk) {
            uint8_t out[34] = {0xB0, 0x00};
            std::memcpy(out + 2, data ? data + 32 * chunk : kZeros, 32);
            if (data)
              for (int i = 2; i < 34; ++i) sum = static_cast<uint16_t>(sum + out[i]);
            if ((code = __RawWrite(out, sizeof(out))) != ZQ_NO_ERR) break;
          }
        }
        if (code) break;
        if ((code = __RawWrite(kProgram, sizeof(kProgram)))) break;
        Pause(20);
        if ((code = __RawWrite(kBankF2, 3))) break;
        // The 0.1 ms before each answer is not waited for: the clock has no finer step than 1 ms.
        uint8_t status = 0;
        uint32_t poll = 0;
        for (; poll < polls; ++poll) {
          if ((code = __RawWrite(kBusy, sizeof(kBusy))) ||
              (code = vendor_->SendVendorRequest(kVendorIn, kAnswerIn, kBusyAnswer, 0, &status, 1)))
            break;
          if (status == kStatusDone || status == kStatusFailed) break;
          if (poll + 1 < polls) Pause(2);
        }
        if (code) break;
        transferFailed = false;
        if (status == kStatusFailed) {
          code = ISP_ERR_CHECKSUM;
          break;
        }
        if (poll == polls) {
          code = I2C_ERR_QUERY_TIMEOUT;
          break;
        }
        uint16_t readBack = 0;
        const uint32_t firstPage = (address & 0xFFFFFF) / kPageSize;
        for (uint32_t p = 0; p < kTagPages; ++p) {
          uint16_t checksum = 0;
          if ((code = __GetPageChecksum(firstPage + p, checksum)) != ZQ_NO_ERR) break;
          readBack = static_cast<uint16_t>(readBack + checksum);
        }
        if (code) {
          transferFailed = true;
          break;
        }
        if (readBack != sum) code = ISP_ERR_CHECKSUM;
      } while (false);

      if (code == ZQ_NO_ERR) break;
      if (transferFailed) {
        DebugPrint(kLogError, "%s() ln:%d at %#x failed(%#x)!\n", kName, __LINE__, address, code);
        LogFailure(kName, __LINE__, code);
        return code;
      }
      if (attempt + 1 < attempts) {
        PrintMessage(kLogDebug, "Isp retry count = %d ", static_cast<int>(attempt + 1));
        Pause(retryTimeInterval_ > 0 ? static_cast<uint32_t>(retryTimeInterval_) : 0);
      } else {
        DebugPrint(kLogError, "%s() ln:%d at %#x failed(%#x)!\n", kName, __LINE__, address, code);
        return code;
      }
    }
    ReportProgress(b + 1, blocks, "Write data", stage);
  }
  return ZQ_NO_ERR;
}

ResultCode NovaTekScalerCtrl::__ExitISPMode() {
  const ResultCode code = vendor_->SendVendorRequest(kVendorOut, kIspMode, 2, 0, nullptr, 0);
  if (code != ZQ_NO_ERR) LogFailure("zqi::NovaTekScalerCtrl::__ExitISPMode", __LINE__, code);
  return code;
}

}  // namespace zqi

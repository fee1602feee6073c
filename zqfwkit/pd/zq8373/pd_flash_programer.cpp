#include "pd/zq8373/pd_flash_programer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"

namespace zqi::zq8373 {
namespace {

constexpr uint64_t kSector = 0x1000;
constexpr uint64_t kBoundary = 0x10000;
constexpr uint64_t kLongestChunk = 0xFFC0;  // a whole 64 KiB chunk does not fit a 16-bit length
constexpr uint64_t kReadAllLimit = 16ull << 20;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kReadOpcode = 0x03;
constexpr uint64_t kBillboardReadSize = 4096;
constexpr uint64_t kBillboardSmallReadSize = 64;

#define LOG_FAILED(name, rc) LogFailure(name, __LINE__, rc)

}  // namespace

PdFlashValues DerivePdFlashValues(const FlashTableItem& part) {
  const auto& p = part.p;
  PdFlashValues v;
  v.wipTimeoutMs = p[11] * (p[22] == 1 ? 1000u : 100u);
  v.pageSize = part.PageSize();
  v.flashSize = part.FlashSize();
  v.blockSize = part.BlockSize();
  v.fourByteAddress = p[23] >= 4;
  if (p[9] != 0) {
    v.writeMode = PD_WRITE_AAI;
  } else if (p[13] != 0) {
    v.writeMode = PD_WRITE_UNPROTECT;
  } else {
    v.writeMode = p[23] < 4 ? PD_WRITE_PAGE : PD_WRITE_4BYTE;
  }
  v.writeOpcode = v.writeMode == PD_WRITE_AAI ? p[9] : 0x02;
  return v;
}

uint64_t PdEraseUnit(const FlashTableItem& part, uint8_t writeMode, const PdInfoEntry& target) {
  if (part.ErasesByBlocks()) return part.BlockSize();
  if (writeMode == PD_WRITE_AAI && target.chipId != 0) return target.runState != 0 ? kSector : 0x8000;
  return kSector;
}

std::vector<PdEraseStep> PlanPdErase(uint64_t address, uint64_t size, uint64_t eraseUnit, const FlashTableItem& part) {
  std::vector<PdEraseStep> steps;
  const uint64_t block = part.BlockSize();
  const PdEraseStep blockStep{part.p[18], static_cast<uint8_t>(block == 0x8000 ? 2 : 3), 0};
  const uint64_t end = address + size;
  auto add = [&](PdEraseStep step, uint64_t at) {
    step.address = at;
    steps.push_back(step);
  };
  if (eraseUnit != kSector) {
    for (uint64_t c = address / block * block; c < end; c += block) add(blockStep, c);
    return steps;
  }
  const PdEraseStep sectorStep{kSectorErase, 1, 0};
  uint64_t c = address / kSector * kSector;
  const uint64_t blockEnd = c / block * block + block;
  if (c % block != 0 && blockEnd < end) {
    for (; c < blockEnd; c += kSector) add(sectorStep, c);
  }
  if (c % block == 0) {
    for (const uint64_t last = end / block * block; c < last; c += block) add(blockStep, c);
  }
  for (; c < end; c += kSector) add(sectorStep, c);
  return steps;
}

uint64_t NextPdChunk(uint64_t address, uint64_t remaining, uint64_t limit) {
  uint64_t chunk = std::min(limit, remaining);
  if (chunk == 0) return 0;
  if (address / kBoundary != (address + chunk - 1) / kBoundary) chunk = kBoundary - address % kBoundary;
  return chunk == kBoundary ? kLongestChunk : chunk;
}

PdFlashProgramer::PdFlashProgramer() = default;

PdFlashProgramer::~PdFlashProgramer() = default;

ResultCode PdFlashProgramer::Initialize(DevicePtr target, const PdInfoEntry& entry, const FlashTableItem& item) {
  static const char kName[] = "zqi::zq8373::PdFlashProgramer::Initialize";
  if (!target) return ZQ_ERR_INVALID_PARAM;
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  const PdFlashValues values = DerivePdFlashValues(item);
  const uint64_t chunk = entry.slaveAddress == 0
                             ? (target->chip->multiInOut ? kBillboardReadSize : kBillboardSmallReadSize)
                             : settings.PD.I2cWriteLength;
  // A chunk of no bytes would never move a transfer forward.
  if (chunk == 0 || values.pageSize == 0) {
    LOG_FAILED(kName, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  device = target;
  part = item;
  wipTimeoutMs = values.wipTimeoutMs;
  pageSize = values.pageSize;
  flashSize = values.flashSize;
  fourByteAddress = values.fourByteAddress ? 1 : 0;
  writeMode = values.writeMode;
  writeOpcode = values.writeOpcode;
  readOpcode = kReadOpcode;
  command.alertRegister = settings.PD.I2cRegAlert;
  command.alertMask = static_cast<uint8_t>(settings.PD.I2cAlertBitmask);
  verifyEachWrite = settings.ZQHub.VerifyEveryProgramCmd ? 1 : 0;
  if (ResultCode rc = command.SetDevice(target, entry.slaveAddress)) {
    LOG_FAILED(kName, rc);
    return rc;
  }
  eraseUnit = PdEraseUnit(item, writeMode, entry);
  readSize = chunk;
  DebugPrint(kLogTrace, "Current PD set flash is %s.\n", part.name.c_str());
  return ZQ_NO_ERR;
}

bool PdFlashProgramer::IsSameDevice(DevicePtr other) { return device && other && device == other; }

uint64_t PdFlashProgramer::GetReadSize() { return readSize; }

uint64_t PdFlashProgramer::GetWriteSize() { return std::min(readSize, pageSize); }

uint64_t PdFlashProgramer::GetFlashSize() { return flashSize; }

uint64_t PdFlashProgramer::GetEraseSize(uint64_t) { return eraseUnit; }

ResultCode PdFlashProgramer::TurnOn() {
  static const char kName[] = "zqi::zq8373::PdFlashProgramer::TurnOn";
  if (!device) return ISP_ERR_ALLOCATE_RESOURCE;
  if (turnedOn) return ZQ_NO_ERR;
  const auto& p = part.p;
  const ChipInfo& chip = *device->chip;
  const uint32_t inst = device->usb ? device->usb->instTarget : INST_TARGET_NOT_SET;
  auto step = [&](ResultCode rc) {
    if (IsFailure(rc)) LOG_FAILED(kName, rc);
    return rc;
  };
  if (ResultCode rc = step(command.OpenDevice())) return rc;
  if ((chip.codesignSupport || chip.codesignByBonding) && inst != INST_TARGET_HUB && inst != INST_TARGET_HID) {
    if (ResultCode rc = step(command.VerifyCodesignMechanism())) return rc;
  }
  if (ResultCode rc = step(command.EnableAlert(true))) return rc;
  if (ResultCode rc = step(command.EnterIspMode())) return rc;
  if (writeMode == PD_WRITE_AAI) {
    if (ResultCode rc = step(command.SetFlashAaiParameters(p[8], p[10]))) return rc;
  } else if (writeMode == PD_WRITE_UNPROTECT) {
    if (ResultCode rc = step(command.UpdateUnprotectKeys(&p[13]))) return rc;
  }
  if (ResultCode rc = step(command.SetFlashParameters(p[6], p[12], writeMode))) return rc;
  if (command.slaveAddress == 0) {
    if (ResultCode rc = step(command.SetFlashRwCmd(readOpcode, writeOpcode))) return rc;
  }
  if (ResultCode rc = step(command.WriteFlashCmd(kWriteEnable))) return rc;
  if (ResultCode rc = step(command.WriteFlashStatus(1, 0))) return rc;
  if (ResultCode rc = step(command.WaitFlashNotWIP(wipTimeoutMs))) return rc;
  if (p[23] == 5) {
    if (ResultCode rc = step(_SwitchFlashAdrressMode())) return rc;
  }
  turnedOn = 1;
  return ZQ_NO_ERR;
}

ResultCode PdFlashProgramer::_SwitchFlashAdrressMode() {
  static const char kName[] = "zqi::zq8373::PdFlashProgramer::_SwitchFlashAdrressMode";
  uint8_t status = 0;
  if (ResultCode rc = command.ReadFlashCmd(part.p[24], 0, &status, 1)) {
    LOG_FAILED(kName, rc);
    return rc;
  }
  if (status & (1u << (part.p[25] & 31))) return ZQ_NO_ERR;
  ResultCode rc = command.WriteFlashCmd(part.p[26]);
  if (IsFailure(rc)) LOG_FAILED(kName, rc);
  return rc;
}

ResultCode PdFlashProgramer::TurnOff() {
  static const char kName[] = "zqi::zq8373::PdFlashProgramer::TurnOff";
  if (!device) return ISP_ERR_ALLOCATE_RESOURCE;
  if (turnedOn && command.slaveAddress != 0) {
    if (ResultCode rc = command.ExitIspMode(command.slaveAddress)) {
      LOG_FAILED(kName, rc);
      return rc;
    }
  }
  if (ResultCode rc = command.EnableAlert(false)) {
    LOG_FAILED(kName, rc);
    return rc;
  }
  if (ResultCode rc = command.CloseDevice()) {
    LOG_FAILED(kName, rc);
    return rc;
  }
  turnedOn = 0;
  return ZQ_NO_ERR;
}

ResultCode PdFlashProgramer::CheckRegion(uint64_t address, uint64_t size) {
  if (!device) return ISP_ERR_ALLOCATE_RESOURCE;
  if (address > flashSize || size > flashSize - address) return ISP_ERR_FLASH_SIZE;
  return ZQ_NO_ERR;
}

ResultCode PdFlashProgramer::_Guard(uint64_t address, uint64_t size, bool ranged) const {
  if (!device || !turnedOn) return ISP_ERR_ALLOCATE_RESOURCE;
  if (ranged && (address > flashSize || size > flashSize - address)) return ISP_ERR_FLASH_SIZE;
  return ZQ_NO_ERR;
}

ResultCode PdFlashProgramer::Erase() {
  static const char kName[] = "zqi::zq8373::PdFlashProgramer::Erase";
  if (ResultCode rc = _Guard(0, 0, false)) return rc;
  ResultCode rc = command.SetCheckStatusMode(0);
  if (!IsFailure(rc)) rc = command.WriteFlashCmd(kWriteEnable);
  if (!IsFailure(rc)) rc = command.WriteFlashCmd(part.p[5]);
  if (!IsFailure(rc)) rc = command.WaitFlashNotWIP(wipTimeoutMs);
  if (IsFailure(rc)) {
    LOG_FAILED(kName, rc);
    return rc;
  }
  PrintMessage(kLogTrace, "Erase flash chip complete.");
  return ZQ_NO_ERR;
}

ResultCode PdFlashProgramer::Erase(uint64_t address, uint64_t size) {
  static const char kName[] = "zqi::zq8373::PdFlashProgramer::Erase";
  if (ResultCode rc = _Guard(address, size, true)) return rc;
  if (ResultCode rc = command.SetCheckStatusMode(0)) {
    LOG_FAILED(kName, rc);
    return rc;
  }
  const std::vector<PdEraseStep> steps = PlanPdErase(address, size, eraseUnit, part);
  ReportProgress(0, steps.size(), "Erase data", kStageErase);
  for (size_t i = 0; i < steps.size(); ++i) {
    ResultCode rc = command.EraseFlashData(steps[i]);
    if (!IsFailure(rc)) rc = command.WaitFlashNotWIP(wipTimeoutMs);
    if (IsFailure(rc)) {
      LOG_FAILED(kName, rc);
      return rc;
    }
    ReportProgress(i + 1, steps.size(), "Erase data", kStageErase);
  }
  PrintMessage(kLogTrace, "Erase data complete. (addr=%#x, count=%#x)", static_cast<uint32_t>(address),
               static_cast<uint32_t>(size));
  return ZQ_NO_ERR;
}

ResultCode PdFlashProgramer::_ReadChunks(uint64_t address, uint8_t* buffer, uint64_t size, bool report,
                                         uint64_t& failedAt) {
  for (uint64_t done = 0; done < size;) {
    const uint64_t x = address + done;
    const uint64_t chunk = NextPdChunk(x, size - done, readSize);
    if (chunk == 0) return ZQ_ERR_INVALID_PARAM;
    if (ResultCode rc = command.ReadFlashData(readOpcode, writeMode, static_cast<uint32_t>(x), buffer + done,
                                              static_cast<uint16_t>(chunk))) {
      failedAt = x;
      return rc;
    }
    done += chunk;
    if (report) ReportProgress(done, size, "Read data", kStageRead);
  }
  return ZQ_NO_ERR;
}

ResultCode PdFlashProgramer::ReadData(uint64_t address, uint8_t* buffer, uint64_t size) {
  static const char kName[] = "zqi::zq8373::PdFlashProgramer::ReadData";
  if (ResultCode rc = _Guard(address, size, true)) return rc;
  const uint64_t total = fourByteAddress || size < kReadAllLimit ? size : kReadAllLimit;
  ReportProgress(0, total, "Read data", kStageRead);
  uint64_t failedAt = address;
  if (ResultCode rc = _ReadChunks(address, buffer, total, true, failedAt)) {
    PrintMessage(kLogError, "Read failed at (%#x)", static_cast<uint32_t>(failedAt));
    LOG_FAILED(kName, rc);
    return rc;
  }
  std::fill(buffer + total, buffer + size, 0xFF);
  return ZQ_NO_ERR;
}

ResultCode PdFlashProgramer::ProgramData(uint64_t address, const uint8_t* data, uint64_t size) {
  static const char kName[] = "zqi::zq8373::PdFlashProgramer::ProgramData";
  if (ResultCode rc = _Guard(address, size, true)) return rc;
  ReportProgress(0, size, "Write data", kStageProgram);
  if (ResultCode rc = command.SetCheckStatusMode(1)) {
    LOG_FAILED(kName, rc);
    return rc;
  }
  const uint64_t limit = GetWriteSize();
  std::vector<uint8_t> scratch;
  for (uint64_t done = 0; done < size;) {
    const uint64_t x = address + done;
    const uint64_t chunk = NextPdChunk(x, size - done, limit);
    if (chunk == 0) return ZQ_ERR_INVALID_PARAM;
    const uint8_t* piece = data + done;
    // Erased bytes are already what the flash holds.
    if (!std::all_of(piece, piece + chunk, [](uint8_t b) { return b == 0xFF; })) {
      if (ResultCode rc = command.WriteFlashData(writeOpcode, writeMode, static_cast<uint32_t>(x), piece,
                                                 static_cast<uint16_t>(chunk))) {
        PrintMessage(kLogError, "Write failed at (%#x)", static_cast<uint32_t>(x));
        LOG_FAILED(kName, rc);
        return rc;
      }
      if (verifyEachWrite) {
        scratch.assign(chunk, 0);
        uint64_t failedAt = x;
        if (ResultCode rc = _ReadChunks(x, scratch.data(), chunk, false, failedAt)) {
          LOG_FAILED(kName, rc);
          return rc;
        }
        if (std::memcmp(scratch.data(), piece, chunk) != 0) {
          PrintMessage(kLogError, "Compare failed at (0x%X)", static_cast<uint32_t>(x));
          return ISP_ERR_COMPARE_FLASH;
        }
      }
    }
    done += chunk;
    ReportProgress(done, size, "Write data", kStageProgram);
  }
  PrintMessage(kLogTrace, "Write data complete. (addr=%#x, count=%#x)", static_cast<uint32_t>(address),
               static_cast<uint32_t>(size));
  return ZQ_NO_ERR;
}

}  // namespace zqi::zq8373

#include "hub/hub_flash_programer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "device/isp_device_info.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"

namespace zqi {
namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr uint64_t kWindow = 64 * KiB;  // the hub addresses flash data in 64 KiB windows by wIndex
constexpr uint64_t kSector = 4 * KiB;
constexpr uint64_t kBlock32 = 32 * KiB;
constexpr uint64_t kBlock64 = 64 * KiB;
constexpr uint32_t kMaxUnprotectOpcodes = 4;  // p[14] .. p[17]

constexpr uint8_t kRead32 = 0xCA;
constexpr uint8_t kProgram32 = 0xCB;
constexpr uint8_t kErase32 = 0xCC;
constexpr uint32_t kSectorErase = 0x2001;  // opcode 0x20, erase sub-command

constexpr uint32_t kMsgFailure = 0x80000001;
constexpr uint32_t kMsgUnprotectFailure = 0x80000000;
constexpr uint32_t kMsgComplete = 0x20000;

constexpr const char* kTurnOn = "zqi::HubFlashProgramer::TurnOn";
constexpr const char* kEraseName = "zqi::HubFlashProgramer::Erase";
constexpr const char* kReadName = "zqi::HubFlashProgramer::ReadData";
constexpr const char* kProgramName = "zqi::HubFlashProgramer::ProgramData";
constexpr const char* kSwitchName = "zqi::HubFlashProgramer::_SwitchFlashAdrressMode";
constexpr const char* kUnprotectName = "zqi::HubFlashProgramer::_CloseFlashProtection";

// The highest address + 1 that a request form can name: 4 address bits above the window for
// the 20-bit form, 8 for the 24-bit form, 16 (wIndex) for the 32-bit form.
uint64_t Reach(HubFlashProgramer::AddressForm form) {
  switch (form) {
    case HubFlashProgramer::kForm20Bit:
      return 1 * MiB;
    case HubFlashProgramer::kForm24Bit:
      return 16 * MiB;
    case HubFlashProgramer::kForm32Bit:
      return uint64_t{1} << 32;
    default:
      return 0;
  }
}

bool Beyond(uint64_t address, uint64_t size, uint64_t limit) { return size > limit || address > limit - size; }

// The next piece of a transfer: at most `chunk` and kMaxTransfer bytes, cut at the window.
uint32_t Piece(uint64_t address, uint64_t remaining, uint64_t chunk) {
  const uint64_t toWindow = kWindow - (address % kWindow);
  return static_cast<uint32_t>(std::min({remaining, chunk, HubFlashProgramer::kMaxTransfer, toWindow}));
}

bool AllErased(const uint8_t* data, uint32_t length) {
  static const std::vector<uint8_t> kErased(256, 0xFF);
  for (uint32_t at = 0; at < length; at += 256) {
    const uint32_t n = std::min<uint32_t>(256, length - at);
    if (std::memcmp(data + at, kErased.data(), n) != 0) return false;
  }
  return true;
}

bool InsideRange(uint64_t a, uint64_t n, uint64_t start, uint64_t size) { return a >= start && a + n <= start + size; }

}  // namespace

ResultCode HubFlashProgramer::Create(const FlashTableItem& item, DevicePtr device,
                                     std::unique_ptr<HubFlashProgramer>& out) {
  static const char* const kName = "zqi::HubFlashProgramer::Create";
  out.reset();
  // More opcodes than p[14..17] hold would send the bytes after them to the flash; a page of
  // 0 bytes would never advance a program.
  if (item.UnprotectCount() > kMaxUnprotectOpcodes || item.PageSize() == 0) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  std::unique_ptr<HubFlashProgramer> programer(new HubFlashProgramer(item, device));
  if (device) {
    ResultCode rc = programer->vendor_.SetDevice(device);
    if (IsFailure(rc)) {
      LogFailure(kName, __LINE__, rc);
      return rc;
    }
  }
  out = std::move(programer);
  return ZQ_NO_ERR;
}

HubFlashProgramer::HubFlashProgramer(const FlashTableItem& item, DevicePtr device)
    : item_(item), device_(std::move(device)) {
  const auto& p = item_.p;
  const ZqHubSetting& settings = HubIniSetting::GetInstance().ZQHub;
  verify_ = settings.VerifyEveryProgramCmd;
  fixedMode_ = settings.SkipAddressRegionCheck;
  fixedHidLength_ = static_cast<uint64_t>(static_cast<int64_t>(settings.FixedHidTransferLength));
  eraseTimeoutMs_ = p[22] == 1 ? p[11] * 1000u : p[11] * 100u;
  pageSize_ = item_.PageSize();
  flashSize_ = item_.FlashSize();
  eraseUnit_ = item_.ErasesByBlocks() ? item_.BlockSize() : kSector;
  if (device_) {
    const ChipInfo& c = *device_->chip;
    noWait_ = c.noPollAfterWrite;
    if (c.flashAddr32 && p[23] >= 4)
      capability_ = kForm32Bit;
    else if (c.flashAddr24)
      capability_ = kForm24Bit;
    // These HID mask ROMs take only the 20-bit form.
    if (((c.chipId == CHIP_ZQ4796 && c.chipVersion == 30) || (c.chipId == CHIP_ZQ4797 && c.chipVersion == 10)) &&
        c.maskRomMode && c.hidIsp && c.hidIspEnabled) {
      capability_ = kForm20Bit;
    }
  }
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::HubFlashProgramer::HubFlashProgramer");
}

HubFlashProgramer::~HubFlashProgramer() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::HubFlashProgramer::~HubFlashProgramer");
}

bool HubFlashProgramer::IsSameDevice(DevicePtr device) { return device_ && device_.get() == device.get(); }

uint64_t HubFlashProgramer::GetReadSize() {
  if (!device_) return 64;
  const ChipInfo& c = *device_->chip;
  if (c.hidIsp && c.hidIspEnabled) return fixedHidLength_ ? fixedHidLength_ : flashSize_;
  if (c.multiInOut) return flashSize_;
  return device_->usb->BcdUsb() < 0x300 ? 64 : std::min<uint64_t>(c.readChunk, 512);
}

uint64_t HubFlashProgramer::GetWriteSize() {
  if (!device_) return 64;
  const ChipInfo& c = *device_->chip;
  if (c.hidIsp && c.hidIspEnabled && pageSize_ >= 64) {
    if (fixedHidLength_) return fixedHidLength_;
    return c.hidPackWriteIsp && c.shortHidWrite ? 32 : flashSize_;
  }
  if (HasAai() && c.chipId == CHIP_ZQ4723 && c.chipVersion == 10 && c.maskRomMode) return 1;
  if (device_->usb->BcdUsb() >= 0x300) {
    if (HasAai()) return pageSize_;
    if (c.multiInOut && pageSize_ >= 64) return 512;
    return std::min<uint64_t>(c.writeChunk, pageSize_);
  }
  if (c.multiInOut && pageSize_ >= 64) return flashSize_;
  return std::min<uint64_t>(pageSize_, 64);
}

uint64_t HubFlashProgramer::GetFlashSize() { return device_ ? flashSize_ : 64; }

uint64_t HubFlashProgramer::GetEraseSize(uint64_t address) {
  if (!device_) return 64;
  const AddressForm form = _GetAddressMode(address, 1);
  if (form == kForm24Bit || form == kForm32Bit) return item_.BlockSize();
  return eraseUnit_;
}

HubFlashProgramer::AddressForm HubFlashProgramer::_GetAddressMode(uint64_t address, uint64_t size) const {
  if (fixedMode_) return static_cast<AddressForm>(capability_);
  if (!Beyond(address, size, 1 * MiB)) return kForm20Bit;
  if (!Beyond(address, size, 16 * MiB)) return capability_ >= kForm24Bit ? kForm24Bit : kFormNone;
  return capability_ == kForm32Bit ? kForm32Bit : kFormNone;
}

ResultCode HubFlashProgramer::TurnOn() {
  if (!device_) return ISP_ERR_ALLOCATE_RESOURCE;
  if (on_) return ZQ_NO_ERR;
  if (HasAai() && device_->chip->aaiParamSeparate) {
    const uint8_t parameter[2] = {item_.p[9], item_.p[10]};
    ResultCode rc = vendor_.WriteFlashAaiParameter(parameter);
    if (IsFailure(rc)) {
      LogFailure("zqi::HubVendorCommand::WriteFlashAaiParameter", 401, rc);
      LogFailure(kTurnOn, 229, rc);
      return rc;
    }
  }
  ResultCode rc = vendor_.EnterIspMode(item_.p[8]);
  if (IsFailure(rc)) {
    LogFailure(kTurnOn, 233, rc);
    return rc;
  }
  on_ = 1;
  return ZQ_NO_ERR;
}

ResultCode HubFlashProgramer::TurnOff() {
  if (!device_) return ISP_ERR_ALLOCATE_RESOURCE;
  if (!on_) return ZQ_NO_ERR;
  ResultCode rc = vendor_.ExitIspMode();
  if (IsFailure(rc)) {
    // The request does not log its own failure; this line stands for it.
    LogFailure("zqi::HubVendorCommand::ExitIspMode", 216, rc);
    return rc;
  }
  on_ = 0;
  return ZQ_NO_ERR;
}

ResultCode HubFlashProgramer::_SwitchFlashAdrressMode(AddressForm form) {
  const auto& p = item_.p;
  if (p[23] != 5) return ZQ_NO_ERR;
  uint8_t status = 0;
  ResultCode rc = vendor_.ReadIspCommand((static_cast<uint32_t>(p[24]) << 8) | 2, 0, &status, 1);
  if (IsFailure(rc)) {
    LogFailure(kSwitchName, 874, rc);
    return rc;
  }
  const bool fourByte = ((static_cast<uint32_t>(status) >> (p[25] & 31)) & 1) != 0;
  if (form == kForm32Bit && !fourByte) {
    rc = vendor_.WriteFlashUnprotected(p[26]);
    if (IsFailure(rc)) LogFailure(kSwitchName, 881, rc);
  } else if (form != kForm32Bit && fourByte) {
    rc = vendor_.WriteFlashUnprotected(p[27]);
    if (IsFailure(rc)) LogFailure(kSwitchName, 885, rc);
  }
  return rc;
}

ResultCode HubFlashProgramer::_CloseFlashProtection(bool forErase) {
  const auto& p = item_.p;
  const uint8_t flags = p[13];
  ResultCode rc = ZQ_NO_ERR;
  if (flags & 0x80) {
    rc = vendor_.EnterIspMode(p[8]);
    if (IsFailure(rc)) {
      LogFailure(kUnprotectName, 839, rc);
      return rc;
    }
  }
  for (uint32_t i = 0; i < item_.UnprotectCount(); ++i) {
    const uint8_t opcode = p[14 + i];
    rc = vendor_.WriteFlashUnprotected(opcode);
    if (IsFailure(rc)) {
      LogFailure(kUnprotectName, 392, rc);
      PrintMessage(kMsgUnprotectFailure, "Unprotect flash failed at (%d:%02hhX)", static_cast<int>(i), opcode);
      return rc;
    }
  }
  const ChipInfo& c = *device_->chip;
  if (c.chipId == CHIP_ZQ4725 && !c.maskRomMode && !(flags & 0x80)) {
    rc = vendor_.WriteFlashStatusRegister();
    if (IsFailure(rc)) {
      LogFailure("zqi::HubVendorCommand::WriteFlashStatusRegister", 381, rc);
      LogFailure(kUnprotectName, 855, rc);
      return rc;
    }
  }
  rc = vendor_.EnterIspMode(p[8]);
  if (IsFailure(rc)) {
    LogFailure(kUnprotectName, 858, rc);
    return rc;
  }
  PrintMessage(kMsgComplete, "Unprotect flash complete.");

  if (flags < 0x80) {
    eraseUnprotected_ = 1;
    if ((flags & 0x60) == 0) programUnprotected_ = 1;
  } else if (!forErase && (flags & 0x60) == 0x20) {
    const ZqHubInfo* hub = device_->hubInfo();
    if (hub && hub->basic()[0] >= 3) programUnprotected_ = 1;
  }
  return ZQ_NO_ERR;
}

ResultCode HubFlashProgramer::_UnprotectWhenDue(bool forErase) {
  if (item_.p[13] == 0) return ZQ_NO_ERR;
  if (forErase ? eraseUnprotected_ : programUnprotected_) return ZQ_NO_ERR;
  return _CloseFlashProtection(forErase);
}

ResultCode HubFlashProgramer::CheckRegion(uint64_t address, uint64_t size) {
  if (!device_) return ISP_ERR_ALLOCATE_RESOURCE;
  if (Beyond(address, size, flashSize_)) return ISP_ERR_FLASH_SIZE;
  const uint64_t unit = GetEraseSize(address);
  const ChipInfo& c = *device_->chip;
  const uint64_t a = address, n = size;
  auto bankOf = [&](uint32_t kind) { return a == c.bank0Addr[kind] && a + n <= c.bank0Addr[kind] + c.codeSize[kind]; };
  const bool inBank2 = InsideRange(a, n, c.bank1Addr[FW_KIND_HUB], c.codeSize[FW_KIND_HUB]);
  bool allowed = true;
  switch (c.chipId) {
    case CHIP_ZQ4710:
    case CHIP_ZQ4723:
      allowed = !(unit > kBlock32 && inBank2);
      break;
    case CHIP_ZQ5300:
      if (inBank2)
        allowed = unit <= kBlock32;
      else
        allowed = a == 0 || bankOf(FW_KIND_PD) || bankOf(FW_KIND_SD) || bankOf(FW_KIND_SIM) || a >= 0x40000 ||
                  unit <= kSector;
      break;
    case CHIP_ZQ4725:
      allowed =
          c.chipVersion >= 30 || a == 0 || bankOf(FW_KIND_PD) || bankOf(FW_KIND_DEV) || a >= 0x40000 || unit <= kSector;
      break;
    default:
      break;
  }
  return allowed ? ZQ_NO_ERR : ISP_ERR_NOT_SUPPORT;
}

ResultCode HubFlashProgramer::_StartRange(uint64_t address, uint64_t size, AddressForm form, bool refused,
                                          const char* name, int switchLine) {
  if (!on_ || !device_) return ISP_ERR_ALLOCATE_RESOURCE;
  if (Beyond(address, size, flashSize_)) return ISP_ERR_FLASH_SIZE;
  // Beyond its form's reach a request would land on a low address.
  if (refused || form == kFormNone || Beyond(address, size, Reach(form))) {
    LogFailure(name, __LINE__, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  ResultCode rc = _SwitchFlashAdrressMode(form);
  if (IsFailure(rc)) LogFailure(name, switchLine, rc);
  return rc;
}

ResultCode HubFlashProgramer::_EraseUnit(AddressForm form, uint64_t unitAddress, uint64_t unit) {
  const auto& p = item_.p;
  if (form == kForm32Bit) {
    return vendor_.SendVendorRequest(kVendorOut, kErase32, static_cast<uint16_t>(0x700 | p[18]),
                                     static_cast<uint16_t>(unitAddress >> 16), nullptr, 0);
  }
  if (unit == kSector) {
    const uint32_t index = 0x100 + 16 * ((unitAddress >> 12) & 15) + static_cast<uint32_t>(unitAddress >> 16);
    return vendor_.WriteIspCommand(kSectorErase, index, nullptr, 0);
  }
  const uint32_t value = (static_cast<uint32_t>(p[18]) << 8) | 1;
  const uint32_t index = unit == kBlock32 ? 0x300 + static_cast<uint32_t>(unitAddress >> 15)
                                          : 0x200 + static_cast<uint32_t>(unitAddress >> 16);
  return vendor_.WriteIspCommand(value, index, nullptr, 0);
}

ResultCode HubFlashProgramer::_EraseUnits(AddressForm form, uint64_t address, uint64_t size, uint64_t unit) {
  const bool sectors = form == kForm20Bit && unit == kSector;
  const char* name = form == kForm32Bit ? "zqi::HubFlashProgramer::_Erase_Block_4byte"
                     : sectors          ? "zqi::HubFlashProgramer::_Erase_Sector"
                                        : "zqi::HubFlashProgramer::_Erase_Block_3byte";
  const char* label = form == kForm32Bit ? "Erase flash block(4 byte address)"
                      : sectors          ? "Erase flash sector"
                                         : "Erase flash block";
  const uint64_t first = address / unit * unit;
  const uint64_t count = size == 0 ? 0 : (address + size - first + unit - 1) / unit;
  if (count) ReportProgress(0, count, label, kStageErase);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = first + i * unit;
    ResultCode rc = _UnprotectWhenDue(true);
    if (IsFailure(rc)) {
      LogFailure(name, 389, rc);
      return rc;
    }
    rc = _EraseUnit(form, at, unit);
    if (IsFailure(rc)) {
      PrintMessage(kMsgFailure, "Erase failed at (%#zx)", static_cast<size_t>(at));
      LogFailure(name, sectors ? 403 : form == kForm32Bit ? 766 : 399, rc);
      return rc;
    }
    rc = vendor_.WaitFlashRegisterStatus(eraseTimeoutMs_);
    if (IsFailure(rc)) {
      LogFailure(name, sectors ? 665 : form == kForm32Bit ? 766 : 728, rc);
      return rc;
    }
    ReportProgress(i + 1, count, label, kStageErase);
  }
  PrintMessage(kMsgComplete, "Erase flash complete.");
  return ZQ_NO_ERR;
}

ResultCode HubFlashProgramer::_Erase_Block_3byte(uint64_t address, uint64_t size) {
  return _EraseUnits(kForm24Bit, address, size, item_.BlockSize());
}

ResultCode HubFlashProgramer::Erase(uint64_t address, uint64_t size) {
  const AddressForm form = _GetAddressMode(address, size);
  // The 32 KiB block number has eight bits (8 MiB); the 4-byte erase steps by 64 KiB blocks,
  // which a 32 KiB opcode would erase only half of.
  const bool blocks32 = item_.BlockSize() == kBlock32 && !(form == kForm20Bit && eraseUnit_ == kSector);
  ResultCode rc = _StartRange(address, size, form, blocks32 && (form == kForm32Bit || Beyond(address, size, 8 * MiB)),
                              kEraseName, 384);
  if (IsFailure(rc)) return rc;
  if (form == kForm32Bit)
    rc = _EraseUnits(kForm32Bit, address, size, kBlock64);
  else if (form == kForm20Bit && eraseUnit_ == kSector)
    rc = _EraseUnits(kForm20Bit, address, size, kSector);
  else
    rc = _Erase_Block_3byte(address, size);
  if (IsFailure(rc)) LogFailure(kEraseName, form == kForm32Bit ? 389 : 393, rc);
  return rc;
}

ResultCode HubFlashProgramer::Erase() {
  if (!on_ || !device_) return ISP_ERR_ALLOCATE_RESOURCE;
  ResultCode rc = _UnprotectWhenDue(true);
  if (IsFailure(rc)) {
    LogFailure(kEraseName, 357, rc);
    return rc;
  }
  rc = vendor_.WriteIspCommand((static_cast<uint32_t>(item_.p[5]) << 8) | 1, 0, nullptr, 0);
  if (IsFailure(rc)) {
    LogFailure(kEraseName, 361, rc);
    return rc;
  }
  rc = vendor_.WaitFlashRegisterStatus(eraseTimeoutMs_);
  if (IsFailure(rc)) LogFailure(kEraseName, 363, rc);
  return rc;
}

ResultCode HubFlashProgramer::_Read(AddressForm form, uint64_t address, uint8_t* buffer, uint32_t length) {
  const auto low = static_cast<uint32_t>(address & 0xFFFF);
  switch (form) {
    case kForm20Bit:
      return vendor_.ReadIspCommand(((address >> 16) & 15) << 12, low, buffer, length);
    case kForm24Bit:
      return vendor_.ReadIspCommand((((address >> 16) & 0xFF) << 8) | 4, low, buffer, length);
    default:
      return vendor_.SendVendorRequest(kVendorIn, kRead32, static_cast<uint16_t>(low),
                                       static_cast<uint16_t>(address >> 16), buffer, length);
  }
}

ResultCode HubFlashProgramer::_Program(AddressForm form, uint64_t address, const uint8_t* data, uint32_t length) {
  const auto low = static_cast<uint32_t>(address & 0xFFFF);
  switch (form) {
    case kForm20Bit: {
      uint32_t value = ((address >> 16) & 15) << 12;
      if (HasAai() && !device_->chip->aaiParamSeparate) value |= item_.p[9] | (item_.p[10] << 8);
      return vendor_.WriteIspCommand(value, low, data, length);
    }
    case kForm24Bit:
      return vendor_.WriteIspCommand((((address >> 16) & 0xFF) << 8) | 4, low, data, length);
    default:
      // An OUT request only reads its buffer.
      return vendor_.SendVendorRequest(kVendorOut, kProgram32, static_cast<uint16_t>(low),
                                       static_cast<uint16_t>(address >> 16), const_cast<uint8_t*>(data), length);
  }
}

ResultCode HubFlashProgramer::ReadData(uint64_t address, uint8_t* buffer, uint64_t size) {
  // A range its form cannot reach fails whole: no padding stands in for unread bytes.
  const AddressForm form = _GetAddressMode(address, size);
  ResultCode rc = _StartRange(address, size, form, false, kReadName, 430);
  if (IsFailure(rc)) return rc;
  const uint64_t chunk = GetReadSize();
  for (uint64_t done = 0; done < size;) {
    const uint64_t at = address + done;
    const uint32_t n = Piece(at, size - done, chunk);
    rc = _Read(form, at, buffer + done, n);
    if (IsFailure(rc)) {
      PrintMessage(kMsgFailure, "Read failed at (%#zx)", static_cast<size_t>(at));
      LogFailure(kReadName, 470, rc);
      return rc;
    }
    done += n;
  }
  return ZQ_NO_ERR;
}

ResultCode HubFlashProgramer::ProgramData(uint64_t address, const uint8_t* data, uint64_t size) {
  // AAI programming has only the 20-bit form.
  const AddressForm form = HasAai() ? kForm20Bit : _GetAddressMode(address, size);
  ResultCode rc = _StartRange(address, size, form, false, kProgramName, 534);
  if (IsFailure(rc)) return rc;
  const uint64_t chunk = GetWriteSize();
  const bool verify = verify_ && chunk <= device_->chip->writeChunk;
  std::vector<uint8_t> readBack(verify ? std::min(chunk, kMaxTransfer) : 0);
  if (size) ReportProgress(0, size, "Write data", kStageProgram);
  for (uint64_t done = 0; done < size;) {
    const uint64_t at = address + done;
    const uint32_t n = Piece(at, size - done, chunk);
    const uint8_t* piece = data + done;
    if (!AllErased(piece, n)) {
      rc = _UnprotectWhenDue(false);
      if (IsFailure(rc)) {
        LogFailure(kProgramName, 565, rc);
        return rc;
      }
      rc = _Program(form, at, piece, n);
      if (IsFailure(rc)) {
        PrintMessage(kMsgFailure, "Write failed at (%#zx)", static_cast<size_t>(at));
        LogFailure(kProgramName, 590, rc);
        return rc;
      }
      if (!noWait_) {
        rc = vendor_.WaitFlashRegisterStatus(programTimeoutMs_);
        if (IsFailure(rc)) {
          LogFailure(kProgramName, 601, rc);
          return rc;
        }
      }
      if (verify) {
        rc = ReadData(at, readBack.data(), n);
        if (IsFailure(rc)) {
          LogFailure(kProgramName, 606, rc);
          return rc;
        }
        if (std::memcmp(readBack.data(), piece, n) != 0) {
          PrintMessage(kMsgFailure, "Compare failed at (%#zx)", static_cast<size_t>(at));
          LogFailure(kProgramName, 611, ISP_ERR_COMPARE_FLASH);
          return ISP_ERR_COMPARE_FLASH;
        }
      }
    }
    done += n;
    ReportProgress(done, size, "Write data", kStageProgram);
  }
  PrintMessage(kMsgComplete, "Write data complete.");
  return ZQ_NO_ERR;
}

}  // namespace zqi

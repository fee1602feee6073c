#include "hub/zq_hub_ctrl.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "device/chip_info.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/utils.h"
#include "hub/cng.h"
#include "hub/codesign_key.h"
#include "hub/hub_flash_programer.h"
#include "hub/hub_fw_parser.h"

namespace zqi {
namespace {

constexpr const char* kInitProgramer = "zqi::ZqHubCtrl::_InitProgramer";
constexpr const char* kCompare = "zqi::ZqHubCtrl::_CompareFlashData";
constexpr const char* kQueryRegion = "zqi::ZqHubCtrl::_QueryUpdateRegion";
constexpr const char* kQueryArea = "zqi::ZqHubCtrl::_QueryUpdateArea";
constexpr const char* kQueryBank = "zqi::ZqHubCtrl::_QueryUpdateBank";
constexpr const char* kDumpBank = "zqi::ZqHubCtrl::_DumpBankData";
constexpr const char* kAddRegion = "zqi::ZqHubCtrl::_AddUpdateRegion";
constexpr const char* kGetKey = "zqi::ZqHubCtrl::GetPublicKey";
constexpr const char* kCheckKey = "zqi::ZqHubCtrl::__CheckPublicKey";
constexpr const char* kXdata = "zqi::ZqHubCtrl::__ExamineCodesignXdata";
constexpr const char* kByScaler = "zqi::ZqHubCtrl::__ExamineCodesignByScaler";
constexpr const char* kByHub = "zqi::ZqHubCtrl::__ExamineCodesignByHub";
constexpr const char* kByTool = "zqi::ZqHubCtrl::__ExamineCodesignByTool";
constexpr const char* kKeyMismatch = "The public key in FW binary is not matching the hub's!";

constexpr uint64_t kHeaderAt = 251;  // size byte, then the 4-byte tag
constexpr uint64_t kHeaderBytes = 5;
constexpr uint64_t kVersionAt = 270;
constexpr uint64_t kMinCheckedSize = 256;  // a region header
constexpr uint64_t kPlainKeySize = 530;
constexpr uint64_t kRsaSignatureSize = 256;
constexpr uint64_t kDigestSize = 32;
constexpr uint64_t kHashBlock = 4096;
constexpr uint64_t kHashPiece = 64;

// Bank bytes of the dynamic string block.
constexpr size_t kRunBankDev5 = 11, kRunBankDev8 = 14, kRunBankPd7 = 9, kRunBankPd8 = 11, kRunBankSd7 = 10,
                 kRunBankSim7 = 11;

uint64_t Valid(const FwImage& image) { return std::min<uint64_t>(image.size, image.data.size()); }

bool Holds(const FwImage& image, uint64_t offset, uint64_t length) {
  const uint64_t valid = Valid(image);
  return length <= valid && offset <= valid - length;
}

// The image's code-sign area (its region of kind 9), or null.
const FwRegion* CodesignArea(const FwImage& image) {
  for (const FwRegion& region : image.regions)
    if (region.item.kind == kFwKindNone) return &region;
  return nullptr;
}

// The bytes a signature covers: from the first region that is not the code-sign area (the
// lowest such offset with `lowest`), as many as those regions hold together. Null when there are
// none or they leave the image.
const uint8_t* SignedData(const FwImage& image, bool lowest, uint64_t& size) {
  size = 0;
  uint64_t start = std::numeric_limits<uint64_t>::max();
  bool first = true;
  for (const FwRegion& region : image.regions) {
    if (region.item.kind == kFwKindNone) continue;
    if (first || (lowest && region.offset < start)) start = region.offset;
    first = false;
    size += region.size;
  }
  if (first || size == 0 || !Holds(image, start, size)) return nullptr;
  return image.data.data() + start;
}

const uint8_t* AreaBytes(const FwImage& image, const FwRegion& area) {
  return Holds(image, area.offset, area.size) ? image.data.data() + area.offset : nullptr;
}

// The first flash area start above `address` (a bank, third or fourth area of any kind); the end
// of what may be written from there without reaching other firmware.
uint64_t NextAreaStart(const ChipInfo& chip, uint64_t address) {
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (size_t k = 0; k < kFwKindCount; ++k) {
    for (uint64_t start : {chip.bank0Addr[k], chip.bank1Addr[k], chip.thirdArea[k], chip.fourthArea[k]})
      if (start > address) next = std::min(next, start);
  }
  return next;
}

bool FwRecovery(const ChipInfo& chip, const HubIniSetting& settings) {
  return chip.dualBank && settings.ZQHub.FWRecovery;
}

// Types 7 (the running bank) and 8 (the other bank) by kind: bank 1 or 2; 0 when the chip does
// not say which bank runs.
uint32_t RunningBankArea(const IspDeviceInfo& device, uint32_t kind, uint32_t type) {
  const ChipInfo& chip = *device.chip;
  const ZqHubInfo* hub = device.hubInfo();
  const uint8_t* dyn = hub ? hub->dynamic() : nullptr;
  const bool rev30 = chip.chipVersion >= 30;
  const uint32_t id = chip.chipId;
  // Whether type 7 gives bank 1: the bank byte b and the value that names bank 1.
  bool sevenIsFirst = false;
  auto by = [&](size_t at, uint8_t first, uint8_t least) {
    if (!dyn || dyn[at] < least) return false;
    sevenIsFirst = dyn[at] == first;
    return true;
  };
  bool known = false;
  if (kind == FW_KIND_HUB) {
    sevenIsFirst = !chip.runningBank1;
    known = true;
  } else if (kind == FW_KIND_DEV && id == CHIP_ZQ4796 && rev30) {
    known = by(kRunBankDev5, 2, 1);
  } else if (kind == FW_KIND_DEV && id == CHIP_ZQ4725) {
    known = rev30 ? by(kRunBankDev8, 2, 2) : by(kRunBankDev8, 1, 1);
  } else if (kind == FW_KIND_PD && id == CHIP_ZQ5300) {
    known = by(kRunBankPd7, 1, 1);
  } else if (kind == FW_KIND_PD && id == CHIP_ZQ4725) {
    known = rev30 ? by(kRunBankPd8, 4, 4) : by(kRunBankPd8, 1, 1);
  } else if (kind == FW_KIND_SD && id == CHIP_ZQ5300) {
    known = by(kRunBankSd7, 1, 1);
  } else if (kind == FW_KIND_SIM && id == CHIP_ZQ5300) {
    known = by(kRunBankSim7, 1, 1);
  }
  if (!known) return kAreaNone;
  return (type == 7) == sevenIsFirst ? kAreaBank1 : kAreaBank2;
}

}  // namespace

ZqHubCtrl::ZqHubCtrl()
    : settings_(&HubIniSetting::GetInstance()),
      parser_(HubFwParser::GetInstance()),
      vendor_(std::make_shared<HubVendorCommand>()) {
  i2cConfig_.slaveAddress = 0xFF;
  i2cConfig_.speedIndex = 0xFF;
}

ZqHubCtrl::~ZqHubCtrl() = default;

uint8_t ZqHubCtrl::CodesignType(const IspDeviceInfo& device) {
  const ZqHubInfo* hub = device.hubInfo();
  return hub ? hub->vendor()[10] : 0;
}

bool ZqHubCtrl::IsCodesignDevice(const IspDeviceInfo& device) {
  return device.chip->codesignSupport || device.chip->codesignByBonding;
}

ResultCode ZqHubCtrl::_InitProgramer(DevicePtr device) {
  if (!device) return ISP_ERR_VERIFY_DEVICE;
  if (!programer_ || !programer_->IsSameDevice(device)) {
    programer_.reset();
    if (ResultCode rc = vendor_->SetDevice(device)) {
      LogFailure(kInitProgramer, __LINE__, rc);
      return ISP_ERR_VERIFY_DEVICE;
    }
    if (ResultCode rc = vendor_->EnterIspMode(1)) {
      LogFailure(kInitProgramer, 207, rc);
      return ISP_ERR_VERIFY_DEVICE;
    }
    if (device->chip->sharedFlash) vendor_->LockGpioSpiFlash();
    FlashTableItem item;
    if (ResultCode rc = vendor_->GetFlashTableItem(item)) {
      LogFailure(kInitProgramer, 317, rc);
      return ISP_ERR_VERIFY_DEVICE;
    }
    std::unique_ptr<HubFlashProgramer> made;
    if (ResultCode rc = HubFlashProgramer::Create(item, device, made)) {
      LogFailure(kInitProgramer, __LINE__, rc);
      return ISP_ERR_VERIFY_DEVICE;
    }
    PrintMessage(kLogTrace, "Current set flash is %s.", item.name.c_str());
    programer_ = std::move(made);
  }
  programer_->SetCallbackRecord(&record_);
  programer_->SetProgressConfig(active_);
  return programer_->TurnOn();
}

ResultCode ZqHubCtrl::_CompareFlashData(uint64_t address, const uint8_t* expected, uint64_t size) {
  if (!programer_) return ISP_ERR_ALLOCATE_RESOURCE;
  const uint64_t chunk = std::max<uint64_t>(1, std::min<uint64_t>(size, programer_->GetReadSize()));
  std::vector<uint8_t> buffer(chunk);
  const char* label = "Compare data";
  const uint32_t stage = expected ? kStageVerify : kStageBlankCheck;
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = std::min(chunk, size - done);
    if (ResultCode rc = programer_->ReadData(address + done, buffer.data(), n)) {
      LogFailure(kCompare, 1383, rc);
      return rc;
    }
    if (expected) {
      if (std::memcmp(buffer.data(), expected + done, n) != 0) {
        PrintMessage(kLogError, "Compare failed at (%#zx)", static_cast<size_t>(address + done));
        return ISP_ERR_COMPARE_FLASH;
      }
    } else if (!IsBlank(buffer.data(), n)) {
      return ISP_ERR_COMPARE_FLASH;
    }
    done += n;
    ReportProgress(done, size, label, stage);
  }
  PrintMessage(kLogTrace, "Compare data complete.");
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::_QueryUpdateRegion(DevicePtr device, const FwImage& image, uint32_t type,
                                         std::vector<UpdateRegion>& regions, std::shared_ptr<FwBankInfo>& backup) {
  regions.clear();
  backup.reset();
  if (!device || !programer_) return ISP_ERR_ALLOCATE_RESOURCE;
  const ChipInfo& chip = *device->chip;
  if (type == 5) {
    if (!image.regions.empty() && image.regions[0].item.kind < FW_KIND_ANY) {
      // The whole file goes to the bank; a container's firmware does not start at its first byte.
      if (image.regions[0].offset != 0) {
        DebugPrint(kLogError, "%s() the image's firmware starts at %#zx, not at its first byte\n", kQueryRegion,
                   static_cast<size_t>(image.regions[0].offset));
        return ISP_ERR_NOT_SUPPORT;
      }
      regions.push_back({chip.bank0Addr[image.regions[0].item.kind], 0, Valid(image)});
    }
    return _CheckUpdateRegion(regions);
  }
  const bool hasHub = std::any_of(image.regions.begin(), image.regions.end(),
                                  [](const FwRegion& r) { return r.item.kind == FW_KIND_HUB; });
  if (type == 4 && hasHub) {
    if (chip.chipId != CHIP_ZQ4723 || !settings_->ZQHub.FWRecovery) return ISP_ERR_NOT_SUPPORT;
    if (ResultCode rc = _DumpBankData(device, FW_KIND_HUB, chip.bank0Addr[0], chip.codeSize[0], backup)) {
      LogFailure(kQueryRegion, 619, rc);
      return rc;
    }
    backup->backupRegions.push_back({chip.bank1Addr[0], 0, backup->validSize});
    return _CheckUpdateRegion(regions);
  }
  uint32_t hubArea = kAreaNone;
  for (const FwRegion& region : image.regions) {
    uint32_t area = kAreaNone;
    if (region.item.kind >= FW_KIND_ANY) {
      if (!includeUnknown_) continue;
      area = hubArea;
    } else {
      if (ResultCode rc = _QueryUpdateArea(device, region, type, area, backup)) {
        LogFailure(kQueryRegion, 627, rc);
        return rc;
      }
      if (region.item.kind == FW_KIND_HUB) hubArea = area;
    }
    ResultCode rc = ZQ_NO_ERR;
    switch (area) {
      case kAreaBank1:
      case kAreaBank2:
        rc = _AddUpdateRegion(device, region, area, regions);
        break;
      case kAreaBothBanks: {
        const bool secondFirst = !chip.maskRomMode && !chip.runningBank1;
        rc = _AddUpdateRegion(device, region, secondFirst ? 2 : 1, regions);
        if (rc == ZQ_NO_ERR) rc = _AddUpdateRegion(device, region, secondFirst ? 1 : 2, regions);
        break;
      }
      case kAreaBank1AfterBackup:
        if (!backup) return ZQ_ERR_NOT_SUPPORT;
        // One copy of bank 1, however many of the image's regions go after it.
        if (region.item.kind < FW_KIND_ANY && backup->backupRegions.empty())
          backup->backupRegions.push_back({chip.bank1Addr[region.item.kind], 0, backup->validSize});
        rc = _AddUpdateRegion(device, region, 1, regions);
        break;
      case kAreaFourth:
        if (region.item.kind < FW_KIND_ANY) {
          regions.push_back({chip.fourthArea[region.item.kind], region.offset, region.size});
        } else if (chip.fourthArea[FW_KIND_HUB] == chip.bank0Addr[FW_KIND_HUB]) {
          // The hub's fourth area is its bank 1: its code-sign area follows it there.
          rc = _AddUpdateRegion(device, region, 1, regions);
        } else {
          return ZQ_ERR_NOT_SUPPORT;
        }
        break;
      default:
        return ZQ_ERR_NOT_SUPPORT;
    }
    if (rc) return rc;
  }
  return _CheckUpdateRegion(regions);
}

ResultCode ZqHubCtrl::_QueryUpdateArea(DevicePtr device, const FwRegion& region, uint32_t type, uint32_t& area,
                                       std::shared_ptr<FwBankInfo>& backup) {
  const ChipInfo& chip = *device->chip;
  const uint32_t k = region.item.kind;
  const bool recovery = FwRecovery(chip, *settings_);
  area = kAreaNone;
  switch (type) {
    case 0:
    case 14: {  // a slave hub's banks are chosen as the hub's own
      if (!recovery) {
        area = chip.fourthAreaUpdate ? kAreaFourth : kAreaBank1;
        return ZQ_NO_ERR;
      }
      if (chip.bank1Addr[k] >= programer_->GetFlashSize()) return ISP_ERR_FLASH_SIZE;
      if (chip.maskRomMode || chip.versionAsRead > 0) {
        area = kAreaBothBanks;
        return ZQ_NO_ERR;
      }
      std::shared_ptr<FwBankInfo> banks[2];
      uint32_t decision = 0;
      if (ResultCode rc = _QueryUpdateBank(device, k, banks, decision)) {
        LogFailure(kQueryArea, 696, rc);
        return rc;
      }
      if (decision < kAreaBank1 || decision > kAreaBank1AfterBackup) return ISP_ERR_NOT_SUPPORT;
      area = decision;
      if (decision == kAreaBank1AfterBackup) backup = banks[0];
      return ZQ_NO_ERR;
    }
    case 1:
      area = kAreaBank1;
      return ZQ_NO_ERR;
    case 2:
    case 3:
      if (!recovery) return ISP_ERR_NOT_SUPPORT;
      area = type;
      return ZQ_NO_ERR;
    case 7:
    case 8:
      if (chip.maskRomMode || !recovery) return ISP_ERR_NOT_SUPPORT;
      area = RunningBankArea(*device, k, type);
      return area ? ZQ_NO_ERR : ISP_ERR_NOT_SUPPORT;
    default:
      return ISP_ERR_NOT_SUPPORT;
  }
}

ResultCode ZqHubCtrl::_AddUpdateRegion(DevicePtr device, const FwRegion& region, uint32_t bank,
                                       std::vector<UpdateRegion>& regions) {
  if (bank != 1 && bank != 2) return ZQ_NO_ERR;
  const ChipInfo& chip = *device->chip;
  const uint32_t k = region.item.kind;
  if (k == kFwKindNone) {
    const uint64_t at = bank == 1 ? chip.signAddr0[FW_KIND_HUB] : chip.signAddr1[FW_KIND_HUB];
    if (at == 0) {
      // The chip keeps no code-sign area; address 0 is the hub code.
      DebugPrint(kLogWarning,
                 "%s() the chip has no code-sign area in bank %u; region[Src:%#zx, Size:%#zx] not written\n",
                 kAddRegion, bank, static_cast<size_t>(region.offset), static_cast<size_t>(region.size));
      return ZQ_NO_ERR;
    }
    UpdateRegion order{at, region.offset, region.size};
    if (chip.signAreaHead32) {
      if (region.size < kCodesignAreaHead) {
        DebugPrint(kLogError, "%s() code-sign area of %#zx bytes is shorter than its head\n", kAddRegion,
                   static_cast<size_t>(region.size));
        return FW_ERR_FILE_FORMAT;
      }
      order = {at, region.offset + kCodesignAreaHead, region.size - kCodesignAreaHead};
    }
    const uint64_t limit = NextAreaStart(chip, at);
    if (order.size > limit - at) {
      PrintMessage(kLogError, "Code-sign region[Dst:%#zx, Size:%#zx] crosses the end of its bank (%#zx)",
                   static_cast<size_t>(order.destination), static_cast<size_t>(order.size), static_cast<size_t>(limit));
      return ISP_ERR_NOT_SUPPORT;
    }
    regions.push_back(order);
    return ZQ_NO_ERR;
  }
  if (k >= FW_KIND_ANY) return ZQ_NO_ERR;
  if (chip.hasThirdArea && chip.thirdArea[k] > 0 && bank == 2 && chip.bank0Addr[k] + region.size > chip.bank1Addr[k]) {
    regions.push_back({chip.thirdArea[k], region.offset, region.size});
  } else {
    regions.push_back({bank == 1 ? chip.bank0Addr[k] : chip.bank1Addr[k], region.offset, region.size});
  }
  return ZQ_NO_ERR;
}

bool ZqHubCtrl::_SharesEraseUnit(const UpdateRegion& order) {
  if (!programer_ || order.size == 0) return false;
  const uint64_t end = order.destination + order.size;
  const uint64_t first = std::max<uint64_t>(1, programer_->GetEraseSize(order.destination));
  const uint64_t last = std::max<uint64_t>(1, programer_->GetEraseSize(end - 1));
  return order.destination % first != 0 || end % last != 0;
}

ResultCode ZqHubCtrl::_CheckUpdateRegion(const std::vector<UpdateRegion>& regions) {
  if (regions.empty()) return ZQ_NO_ERR;
  if (!programer_) return ISP_ERR_ALLOCATE_RESOURCE;
  for (const UpdateRegion& r : regions) {
    if (ResultCode rc = programer_->CheckRegion(r.destination, r.size)) {
      PrintMessage(kLogError, "Flash does not support region[Dst:%#zx, Size:%#zx]\n",
                   static_cast<size_t>(r.destination), static_cast<size_t>(r.size));
      return rc;
    }
    PrintMessage(kLogInfo, "Updating region[Dst:%#zx, Src:%#zx, Size:%#zx]\n", static_cast<size_t>(r.destination),
                 static_cast<size_t>(r.source), static_cast<size_t>(r.size));
    if (_SharesEraseUnit(r))
      DebugPrint(kLogDebug, "region[Dst:%#zx, Size:%#zx] shares an erase unit with bytes it does not write\n",
                 static_cast<size_t>(r.destination), static_cast<size_t>(r.size));
  }
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::_QueryUpdateBank(DevicePtr device, uint32_t kind, std::shared_ptr<FwBankInfo> banks[2],
                                       uint32_t& decision) {
  const ChipInfo& chip = *device->chip;
  decision = 0;
  if (kind >= FW_KIND_ANY) return ISP_ERR_NOT_SUPPORT;
  const uint64_t a = chip.bank0Addr[kind], b = chip.bank1Addr[kind];
  auto valid = [](const std::shared_ptr<FwBankInfo>& bank) { return bank->item.version != kFwVersionUnknown; };
  if (chip.hasThirdArea && chip.thirdArea[kind] != 0) {
    const uint64_t z = chip.altSize[kind];
    if (ResultCode rc = _DumpBankData(device, kind, a, z, banks[0])) {
      LogFailure(kQueryBank, 1064, rc);
      return rc;
    }
    bool decided = false;
    if (banks[0]->validSize + a <= b) {
      if (ResultCode rc = _DumpBankData(device, kind, b, z, banks[1])) {
        LogFailure(kQueryBank, 1072, rc);
        return rc;
      }
      decided = valid(banks[0]) || valid(banks[1]);
    }
    if (!decided) {
      if (ResultCode rc = _DumpBankData(device, kind, chip.thirdArea[kind], z, banks[1])) {
        LogFailure(kQueryBank, 1084, rc);
        return rc;
      }
    }
  } else {
    if (ResultCode rc = _DumpBankData(device, kind, a, chip.codeSize[kind], banks[0])) {
      LogFailure(kQueryBank, 1089, rc);
      return rc;
    }
    if (ResultCode rc = _DumpBankData(device, kind, b, chip.codeSize[kind], banks[1])) {
      LogFailure(kQueryBank, 1090, rc);
      return rc;
    }
  }
  const bool first = valid(banks[0]), second = valid(banks[1]);
  if (first && second)
    decision = banks[0]->item.version > banks[1]->item.version ? 2 : 1;
  else if (first)
    decision = 2;
  else if (second)
    decision = 1;
  else
    decision = 3;
  if (chip.chipId == CHIP_ZQ4723 && kind == FW_KIND_HUB && decision == 2) decision = 4;
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::_DumpBankData(DevicePtr device, uint32_t kind, uint64_t address, uint64_t size,
                                    std::shared_ptr<FwBankInfo>& out) {
  auto bank = std::make_shared<FwBankInfo>();
  bank->format = FW_FORMAT_OTHER;
  bank->address = address;
  bank->size = size;
  bank->data.assign(size, 0);
  out = bank;
  if (!programer_) return ISP_ERR_ALLOCATE_RESOURCE;
  // Less than a region header holds no checked firmware (and no header to read).
  if (size < kMinCheckedSize) return ZQ_NO_ERR;
  uint8_t header[kHeaderBytes] = {};
  if (ResultCode rc = programer_->ReadData(address + kHeaderAt, header, kHeaderBytes)) {
    LogFailure(kDumpBank, 1168, rc);
    return rc;
  }
  if (!IsRegionTagOf(header + 1, kind)) return ZQ_NO_ERR;
  const ChipInfo& chip = *device->chip;
  uint64_t m = size;
  if (chip.sizeFromImage) {
    m = uint64_t{header[0]} * 1024;
    if (m > size) return ISP_ERR_CHECK_FLASH_BLOCK;
    if (m < kMinCheckedSize) return ZQ_NO_ERR;
  }
  if (ResultCode rc = programer_->ReadData(address, bank->data.data(), m)) {
    LogFailure(kDumpBank, 1189, rc);
    return rc;
  }
  const uint16_t stored = static_cast<uint16_t>(bank->data[m - 2] << 8 | bank->data[m - 1]);
  const uint16_t computed = static_cast<uint16_t>(CalcCheckSum(bank->data.data(), m - 2));
  if (stored != computed) {
    PrintMessage(kLogWarning, "Dump FW checksum not match. (Fw : %hx, Cal : %hx)", stored, computed);
    return ZQ_NO_ERR;
  }
  bank->item.kind = kind;
  bank->item.vendor = FW_VENDOR_ZQ;
  bank->item.version = bank->data[kVersionAt] | bank->data[kVersionAt + 1] << 8;
  bank->validSize = m;
  if (IsCodesignDevice(*device) && device->IsRevision50Hub() && address == 0) {
    // The code-sign area may lie past the bank's code: the record grows to hold it.
    const uint64_t at = chip.signAddr0[kind];
    if (bank->data.size() < at + kRsaCodesignAreaSize) bank->data.resize(at + kRsaCodesignAreaSize, 0);
    if (ResultCode rc = programer_->ReadData(at, bank->data.data() + at, kRsaCodesignAreaSize)) {
      LogFailure(kDumpBank, 1210, rc);
      return rc;
    }
    bank->validSize = at + kPlainKeySize;
  }
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::GetPublicKey(DevicePtr device, DevicePtr examiner, FwBankInfo& record) {
  if (!device || !IsCodesignDevice(*device)) return ISP_ERR_NOT_SUPPORT;
  const uint32_t kind = record.item.kind;
  if (kind >= FW_KIND_ANY || device->fwLists[kind].empty()) return ISP_ERR_NOT_SUPPORT;
  const ChipInfo& chip = *device->chip;
  const uint8_t type = CodesignType(*device);
  uint64_t length = 0;
  bool formCheck = false;
  switch (type) {
    case kCodesignByScaler:
    case kCodesignByTool:
      length = kPlainKeySize;
      formCheck = true;
      break;
    case kCodesignByHub:
      // Without a skipped head the key lies 32 bytes into the area: read the head with it.
      length = (chip.signAreaHead32 && chip.codesignLevel5) ? kEngineKeySize : kCodesignAreaHead + kEngineKeySize;
      break;
    case kCodesignKeyOnly:
      if (!examiner) {
        length = kPlainKeySize;
      } else if (!IsCodesignDevice(*examiner)) {
        return CS_ERR_NO_EXAMINE_DEVICE;
      } else if (CodesignType(*examiner) == kCodesignByScaler) {
        length = kPlainKeySize;
        formCheck = true;
      } else if (CodesignType(*examiner) == kCodesignByHub) {
        length = kEngineCodesignAreaSize;
      }
      break;
    default:
      return CS_ERR_NOT_SUPPORT;
  }
  const bool second = chip.runningBank1 && (chip.hidToolCodesign || type == kCodesignByHub);
  uint64_t address = second ? chip.signAddr1[kind] : chip.signAddr0[kind];
  if (chip.versionAsRead > 0) {
    const ChipInfo layout(chip.chipId, chip.versionAsRead);
    address = second ? layout.signAddr1[kind] : layout.signAddr0[kind];
  }
  record.data.assign(length, 0);
  record.size = 0;
  record.address = address;
  if (ResultCode rc = _InitProgramer(device)) {
    LogFailure(kGetKey, 86, rc);
    return rc;
  }
  if (ResultCode rc = programer_->ReadData(address, record.data.data(), length)) {
    LogFailure(kGetKey, 87, rc);
    return rc;
  }
  if (IsBlank(record.data.data(), record.data.size())) return FW_ERR_CS_PUBLIC_KEY_NOT_EXIST;
  record.size = length;
  if (formCheck && !VerifyPlainTextKey(record.data)) {
    record.size = 0;
    return FW_ERR_CS_RSA_KEY_FORAMT;
  }
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::__CheckPublicKey(DevicePtr device, const FwImage& image) {
  const ChipInfo& chip = *device->chip;
  if (chip.hidToolCodesign) return ZQ_NO_ERR;
  const uint8_t type = CodesignType(*device);
  if (type == kCodesignByTool) return __ExamineCodesignByTool(device, &image, {});
  if (type != kCodesignByScaler && type != kCodesignKeyOnly && type != kCodesignByHub) return ZQ_NO_ERR;
  const FwRegion* area = CodesignArea(image);
  const uint8_t* key = nullptr;
  uint64_t keySize = 0;
  if (area) {
    const uint8_t* bytes = AreaBytes(image, *area);
    if (bytes && area->size == kRsaCodesignAreaSize) {
      key = bytes;
      keySize = kPlainKeySize;
    } else if (bytes && area->size == kEngineCodesignAreaSize) {
      key = bytes + kCodesignAreaHead;
      keySize = kEngineKeySize;
    } else {
      return FW_ERR_FILE_FORMAT;
    }
  }
  FwBankInfo hub;
  hub.item.kind = FW_KIND_HUB;
  ResultCode rc = GetPublicKey(device, nullptr, hub);
  // A blank key area takes the image's key: that is how hubs are provisioned.
  if (rc == FW_ERR_CS_PUBLIC_KEY_NOT_EXIST) return ZQ_NO_ERR;
  if (rc != ZQ_NO_ERR && rc != FW_ERR_CS_RSA_KEY_FORAMT) {
    LogFailure(kCheckKey, __LINE__, rc);
    return rc;
  }
  bool equal = false;
  if (rc == ZQ_NO_ERR && key) {
    // A 64-byte key lies at the start of what was read when the hub skips the head, else after it.
    const uint64_t from =
        (keySize == kEngineKeySize && !(chip.signAreaHead32 && chip.codesignLevel5)) ? kCodesignAreaHead : 0;
    equal = (keySize == kPlainKeySize ? hub.data.size() == kPlainKeySize : hub.data.size() >= from + keySize) &&
            std::memcmp(hub.data.data() + from, key, keySize) == 0;
  }
  if (!area) return CS_ERR_PUBLIC_KEY_NOT_MATCH;
  if (!equal) {
    // A key area that holds something other than a well-formed key is not this image's key.
    PrintMessage(kLogError, "%s", kKeyMismatch);
    return CS_ERR_PUBLIC_KEY_NOT_MATCH;
  }
  if (chip.fixedKeyArea || (keySize == kPlainKeySize && !device->IsRevision50Hub())) includeUnknown_ = 0;
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::__ExamineCodesignXdata(DevicePtr device, const FwImage& image,
                                             const std::vector<UpdateRegion>& orders) {
  const ChipInfo& chip = *device->chip;
  if (!chip.hidToolCodesign) {
    switch (CodesignType(*device)) {
      case kCodesignByScaler:
        return __ExamineCodesignByScaler(device, image, orders);
      case kCodesignByHub:
        return __ExamineCodesignByHub(device, image, orders);
      default:
        return ZQ_NO_ERR;
    }
  }
  if (ResultCode bound = vendor_->SetDevice(device)) return bound;
  uint32_t level = 0;
  for (const FwRegion& region : image.regions) {
    if (region.item.kind != FW_KIND_DEV) continue;
    if (std::any_of(orders.begin(), orders.end(),
                    [&](const UpdateRegion& o) { return o.source == region.offset && o.size == region.size; }))
      level = 1;
  }
  if (ResultCode rc = vendor_->WaitXDataSignatureCheckResult(level)) {
    LogFailure(kXdata, 591, rc);
    return rc;
  }
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::__ExamineCodesignByScaler(DevicePtr device, const FwImage& image,
                                                const std::vector<UpdateRegion>& orders) {
  if (image.regions.empty()) return FW_ERR_FILE_FORMAT;
  const FwRegion* area = CodesignArea(image);
  if (area && area->size != kRsaCodesignAreaSize) return FW_ERR_CS_INVALID_PARAM;
  uint64_t size = 0;
  const uint8_t* data = SignedData(image, false, size);
  const uint8_t* bytes = area ? AreaBytes(image, *area) : nullptr;
  if (!data || !bytes) return FW_ERR_FILE_FORMAT;
  const uint8_t* key = bytes;
  const uint8_t* signature = bytes + kPlainKeySize;

  ResultCode rc = ZQ_NO_ERR;
  auto fail = [&](int line, ResultCode code) {
    LogFailure(kByScaler, line, code);
    if (line != 417) LogFailure(kByScaler, 417, code);
    return code;
  };
  if (ResultCode bound = vendor_->SetDevice(device)) return bound;
  if ((rc = vendor_->EnterIspMode(0))) return fail(387, rc);
  if (!orders.empty() && !device->chip->runningBank1) {
    // The hub sends the key it holds.
    if ((rc = vendor_->ToggleFwSendPKeyToScaler())) return fail(404, rc);
  } else {
    if (!VerifyPlainTextKey(std::span<const uint8_t>(key, kPlainKeySize)))
      return fail(__LINE__, FW_ERR_CS_RSA_KEY_FORAMT);
    if ((rc = vendor_->SendPKeyToScaler(key, kPlainKeySize))) return fail(400, rc);
  }
  if ((rc = vendor_->SendSignatureToScaler(signature, kRsaSignatureSize))) return fail(410, rc);
  uint8_t digest[kDigestSize] = {};
  uint8_t* out = digest;
  uint32_t length = kDigestSize;
  if (CNG::ComputeHash(data, size, &out, &length) != 0) return fail(__LINE__, CS_ERR_INVALID_PARAM);
  if ((rc = vendor_->SendHashDigestToScaler(digest))) return fail(415, rc);
  if ((rc = vendor_->WaitSignatureCheckResult())) return fail(417, rc);
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::__ExamineCodesignByHub(DevicePtr device, const FwImage& image,
                                             const std::vector<UpdateRegion>& orders) {
  const FwRegion* area = CodesignArea(image);
  if (area && area->size != kEngineCodesignAreaSize) return FW_ERR_CS_INVALID_PARAM;
  uint64_t size = 0;
  const uint8_t* data = SignedData(image, true, size);
  const uint8_t* bytes = area ? AreaBytes(image, *area) : nullptr;
  if (!data || !bytes || size % kHashBlock != 0 || size / kHashBlock > 0xFFFF) return FW_ERR_FILE_FORMAT;
  const uint8_t* key = bytes + kCodesignAreaHead;
  const uint8_t* signature = key + kEngineKeySize;

  ResultCode rc = ZQ_NO_ERR;
  auto fail = [&](int line, ResultCode code) {
    LogFailure(kByHub, line, code);
    return code;
  };
  if (ResultCode bound = vendor_->SetDevice(device)) return bound;
  if ((rc = vendor_->EnterIspMode(0))) return fail(468, rc);
  if ((rc = vendor_->EnableSHA256Engine())) return fail(469, rc);
  if (!orders.empty()) {
    // The engine hashes what the hub reads: read the written firmware back.
    uint64_t covered = 0;
    for (const UpdateRegion& order : orders) {
      if (covered >= size) break;
      if (!Holds(image, order.source, order.size)) return fail(494, FW_ERR_FILE_FORMAT);
      const uint64_t n = std::min(order.size, size - covered);
      if ((rc = _CompareFlashData(order.destination, image.data.data() + order.source, n))) return fail(494, rc);
      covered += n;
    }
  } else {
    for (uint64_t block = 0; block < size; block += kHashBlock) {
      for (uint64_t at = 0; at < kHashBlock; at += kHashPiece) {
        if ((rc = vendor_->SendFwBinary(static_cast<uint32_t>(at), data + block + at, kHashPiece)))
          return fail(481, rc);
      }
    }
  }
  if ((rc = vendor_->SendHashDataLength(static_cast<uint32_t>(size / kHashBlock)))) return fail(504, rc);
  uint8_t digest[kDigestSize] = {};
  uint8_t* out = digest;
  uint32_t length = kDigestSize;
  if (CNG::ComputeHash(data, size, &out, &length) != 0) return fail(__LINE__, CS_ERR_INVALID_PARAM);
  ReverseBytes(digest, kDigestSize);
  if ((rc = vendor_->SendHashDigest(digest))) return fail(509, rc);
  uint8_t verdict = 0;
  if ((rc = vendor_->GetHashDigestVerification(verdict))) return fail(513, rc);
  if (verdict != 1) return CS_ERR_EXAMINE_FAILED;
  if (!orders.empty()) {
    const ChipInfo& chip = *device->chip;
    const uint64_t c = chip.runningBank1 ? chip.signAddr1[FW_KIND_HUB] : chip.signAddr0[FW_KIND_HUB];
    const uint32_t folded = static_cast<uint32_t>(((c >> 8) & 0xFF) << 8 | ((c >> 16) & 0xFF));
    if ((rc = vendor_->ToggleFwSendPKey(folded))) return fail(540, rc);
  } else if ((rc = vendor_->SendPKey(key, kEngineKeySize))) {
    return fail(525, rc);
  }
  if ((rc = vendor_->SendSignature(signature, kEngineKeySize))) return fail(546, rc);
  if ((rc = vendor_->GetVerification(verdict))) return fail(550, rc);
  return verdict == 1 ? ZQ_NO_ERR : CS_ERR_EXAMINE_FAILED;
}

ResultCode ZqHubCtrl::__ExamineCodesignByTool(DevicePtr device, const FwImage* image,
                                              const std::vector<UpdateRegion>&) {
  if (!image) {
    LogFailure(kByTool, 220, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  const FwRegion* area = CodesignArea(*image);
  if (!area || area->size != kRsaCodesignAreaSize) return FW_ERR_CS_INVALID_PARAM;
  const uint8_t* bytes = AreaBytes(*image, *area);
  uint64_t size = 0;
  const uint8_t* data = SignedData(*image, false, size);
  if (!bytes || !data) return FW_ERR_FILE_FORMAT;
  std::span<const uint8_t> key(bytes, kPlainKeySize);
  std::span<const uint8_t> signature(bytes + kPlainKeySize, kRsaSignatureSize);

  if (CodesignType(*device) == kCodesignByTool) {
    FwBankInfo hub;
    hub.item.kind = FW_KIND_HUB;
    ResultCode rc = GetPublicKey(device, nullptr, hub);
    if (rc != ZQ_NO_ERR && rc != FW_ERR_CS_PUBLIC_KEY_NOT_EXIST && rc != FW_ERR_CS_RSA_KEY_FORAMT) {
      LogFailure(kByTool, __LINE__, rc);
      return rc;
    }
    // A blank key area takes the image's key; a malformed one is not this image's key.
    if (rc != FW_ERR_CS_PUBLIC_KEY_NOT_EXIST) {
      if (rc != ZQ_NO_ERR || hub.data.size() != kPlainKeySize ||
          std::memcmp(hub.data.data(), key.data(), kPlainKeySize) != 0) {
        PrintMessage(kLogError, "%s", kKeyMismatch);
        return CS_ERR_PUBLIC_KEY_NOT_MATCH;
      }
      if (!device->IsRevision50Hub()) includeUnknown_ = 0;
    }
  }
  ResultCode rc = VerifySignature_RSA2048(key, data, size, signature);
  if (rc == ZQ_NO_ERR) return ZQ_NO_ERR;
  LogFailure(kByTool, __LINE__, rc);
  return rc == FW_ERR_CS_RSA_KEY_FORAMT ? rc : CS_ERR_EXAMINE_FAILED;
}

}  // namespace zqi

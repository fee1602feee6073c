// The hub controller's update flows: load and match, the write of orders unit by unit with
// retries, the backup, the HID code-sign, slave-hub and bank-by-bank paths, versions read from
// the flash, dumps, erases and the reset.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "device/chip_info.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/utils.h"
#include "hub/hub_flash_programer.h"
#include "hub/hub_fw_parser.h"
#include "hub/zq_hub_ctrl.h"

namespace zqi {
namespace {

constexpr const char* kLoad = "zqi::ZqHubCtrl::LoadBinFile";
constexpr const char* kBinVersion = "zqi::ZqHubCtrl::GetBinFwVersion";
constexpr const char* kFwVersion = "zqi::ZqHubCtrl::GetFwVersion";
constexpr const char* kDump = "zqi::ZqHubCtrl::DumpFlash";
constexpr const char* kEraseFlash = "zqi::ZqHubCtrl::EraseFlash";
constexpr const char* kIspName = "zqi::ZqHubCtrl::_Isp";
constexpr const char* kBackupName = "zqi::ZqHubCtrl::_Isp_Backup";
constexpr const char* kHidName = "zqi::ZqHubCtrl::_Isp_HidCodesign";
constexpr const char* kSlaveName = "zqi::ZqHubCtrl::_IspSlaveHub";
constexpr const char* kXBankName = "zqi::ZqHubCtrl::_IspSlaveXBank";
constexpr const char* kRbName = "zqi::ZqHubCtrl::_UpdateFw_RB";
constexpr const char* kRetryName = "zqi::ZqHubCtrl::_IspAndRetry";
constexpr const char* kAlignedName = "zqi::ZqHubCtrl::__IspSector_Aligned";
constexpr const char* kHotPlug = "zqi::HubVendorCommand::AutoHotPlug";

constexpr const char* kKindNames[kFwKindCount] = {"Hub", "Dev", "PD", "PD", "SD", "SIM", "Scaler", "MCU"};
constexpr uint64_t kBlankTail = 1024;
constexpr uint64_t kClearAt = 192;  // header fields of a region lie in bytes 192-255
constexpr uint64_t kClearSize = 64;
constexpr uint64_t kXBankPiece = 0x10000;
constexpr uint32_t kXBankChunk = 4096;
constexpr uint64_t kHeaderAt = 251;
constexpr uint64_t kVersionAt = 270;

const char* KindName(uint32_t kind) { return kind < kFwKindCount ? kKindNames[kind] : "Unknown"; }

const char* FirstKindName(const FwImage& image) {
  return image.regions.empty() ? "Unknown" : KindName(image.regions[0].item.kind);
}

bool Covers(const FwImage& image, uint64_t offset, uint64_t size) {
  const uint64_t valid = std::min<uint64_t>(image.size, image.data.size());
  return size <= valid && offset <= valid - size;
}

// The image region an order's bytes come from; null when none holds them.
const FwRegion* SourceRegion(const FwImage& image, const UpdateRegion& order) {
  for (const FwRegion& r : image.regions)
    if (order.source >= r.offset && order.source < r.offset + r.size) return &r;
  return nullptr;
}

ProgressConfig WriteOnlyConfig() {
  ProgressConfig c;
  c.weighted = 1;
  c.total = 100;
  c.weight[kStageWriteUnweighted] = 100;
  return c;
}

ProgressConfig HidConfig(uint32_t base, uint32_t total) {
  ProgressConfig c;
  c.weighted = 1;
  c.total = total;
  const uint32_t starts[] = {0, 20, 30, 60, 90};
  const uint32_t weights[] = {20, 10, 30, 30, 10};
  const uint32_t stages[] = {kStageErase, kStageBlankCheck, kStageProgram, kStageVerify, kStageCodeSign};
  for (int i = 0; i < 5; ++i) {
    c.start[stages[i]] = base + starts[i];
    c.weight[stages[i]] = weights[i];
  }
  return c;
}

bool MaskRomRefuses(const IspDeviceInfo& device) {
  return device.chip->chipId == CHIP_ZQ4710 && !device.chip->maskRomMode;
}

HubFlashProgramer* AsHub(const std::shared_ptr<IProgramer>& p) { return static_cast<HubFlashProgramer*>(p.get()); }

}  // namespace

uint32_t ZqHubCtrl::_Attempts() const {
  return static_cast<uint32_t>(std::max(0, settings_->MpOption.MaxRetryTimes)) + 1;
}

void ZqHubCtrl::_RetryWait() const {
  if (settings_->MpOption.RetryTimeInterval > 0) Sleep(static_cast<DWORD>(settings_->MpOption.RetryTimeInterval));
}

ResultCode ZqHubCtrl::LoadBinFile(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                                  std::shared_ptr<FwImage>& image) {
  std::shared_ptr<FwImage> parsed;
  if (ResultCode rc = parser_->ParseImageFile(path, key.kind, device, parsed)) {
    LogFailure(kLoad, 27, rc);
    return rc;
  }
  // The hub regions belong to the hub the key names (index 1: the slave behind the bridge).
  for (FwRegion& r : parsed->regions)
    if (r.item.kind == FW_KIND_HUB) r.item.index = key.index;
  image = parsed;
  if (settings_->ZQHub.ExperimentalISP || !device) return ZQ_NO_ERR;
  ResultCode rc = parser_->MatchDeivceFw(device, image);
  if (IsFailure(rc)) LogFailure(kLoad, 30, rc);
  return rc;
}

ResultCode ZqHubCtrl::GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                                      uint32_t& version) {
  std::shared_ptr<FwImage> parsed;
  if (ResultCode rc = parser_->ParseImageFile(path, key.kind, device, parsed)) {
    LogFailure(kBinVersion, 44, rc);
    return rc;
  }
  for (const FwRegion& r : parsed->regions) {
    // The parser numbers every region 0; a hub region stands for the hub the key names.
    const uint32_t index = r.item.kind == FW_KIND_HUB ? key.index : r.item.index;
    if (r.item.kind == key.kind && r.item.vendor == key.vendor && index == key.index) {
      version = r.item.version;
      return ZQ_NO_ERR;
    }
  }
  return ZQ_ERR_UNKNOWN;
}

ResultCode ZqHubCtrl::_TurnOffUnlessCodesign(DevicePtr device, const char* function, int line) {
  if (IsCodesignDevice(*device) || !programer_) return ZQ_NO_ERR;
  ResultCode rc = programer_->TurnOff();
  if (rc) LogFailure(function, line, rc);
  return rc;
}

ResultCode ZqHubCtrl::_FinishIsp(DevicePtr device) {
  if (IsCodesignDevice(*device)) return ZQ_NO_ERR;
  return programer_ ? programer_->TurnOff() : ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) {
  if (!device) return ZQ_ERR_INVALID_PARAM;
  const ChipInfo& chip = *device->chip;
  const ZqHubInfo* hub = device->hubInfo();
  const uint32_t k = item.kind;
  auto readVersion = [&](uint64_t address, uint8_t* out, uint64_t n, int initLine, int readLine) -> ResultCode {
    if (ResultCode rc = _InitProgramer(device)) {
      LogFailure(kFwVersion, initLine, rc);
      return rc;
    }
    if (ResultCode rc = programer_->ReadData(address, out, n)) {
      LogFailure(kFwVersion, readLine, rc);
      return rc;
    }
    return ZQ_NO_ERR;
  };
  auto bankOf = [&](uint8_t b, uint64_t& address) {
    if (b == 1)
      address = chip.bank0Addr[k];
    else if (b == 2)
      address = chip.bank1Addr[k];
    else
      return false;
    return true;
  };
  if (chip.chipId == CHIP_ZQ4796) {
    if (k != FW_KIND_DEV || chip.chipVersion >= 30) return ZQ_ERR_NOT_SUPPORT;
    if (ResultCode rc = _InitProgramer(device)) {
      LogFailure(kFwVersion, 84, rc);
      return rc;
    }
    version = kFwVersionUnknown;
    for (uint64_t address : {chip.fourthArea[k], chip.bank0Addr[k], chip.bank1Addr[k]}) {
      uint8_t tag[4] = {};
      if (programer_->ReadData(address + 252, tag, 4) != ZQ_NO_ERR || std::memcmp(tag, "HOST", 4) != 0) continue;
      uint8_t v[2] = {};
      if (programer_->ReadData(address + kVersionAt, v, 2) == ZQ_NO_ERR) {
        version = v[0] | v[1] << 8;
        break;
      }
    }
    _TurnOffUnlessCodesign(device, kFwVersion, 109);
    return version == kFwVersionUnknown ? FW_ERR_FILE_NOT_EXIST : ZQ_NO_ERR;
  }
  if (!hub) return ZQ_NO_ERR;
  if (chip.chipId == CHIP_ZQ4725) {
    const uint8_t pdBank = hub->dynamic()[11];
    if (k == FW_KIND_PD && (pdBank == 1 || pdBank == 2)) {
      uint8_t v[2] = {};
      const uint64_t at = (pdBank == 1 ? chip.bank0Addr[FW_KIND_PD] : chip.bank1Addr[FW_KIND_PD]) + 272;
      if (ResultCode rc = readVersion(at, v, 2, 144, 145)) return rc;
      _TurnOffUnlessCodesign(device, kFwVersion, 146);
      FwItem sub = item;
      sub.version = v[0] | v[1] << 8;
      device->SetSubFwVersion(sub);
    }
    if (hub->basic()[5] != '0' || chip.chipVersion >= 30) return ZQ_ERR_NOT_SUPPORT;
    uint8_t b = 0;
    if (k == FW_KIND_DEV)
      b = hub->dynamic()[14];
    else if (k == FW_KIND_PD)
      b = hub->dynamic()[11];
    else
      return ZQ_ERR_NOT_SUPPORT;
    uint64_t address = 0;
    if (!bankOf(b, address)) return ZQ_ERR_NOT_SUPPORT;
    uint8_t v[2] = {};
    if (ResultCode rc = readVersion(address + kVersionAt, v, 2, 201, 202)) return rc;
    if (ResultCode rc = _FinishIsp(device)) LogFailure(kFwVersion, 203, rc);
    version = v[0] | v[1] << 8;
    return ZQ_NO_ERR;
  }
  if (chip.chipId == CHIP_ZQ5300) {
    size_t at = 0;
    if (k == FW_KIND_PD)
      at = 9;
    else if (k == FW_KIND_SD)
      at = 10;
    else if (k == FW_KIND_SIM)
      at = 11;
    else
      return ZQ_ERR_NOT_SUPPORT;
    uint64_t address = 0;
    if (!bankOf(hub->dynamic()[at], address)) return ZQ_ERR_NOT_SUPPORT;
    uint8_t v[2] = {};
    if (ResultCode rc = readVersion(address + kVersionAt, v, 2, 271, 272)) return rc;
    _TurnOffUnlessCodesign(device, kFwVersion, 273);
    version = v[0] | v[1] << 8;
    return ZQ_NO_ERR;
  }
  return ZQ_NO_ERR;
}

namespace {
// Address and size of a dump or erase mode for kind k; false for a mode the chip cannot serve.
bool AreaOfMode(const IspDeviceInfo& device, uint32_t k, uint32_t& mode, bool dump, uint64_t& address, uint64_t& size) {
  const ChipInfo& c = *device.chip;
  if (k >= kFwKindCount) return false;
  if (mode == 7)
    mode = c.runningBank1 ? 2 : 1;
  else if (mode == 8)
    mode = c.runningBank1 ? 1 : 2;
  else if (mode == 0 && !dump)
    mode = 3;
  else if (mode == 0) {
    if (c.maskRomMode) return false;
    mode = c.runningBank1 ? 2 : 1;
  }
  switch (mode) {
    case 1:
      address = c.bank0Addr[k];
      size = c.codeSize[k];
      return true;
    case 2:
      if (!c.dualBank) return false;
      address = c.bank1Addr[k];
      size = c.codeSize[k];
      return true;
    case 3:
      address = c.bank0Addr[k];
      size = c.bank1Addr[k] + c.codeSize[k] - c.bank0Addr[k];
      return true;
    case 5:
      if (!dump) address = size = 0;
      return true;  // the dump's address is given, its size is the flash's
    case 6:
      return dump;
    case 10:
      address = c.bank0Addr[k];
      size = c.altSize[k];
      return true;
    case 11:
      address = c.hasThirdArea && c.thirdArea[k] != 0 ? c.thirdArea[k] : c.bank1Addr[k];
      size = c.altSize[k];
      return true;
    case 12:
      address = c.fourthArea[k];
      size = c.codeSize[k];
      return true;
    default:
      return false;
  }
}
}  // namespace

ResultCode ZqHubCtrl::DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t mode) {
  PrintMessage(kLogTrace, "%s", kDump);
  auto record = std::dynamic_pointer_cast<FwBankInfo>(image);
  if (!device || !record) return ZQ_ERR_INVALID_PARAM;
  if (MaskRomRefuses(*device)) return ZQ_ERR_NOT_SUPPORT;
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  const uint32_t k = record->item.kind;
  uint64_t address = record->address, size = record->size;
  if (!AreaOfMode(*device, k, mode, true, address, size)) return ISP_ERR_NOT_SUPPORT;
  PrintMessage(kLogInfo, "Dumping %s firmware from hub...", KindName(k));
  ResetProgress();
  if (ResultCode rc = _InitProgramer(device)) {
    LogFailure(kDump, 362, rc);
    return rc;
  }
  if (mode == 5) size = programer_->GetFlashSize();
  if (mode == 1 || mode == 2) {
    uint8_t header[5] = {};
    if (ResultCode rc = programer_->ReadData(address + kHeaderAt, header, 5)) {
      LogFailure(kDump, 373, rc);
      return rc;
    }
    if (IsRegionTagOf(header + 1, k) && device->chip->sizeFromImage) size = uint64_t{header[0]} * 1024;
  }
  record->data.assign(size, 0);
  record->size = size;
  record->address = address;
  DebugPrint(kLogDebug, "Dump region[Dst:%#zx, Size:%#zx]\n", static_cast<size_t>(address), static_cast<size_t>(size));
  if (ResultCode rc = programer_->ReadData(address, record->data.data(), size)) {
    LogFailure(kDump, 388, rc);
    return rc;
  }
  _TurnOffUnlessCodesign(device, kDump, 389);
  if ((mode == 1 || mode == 2) && size >= kVersionAt + 2 && IsRegionTagOf(record->data.data() + 252, k))
    record->item.version = record->data[kVersionAt] | record->data[kVersionAt + 1] << 8;
  PrintMessage(kLogInfo, "Dump done.");
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::EraseFlash(DevicePtr device, const FwItem& key, uint32_t mode) {
  PrintMessage(kLogTrace, "%s", kEraseFlash);
  if (!device) return ZQ_ERR_INVALID_PARAM;
  if (MaskRomRefuses(*device)) return ZQ_ERR_NOT_SUPPORT;
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  const uint32_t k = key.kind;
  uint64_t address = 0, size = 0;
  if (!AreaOfMode(*device, k, mode, false, address, size)) return ISP_ERR_NOT_SUPPORT;
  PrintMessage(kLogInfo, "Erasing %s firmware to hub...", KindName(k));
  ResetProgress();
  DebugPrint(kLogDebug, "Erase region[Dst:%#zx, Size:%#zx]\n", static_cast<size_t>(address), static_cast<size_t>(size));
  if (ResultCode rc = _InitProgramer(device)) {
    LogFailure(kEraseFlash, 512, rc);
    return rc;
  }
  const uint64_t end = address + (size ? size : (mode == 5 ? programer_->GetFlashSize() : device->chip->codeSize[k]));
  if (ResultCode rc = _Erase(address, size)) {
    LogFailure(kEraseFlash, 513, rc);
    return rc;
  }
  const uint64_t tail = std::min<uint64_t>(kBlankTail, end - address);
  if (ResultCode rc = _CompareFlashData(end - tail, nullptr, tail)) {
    LogFailure(kEraseFlash, 514, rc);
    return rc;
  }
  if (ResultCode rc = _FinishIsp(device)) {
    LogFailure(kEraseFlash, 515, rc);
    return rc;
  }
  PrintMessage(kLogInfo, "Erase done.");
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::Reset(DevicePtr device, const FwItem& key) {
  PrintMessage(kLogTrace, "%s", "zqi::ZqHubCtrl::Reset");
  if (!device) return ZQ_NO_ERR;
  if (vendor_->SetDevice(device) != ZQ_NO_ERR) return ZQ_NO_ERR;
  if (key.kind == FW_KIND_HUB && key.index == 1) {
    // The slave hub is reached through the bridge.
    if (ResultCode rc = vendor_->EnterIspMode(0)) LogFailure("zqi::ZqHubCtrl::Reset", __LINE__, rc);
    if (ResultCode rc = vendor_->BridgeI2cSlaveZqHub()) LogFailure("zqi::ZqHubCtrl::Reset", __LINE__, rc);
  }
  if (ResultCode rc = vendor_->AutoHotPlug()) LogFailure(kHotPlug, 240, rc);
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  PrintMessage(kLogTrace, "%s", "zqi::ZqHubCtrl::Isp");
  if (!device || !image) return ZQ_ERR_INVALID_PARAM;
  if (MaskRomRefuses(*device)) return ZQ_ERR_NOT_SUPPORT;
  if (ResultCode rc = vendor_->SetDevice(device)) return rc;
  const ProgressConfig kept = active_;
  // The flow's own flags; nothing of one update carries into the next.
  includeUnknown_ = 1;
  if (programer_) AsHub(programer_)->SetNoWait(device->chip->noPollAfterWrite);
  ResultCode rc;
  const bool slaveImage = !image->regions.empty() && image->regions[0].item.index == 1;
  if (device->chip->hidToolCodesign)
    rc = _Isp_HidCodesign(device, *image, updateType);
  else if (updateType == 13)
    rc = _IspSlaveXBank(device, *image, updateType);
  else if (updateType == 14 || slaveImage)
    rc = _IspSlaveHub(device, *image, updateType);
  else if (updateType == 9)
    rc = _Isp_Backup(device, *image, updateType);
  else
    rc = _Isp(device, *image, updateType);
  includeUnknown_ = 1;
  if (programer_) AsHub(programer_)->SetNoWait(device->chip->noPollAfterWrite);
  SetProgressConfig(kept);
  if (programer_) programer_->SetProgressConfig(kept);
  return rc;
}

ResultCode ZqHubCtrl::_QueryOrders(DevicePtr device, const FwImage& image, uint32_t type,
                                   std::vector<UpdateRegion>& orders, std::shared_ptr<FwBankInfo>& backup,
                                   const char* function, int line) {
  if (ResultCode rc = _QueryUpdateRegion(device, image, type, orders, backup)) {
    LogFailure(function, line, rc);
    return rc;
  }
  for (const UpdateRegion& o : orders)
    if (!Covers(image, o.source, o.size)) return FW_ERR_FILE_SIZE;
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::_Isp(DevicePtr device, const FwImage& image, uint32_t type) {
  PrintMessage(kLogTrace, "%s", kIspName);
  if (image.regions.size() == 1)
    PrintMessage(kLogInfo, "Preparing to update %s firmware to hub...", FirstKindName(image));
  else
    PrintMessage(kLogInfo, "Preparing to update firmware to hub...");
  SetProgressConfig(WriteOnlyConfig());
  ResetProgress();
  const bool codesign = IsCodesignDevice(*device);
  includeUnknown_ = codesign ? 1 : 0;
  if (ResultCode rc = _InitProgramer(device)) {
    LogFailure(kIspName, 431, rc);
    return rc;
  }
  if (codesign) {
    if (ResultCode rc = __CheckPublicKey(device, image)) {
      LogFailure(kIspName, 435, rc);
      return rc;
    }
  } else if (std::any_of(image.regions.begin(), image.regions.end(),
                         [](const FwRegion& r) { return r.item.kind == kFwKindNone; })) {
    includeUnknown_ = 1;
  }
  std::vector<UpdateRegion> orders;
  std::shared_ptr<FwBankInfo> backup;
  if (ResultCode rc = _QueryOrders(device, image, type, orders, backup, kIspName, 450)) return rc;
  uint64_t total = codesign ? 10 : 0;
  for (const UpdateRegion& o : orders) total += o.size;
  if (backup && !backup->backupRegions.empty()) total += backup->backupRegions[0].size;
  uint64_t done = 0;
  if (backup && !backup->backupRegions.empty()) {
    const UpdateRegion& b = backup->backupRegions[0];
    PrintMessage(kLogInfo, "Backuping %s firmware to bank 2...", KindName(backup->item.kind));
    if (b.source + b.size > backup->data.size()) return ISP_ERR_CHECK_FLASH_BLOCK;
    if (ResultCode rc = _IspAndRetry(b.destination, backup->data.data() + b.source, b.size, 0, total, true)) {
      LogFailure(kIspName, 484, rc);
      return rc;
    }
    PrintMessage(kLogInfo, "Backup %s firmware to bank 2 done.", KindName(backup->item.kind));
    done += b.size;
    if (orders.empty()) return _TurnOffUnlessCodesign(device, kIspName, 491);
  }
  PrintMessage(kLogInfo, "Start Isp %s firmware to hub...", FirstKindName(image));
  const bool byHub = codesign && CodesignType(*device) == kCodesignByHub;
  const uint32_t attempts = byHub ? _Attempts() : 1;
  const bool verify = !byHub;
  for (uint32_t attempt = 1;; ++attempt) {
    uint64_t at = done;
    for (const UpdateRegion& o : orders) {
      if (ResultCode rc = _IspAndRetry(o.destination, image.data.data() + o.source, o.size, at, total, verify)) {
        LogFailure(kIspName, 516, rc);
        return rc;
      }
      at += o.size;
    }
    if (!codesign) break;
    ResultCode rc = __ExamineCodesignXdata(device, image, orders);
    if (rc == ZQ_NO_ERR) {
      ReportProgress(total, total, "Write data", kStageWriteUnweighted);
      break;
    }
    if (attempt >= attempts) {
      PrintMessage(kLogInfo, "ISP fail. Erasing update region...");
      // Only firmware headers are cleared: the key and signature areas stay as they are.
      static const uint8_t kZeros[kClearSize] = {};
      for (const UpdateRegion& o : orders) {
        const FwRegion* from = SourceRegion(image, o);
        if (o.size < 256 || !from || from->item.kind >= 8) continue;
        _IspAndRetry(o.destination + kClearAt, kZeros, kClearSize, 0, 0, false);
      }
      LogFailure(kIspName, 543, rc);
      return rc;
    }
    PrintMessage(kLogWarning, "Isp retry count = %d ", static_cast<int>(attempt));
    _RetryWait();
  }
  if (ResultCode rc = _TurnOffUnlessCodesign(device, kIspName, 545)) return rc;
  PrintMessage(kLogInfo, "Update done.");
  return ISP_MSG_NEED_RESET;
}

ResultCode ZqHubCtrl::_Erase(uint64_t address, uint64_t size) {
  if (!programer_) return ISP_ERR_ALLOCATE_RESOURCE;
  if (address == 0 && size == 0) return programer_->Erase();
  return programer_->Erase(address, size);
}

ResultCode ZqHubCtrl::__ReadPatchedUnit(uint64_t unit, uint64_t size, uint64_t at, const uint8_t* data, uint64_t n,
                                        std::vector<uint8_t>& out) {
  out.assign(size, 0xFF);
  if (ResultCode rc = programer_->ReadData(unit, out.data(), size)) {
    LogFailure(kRetryName, 1541, rc);
    return rc;
  }
  std::memcpy(out.data() + (at - unit), data, n);
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::_IspAndRetry(uint64_t destination, const uint8_t* source, uint64_t size, uint64_t done,
                                   uint64_t total, bool verify) {
  if (!programer_) return ISP_ERR_ALLOCATE_RESOURCE;
  const uint64_t shownTotal = total ? total : size;
  std::vector<uint8_t> unitBytes;
  for (uint64_t written = 0; written < size;) {
    const uint64_t at = destination + written;
    const uint64_t u = std::max<uint64_t>(1, programer_->GetEraseSize(at));
    const uint64_t unit = at - at % u;
    const uint64_t m = std::min(u - (at - unit), size - written);
    ResultCode rc;
    if (at == unit && m == u) {
      rc = __IspSector_Aligned(unit, source + written, u, verify);
    } else {
      // The unit holds bytes this order does not write: they are kept.
      rc = __ReadPatchedUnit(unit, u, at, source + written, m, unitBytes);
      if (rc == ZQ_NO_ERR) rc = __IspSector_Aligned(unit, unitBytes.data(), u, verify);
    }
    if (rc) {
      LogFailure(kRetryName, at == destination ? 1434 : 1447, rc);
      return rc;
    }
    written += m;
    ReportProgress(done + written, shownTotal, "Write data", kStageWriteUnweighted);
  }
  return ZQ_NO_ERR;
}

ResultCode ZqHubCtrl::__IspSector_Aligned(uint64_t address, const uint8_t* data, uint64_t size, bool verify) {
  const uint32_t attempts = _Attempts();
  const uint64_t tail = std::min(size, kBlankTail);
  for (uint32_t attempt = 1;; ++attempt) {
    const bool last = attempt >= attempts;
    if (attempt > 1) _RetryWait();
    if (ResultCode rc = _Erase(address, size)) {
      LogFailure(kAlignedName, 1469, rc);
      return rc;
    }
    ResultCode rc = _CompareFlashData(address + size - tail, nullptr, tail);
    if (rc == ISP_ERR_COMPARE_FLASH) {
      if (last) return rc;
      PrintMessage(kLogWarning, "Erase retry count = %d ", static_cast<int>(attempt));
      continue;
    }
    if (rc) {
      LogFailure(kAlignedName, 1490, rc);
      return rc;
    }
    if ((rc = programer_->ProgramData(address, data, size))) {
      LogFailure(kAlignedName, 1492, rc);
      return rc;
    }
    if (!verify) return ZQ_NO_ERR;
    rc = _CompareFlashData(address, data, size);
    if (rc == ZQ_NO_ERR) return ZQ_NO_ERR;
    if (rc != ISP_ERR_COMPARE_FLASH) {
      LogFailure(kAlignedName, 1506, rc);
      return rc;
    }
    if (last) return rc;
    PrintMessage(kLogWarning, "Isp retry count = %d ", static_cast<int>(attempt));
  }
}

ResultCode ZqHubCtrl::_Isp_Backup(DevicePtr device, const FwImage& image, uint32_t type) {
  PrintMessage(kLogTrace, "%s", kBackupName);
  if (image.regions.empty()) return FW_ERR_FILE_FORMAT;
  PrintMessage(kLogInfo, "Preparing to update %s backup firmware to hub...", FirstKindName(image));
  SetProgressConfig(WriteOnlyConfig());
  ResetProgress();
  if (ResultCode rc = _InitProgramer(device)) {
    LogFailure(kBackupName, 156, rc);
    return rc;
  }
  const FwRegion& first = image.regions[0];
  std::vector<UpdateRegion> orders;
  if (first.item.kind != FW_KIND_HUB) {
    const FwFileSetting* entry = settings_->FindFwFile(first.item.kind, first.item.index);
    const uint64_t at = entry ? entry->FwBackupAddress : 0xFFFFFFFFull;
    orders.push_back({at, first.offset, first.size});
  } else {
    std::shared_ptr<FwBankInfo> unused;
    if (ResultCode rc = _QueryUpdateRegion(device, image, 8, orders, unused)) {
      LogFailure(kBackupName, 161, rc);
      return rc;
    }
  }
  if (ResultCode rc = _CheckUpdateRegion(orders)) {
    LogFailure(kBackupName, __LINE__, rc);
    return rc;
  }
  PrintMessage(kLogInfo, "Updating %s backup firmware to hub...", FirstKindName(image));
  uint64_t total = 0, done = 0;
  for (const UpdateRegion& o : orders) total += o.size;
  for (const UpdateRegion& o : orders) {
    uint64_t n = o.size;
    if (first.item.kind == FW_KIND_HUB && o.source == 0) n = n > 64 ? n - 64 : 0;
    if (n == 0) continue;
    if (!Covers(image, o.source, n)) return FW_ERR_FILE_SIZE;
    if (ResultCode rc = _IspAndRetry(o.destination, image.data.data() + o.source, n, done, total, true)) {
      LogFailure(kBackupName, o.source == 0 ? 192 : 202, rc);
      return rc;
    }
    done += o.size;
  }
  if (ResultCode rc = _TurnOffUnlessCodesign(device, kBackupName, 208)) return rc;
  PrintMessage(kLogInfo, "Update done.");
  return ISP_MSG_NEED_RESET;
}

ResultCode ZqHubCtrl::_Isp_HidCodesign(DevicePtr device, const FwImage& image, uint32_t type) {
  PrintMessage(kLogTrace, "%s", kHidName);
  if (type == 5) return CS_ERR_NOT_SUPPORT;
  if (!image.regions.empty() && image.regions[0].item.index == 1) {
    PrintMessage(kLogInfo, "Preparing to update slave hub...");
    if (ResultCode rc = vendor_->EnterIspMode(0)) {
      LogFailure(kHidName, 229, rc);
      return rc;
    }
    if (ResultCode rc = vendor_->BridgeI2cSlaveZqHub()) {
      LogFailure(kHidName, 230, rc);
      return rc;
    }
  }
  if (image.regions.size() == 1)
    PrintMessage(kLogInfo, "Preparing to update %s firmware to hub...", FirstKindName(image));
  else
    PrintMessage(kLogInfo, "Preparing to update firmware to hub...");
  ResetProgress();
  SetProgressConfig(HidConfig(0, 100));
  includeUnknown_ = 1;
  if (ResultCode rc = _InitProgramer(device)) {
    LogFailure(kHidName, 264, rc);
    return rc;
  }
  if (ResultCode rc = __CheckPublicKey(device, image)) {
    LogFailure(kHidName, 266, rc);
    return rc;
  }
  std::vector<UpdateRegion> orders;
  std::shared_ptr<FwBankInfo> backup;
  if (ResultCode rc = _QueryOrders(device, image, type, orders, backup, kHidName, 268)) return rc;
  const uint32_t attempts = _Attempts();
  const char* name = FirstKindName(image);
  // Erase and blank check of one range, with the retries.
  auto eraseChecked = [&](uint64_t d, uint64_t n, int eraseLine, int blankLine) -> ResultCode {
    const uint64_t tail = std::min(n, kBlankTail);
    for (uint32_t attempt = 1;; ++attempt) {
      if (attempt > 1) _RetryWait();
      if (ResultCode rc = _Erase(d, n)) {
        LogFailure(kHidName, eraseLine, rc);
        return rc;
      }
      ResultCode rc = _CompareFlashData(d + n - tail, nullptr, tail);
      if (rc == ZQ_NO_ERR) return ZQ_NO_ERR;
      if (rc != ISP_ERR_COMPARE_FLASH || attempt >= attempts) {
        LogFailure(kHidName, blankLine, rc);
        return rc;
      }
      PrintMessage(kLogWarning, "Erase retry count = %d ", static_cast<int>(attempt));
    }
  };
  if (backup && !backup->backupRegions.empty()) {
    const UpdateRegion& b = backup->backupRegions[0];
    if (b.size < kBlankTail || b.source + b.size > backup->data.size()) return ISP_ERR_CHECK_FLASH_BLOCK;
    if (!orders.empty()) {
      SetProgressConfig(HidConfig(0, 200));
      programer_->SetProgressConfig(active_);
    }
    const char* bname = KindName(backup->item.kind);
    PrintMessage(kLogInfo, "Backuping %s firmware to bank 2...", bname);
    for (uint32_t attempt = 1;; ++attempt) {
      if (attempt > 1) _RetryWait();
      PrintMessage(kLogInfo, "Erasing %s firmware to hub...", bname);
      if (ResultCode rc = eraseChecked(b.destination, b.size, 289, 302)) return rc;
      PrintMessage(kLogInfo, "Updating %s firmware to hub...", bname);
      if (ResultCode rc = programer_->ProgramData(b.destination, backup->data.data() + b.source, b.size)) {
        LogFailure(kHidName, 306, rc);
        return rc;
      }
      PrintMessage(kLogInfo, "Verifying %s firmware to hub...", bname);
      ResultCode rc = _CompareFlashData(b.destination, backup->data.data() + b.source, b.size);
      if (rc == ZQ_NO_ERR) break;
      if (rc != ISP_ERR_COMPARE_FLASH || attempt >= attempts) {
        LogFailure(kHidName, 320, rc);
        return rc;
      }
      PrintMessage(kLogWarning, "Isp retry count = %d ", static_cast<int>(attempt));
    }
    uint8_t reply = 0;
    if (ResultCode rc = vendor_->ReadCodesignCommand(7, 0, reply)) {
      LogFailure(kHidName, 326, rc);
      return rc;
    }
    PrintMessage(kLogInfo, "Backup %s firmware to bank 2 done.", bname);
    if (orders.empty()) return _TurnOffUnlessCodesign(device, kHidName, 342);
    SetProgressConfig(HidConfig(100, 200));
    programer_->SetProgressConfig(active_);
  }
  uint8_t reply = 0;
  if (ResultCode rc = vendor_->ReadCodesignCommand(0x207, 0, reply)) {
    LogFailure(kHidName, 349, rc);
    return rc;
  }
  PrintMessage(kLogInfo, "Erasing %s firmware to hub...", name);
  for (const UpdateRegion& o : orders)
    if (ResultCode rc = eraseChecked(o.destination, o.size, 358, 381)) return rc;
  PrintMessage(kLogInfo, "Updating %s firmware to hub...", name);
  for (const UpdateRegion& o : orders) {
    if (ResultCode rc = programer_->ProgramData(o.destination, image.data.data() + o.source, o.size)) {
      LogFailure(kHidName, 389, rc);
      return rc;
    }
  }
  ReportProgress(0, 100, "Verify codesign", kStageCodeSign);
  if (ResultCode rc = __ExamineCodesignXdata(device, image, orders)) {
    LogFailure(kHidName, 393, rc);
    return rc;
  }
  ReportProgress(100, 100, "Verify codesign", kStageCodeSign);
  if (ResultCode rc = _TurnOffUnlessCodesign(device, kHidName, 397)) return rc;
  PrintMessage(kLogInfo, "Update done.");
  return ISP_MSG_NEED_RESET;
}

ResultCode ZqHubCtrl::_IspSlaveHub(DevicePtr device, const FwImage& image, uint32_t type) {
  PrintMessage(kLogTrace, "%s", kSlaveName);
  PrintMessage(kLogInfo, "Preparing to update slave hub...");
  if (ResultCode rc = vendor_->EnterIspMode(0)) {
    LogFailure(kSlaveName, 123, rc);
    return rc;
  }
  if (ResultCode rc = vendor_->BridgeI2cSlaveZqHub()) {
    LogFailure(kSlaveName, 124, rc);
    return rc;
  }
  if (type != 14) {
    ResultCode rc = _Isp(device, image, type);
    if (IsFailure(rc)) {
      LogFailure(kSlaveName, 132, rc);
      return rc;
    }
    return ISP_MSG_NEED_RESET;
  }
  ResultCode rc = _UpdateFw_RB(device, image, type);
  if (IsFailure(rc)) LogFailure(kSlaveName, 128, rc);
  return rc;
}

ResultCode ZqHubCtrl::_UpdateFw_RB(DevicePtr device, const FwImage& image, uint32_t type) {
  PrintMessage(kLogInfo, "Preparing to update %s firmware to hub...", FirstKindName(image));
  ResetProgress();
  if (ResultCode rc = _InitProgramer(device)) {
    LogFailure(kRbName, 1287, rc);
    return rc;
  }
  std::vector<UpdateRegion> orders;
  std::shared_ptr<FwBankInfo> backup;
  if (ResultCode rc = _QueryOrders(device, image, type, orders, backup, kRbName, 1288)) return rc;
  AsHub(programer_)->SetNoWait(true);
  const ChipInfo& chip = *device->chip;
  // Every unit the orders touch, as it is to be written: units an order covers in part are read
  // first, so that erasing all of them before programming keeps the bytes no order writes.
  std::map<uint64_t, std::vector<uint8_t>> units;
  bool wholeChip = false;
  for (const UpdateRegion& o : orders) {
    if (!chip.dualBank && o.destination == 0) wholeChip = true;
    for (uint64_t written = 0; written < o.size;) {
      const uint64_t at = o.destination + written;
      const uint64_t u = std::max<uint64_t>(1, programer_->GetEraseSize(at));
      const uint64_t unit = at - at % u;
      const uint64_t m = std::min(u - (at - unit), o.size - written);
      auto found = units.find(unit);
      if (found == units.end()) {
        std::vector<uint8_t> bytes(u, 0xFF);
        if (m != u) {
          if (ResultCode rc = programer_->ReadData(unit, bytes.data(), u)) {
            LogFailure(kRbName, 1301, rc);
            return rc;
          }
        }
        found = units.emplace(unit, std::move(bytes)).first;
      }
      std::memcpy(found->second.data() + (at - unit), image.data.data() + o.source + written, m);
      written += m;
    }
  }
  const char* name = FirstKindName(image);
  PrintMessage(kLogInfo, "Erasing %s firmware to hub...", name);
  if (wholeChip) {
    if (ResultCode rc = _Erase(0, 0)) {
      LogFailure(kRbName, 1301, rc);
      return rc;
    }
  }
  for (const auto& [unit, bytes] : units) {
    if (wholeChip) break;
    if (ResultCode rc = _Erase(unit, bytes.size())) {
      LogFailure(kRbName, 1305, rc);
      return rc;
    }
  }
  PrintMessage(kLogInfo, "Updating %s firmware to hub...", name);
  for (const auto& [unit, bytes] : units) {
    if (ResultCode rc = programer_->ProgramData(unit, bytes.data(), bytes.size())) {
      LogFailure(kRbName, 1309, rc);
      return rc;
    }
  }
  if (ResultCode rc = vendor_->CheckISP()) {
    LogFailure(kRbName, 1312, rc);
    return rc;
  }
  if (ResultCode rc = _TurnOffUnlessCodesign(device, kRbName, 1314)) return rc;
  PrintMessage(kLogInfo, "Update done.");
  return ISP_MSG_NEED_RESET;
}

ResultCode ZqHubCtrl::_IspSlaveXBank(DevicePtr device, const FwImage& image, uint32_t) {
  PrintMessage(kLogInfo, "Preparing to update slave hub...");
  const FwRegion* hubRegion = nullptr;
  for (const FwRegion& r : image.regions)
    if (r.item.kind == FW_KIND_HUB) {
      hubRegion = &r;
      break;
    }
  if (!hubRegion) {
    LogFailure(kXBankName, 70, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  std::shared_ptr<IspDeviceInfo> info = parser_->_CreateHubInfo(image, *hubRegion);
  if (!info) {
    LogFailure(kXBankName, 70, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  struct Piece {
    uint64_t bank, source, size;
  };
  std::vector<Piece> pieces;
  uint64_t total = 0;
  for (const FwRegion& r : image.regions) {
    if (r.item.kind >= kFwKindCount) continue;
    const uint8_t* banks = info->chip->slaveBanks[r.item.kind];
    if (banks[0] == 0) {
      DebugPrint(kLogWarning, "%s does not have nFwSlaveXBank.\n", KindName(r.item.kind));
      continue;
    }
    // A bank holds 64 KiB; a region that two banks cannot hold is refused.
    if (r.size > 2 * kXBankPiece) {
      DebugPrint(kLogError, "%s() region[Src:%#zx, Size:%#zx] is larger than two banks\n", kXBankName,
                 static_cast<size_t>(r.offset), static_cast<size_t>(r.size));
      return ISP_ERR_FLASH_SIZE;
    }
    if (!Covers(image, r.offset, r.size)) return FW_ERR_FILE_SIZE;
    if (r.size <= kXBankPiece) {
      pieces.push_back({banks[0], r.offset, r.size});
    } else {
      pieces.push_back({banks[0], r.offset, kXBankPiece});
      pieces.push_back({banks[1], r.offset + kXBankPiece, r.size - kXBankPiece});
    }
    total += r.size;
  }
  if (pieces.empty() || total == 0) {
    LogFailure(kXBankName, 70, ISP_ERR_NOT_SUPPORT);
    return ISP_ERR_NOT_SUPPORT;
  }
  for (const Piece& p : pieces)
    DebugPrint(kLogInfo, "Updating slave region[Dst:%#zx, Src:%#zx, Size:%#zx]\n", static_cast<size_t>(p.bank),
               static_cast<size_t>(p.source), static_cast<size_t>(p.size));
  PrintMessage(kLogInfo, "Updating firmware to slave hub...");
  if (ResultCode rc = vendor_->BridgeI2cSlaveZqHub()) {
    LogFailure(kXBankName, 75, rc);
    return rc;
  }
  if (ResultCode rc = vendor_->EnterIspMode(1)) {
    LogFailure(kXBankName, 76, rc);
    return rc;
  }
  uint64_t done = 0;
  ReportProgress(0, total, "Write data", kStageProgram);
  for (const Piece& p : pieces) {
    for (uint64_t off = 0; off < p.size;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kXBankChunk, p.size - off));
      if (ResultCode rc = vendor_->WriteIspCommand(static_cast<uint32_t>(p.bank << 8 | 4), static_cast<uint32_t>(off),
                                                   image.data.data() + p.source + off, n)) {
        PrintMessage(kLogError | 1, "Write failed at (%#zx, %#zx)", static_cast<size_t>(p.bank),
                     static_cast<size_t>(off));
        return rc;
      }
      off += n;
      done += n;
      ReportProgress(done, total, "Write data", kStageProgram);
    }
  }
  if (ResultCode rc = vendor_->ExitIspMode()) LogFailure(kXBankName, 108, rc);
  PrintMessage(kLogInfo, "Update done.");
  return ISP_MSG_NEED_RESET;
}

}  // namespace zqi

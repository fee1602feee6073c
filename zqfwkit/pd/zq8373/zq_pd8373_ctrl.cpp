#include "pd/zq8373/zq_pd8373_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/device_agent.h"
#include "engine/fw_region_format.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/utils.h"
#include "hub/codesign_key.h"

namespace zqi::zq8373 {
namespace {

constexpr char kLoadName[] = "zqi::zq8373::ZqPd8373Ctrl::LoadBinFile";
constexpr char kBinVersionName[] = "zqi::zq8373::ZqPd8373Ctrl::GetBinFwVersion";
constexpr char kVersionName[] = "zqi::zq8373::ZqPd8373Ctrl::GetFwVersion";
constexpr char kDumpName[] = "zqi::zq8373::ZqPd8373Ctrl::DumpFlash";
constexpr char kEraseName[] = "zqi::zq8373::ZqPd8373Ctrl::_EraseFlash";
constexpr char kIspName[] = "zqi::zq8373::ZqPd8373Ctrl::Isp";
constexpr char kInnerIspName[] = "zqi::zq8373::ZqPd8373Ctrl::_Isp";
constexpr char kResetName[] = "zqi::zq8373::ZqPd8373Ctrl::Reset";
constexpr char kProgramerName[] = "zqi::zq8373::PdFlashProgramer::GetFlashTableItem";
constexpr char kAreaName[] = "zqi::zq8373::ZqPd8373Ctrl::_QueryUpdateArea";
constexpr char kRegionName[] = "zqi::zq8373::ZqPd8373Ctrl::_QueryUpdateRegion";
constexpr char kRetryName[] = "zqi::zq8373::ZqPd8373Ctrl::_IspAndRetry";
constexpr char kKeyName[] = "zqi::zq8373::ZqPd8373Ctrl::__CheckPublicKey";

constexpr uint32_t kMaxChainedPds = 4;
constexpr uint64_t kMinBankSize = 259;  // header, slave byte, version and sum
constexpr uint64_t kRsaKeySize = 530;
constexpr uint64_t kShortKeySize = 64;
constexpr uint64_t kShortKeyAt = 32;
constexpr uint64_t kRsaBlockSize = 896;
constexpr uint64_t kShortBlockSize = 160;
constexpr uint64_t kCodesignTicks = 10;
constexpr uint64_t kEraseCheckSize = 1024;
constexpr char kPdTag[] = "PRDY";

#define LOG_FAILED(name, rc) LogFailure(name, __LINE__, rc)

const ChipInfo& PdLayout() {
  static const ChipInfo layout(CHIP_ZQ8373, kChipVersionAbsent);
  return layout;
}

bool ReachedAsHub(const DevicePtr& device) {
  const uint32_t inst = device->usb->instTarget;
  return inst == INST_TARGET_HUB || inst == INST_TARGET_HID;
}

// runState 3 and 4 run the second pair of banks, which lies where kind 1 keeps its banks.
uint64_t BankAddress(uint32_t kind, uint32_t bank, uint8_t runState) {
  const ChipInfo& layout = PdLayout();
  const uint32_t k = (runState == 3 || runState == 4) ? FW_KIND_DEV : std::min<uint32_t>(kind, kFwKindCount - 1);
  return bank == 0 ? layout.bank0Addr[k] : layout.bank1Addr[k];
}

uint64_t CodeSize(uint32_t kind) { return kind < kFwKindCount ? PdLayout().codeSize[kind] : 0; }

// The bank a PD runs (selector 0/7) or the other one (8): -1 when it runs none.
int RunningBank(uint8_t runState, bool other) {
  int bank = -1;
  if (runState == 1 || runState == 3) bank = 0;
  if (runState == 2 || runState == 4) bank = 1;
  if (bank >= 0 && other) bank = 1 - bank;
  return bank;
}

// A billboard PD's own flash is reached with slave address 0, whatever its entry says.
PdInfoEntry OnWire(PdInfoEntry target, uint32_t kind) {
  if (kind == FW_KIND_PD) target.slaveAddress = 0;
  return target;
}

void Wait(int32_t ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

const uint8_t* RegionBytes(const FwImage& image, uint64_t offset, uint64_t size) {
  const uint64_t valid = std::min<uint64_t>(image.size, image.data.size());
  if (offset > valid || size > valid - offset) return nullptr;
  return image.data.data() + offset;
}

// Turns the flash off whatever `rc` is; the first failure counts.
ResultCode TurnedOffAfter(IProgramer& programer, ResultCode rc) {
  const ResultCode off = programer.TurnOff();
  return rc ? rc : off;
}

// Closes the bound command on every way out once it was opened.
struct Opened {
  explicit Opened(PdVendorCommand& c) : command(c) {}
  ~Opened() { command.CloseDevice(); }
  PdVendorCommand& command;
};

}  // namespace

ZqPd8373Ctrl::ZqPd8373Ctrl()
    : settings(&HubIniSetting::GetInstance()),
      vendorCommand(std::make_shared<PdVendorCommand>()),
      maxRetryTimes(settings->MpOption.MaxRetryTimes),
      retryTimeInterval(settings->MpOption.RetryTimeInterval) {
  i2cConfig_.slaveAddress = 0xFF;
  i2cConfig_.speedIndex = 0xFF;
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::zq8373::ZqPd8373Ctrl::ZqPd8373Ctrl");
}

ZqPd8373Ctrl::~ZqPd8373Ctrl() {
  programer.reset();
  vendorCommand.reset();
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::zq8373::ZqPd8373Ctrl::~ZqPd8373Ctrl");
}

ChipInfo ZqPd8373Ctrl::PdChip(const DevicePtr& device) {
  if (device && !ReachedAsHub(device)) return *device->chip;
  ChipInfo chip = PdLayout();
  chip.codesignSupport = chip.codesignByBonding = chip.hidToolCodesign = chip.codesignLevel5 = false;
  return chip;
}

void ZqPd8373Ctrl::_Wait() const { Wait(retryTimeInterval); }

PdInfoEntry ZqPd8373Ctrl::_GetPdTarget(const DevicePtr& device, uint32_t kind, uint32_t index) const {
  if (!device) return {};
  if (kind == FW_KIND_EPD) return index < device->pdList.size() ? device->pdList[index] : PdInfoEntry{};
  if (kind != FW_KIND_PD) return {};
  const ChipInfo& chip = *device->chip;
  const uint8_t runState = chip.maskRomMode ? 0 : (chip.runningBank1 ? 2 : 1);
  return {chip.chipId, static_cast<uint8_t>(index), chip.pdSlaveAddress, runState, 0, 2};
}

ResultCode ZqPd8373Ctrl::_Bind(const DevicePtr& device, uint32_t kind, const PdInfoEntry& target) {
  const uint8_t slave = kind == FW_KIND_PD ? 0 : target.slaveAddress;
  if (ResultCode rc = vendorCommand->SetDevice(device, slave)) return rc;
  vendorCommand->alertRegister = settings->PD.I2cRegAlert;
  vendorCommand->alertMask = static_cast<uint8_t>(settings->PD.I2cAlertBitmask);
  return vendorCommand->OpenDevice();
}

ResultCode ZqPd8373Ctrl::LoadBinFile(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                                     std::shared_ptr<FwImage>& image) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kLoadName);
  if (device) {
    std::vector<FwItem> items;
    if (key.kind >= FW_KIND_ANY || device->GetFwList(static_cast<int32_t>(key.kind), items) || items.empty()) {
      LOG_FAILED(kLoadName, ISP_ERR_NOT_SUPPORT);
      return ISP_ERR_NOT_SUPPORT;
    }
  }
  FwImage file;
  if (ResultCode rc = ReadFwImageFile(path, file)) {
    LOG_FAILED(kLoadName, rc);
    return rc;
  }
  if (file.size < 4096) {
    LOG_FAILED(kLoadName, ZQ_ERR_SEEK_FILE);
    return ZQ_ERR_SEEK_FILE;
  }
  auto parsed = std::make_shared<FwImage>();
  ResultCode rc = file.format == FW_FORMAT_ROM ? parser_._ParseRomImage(file, key.kind, *parsed)
                                               : parser_._ParseBinImage(file, key.kind, *parsed);
  if (rc) {
    LOG_FAILED(kLoadName, rc);
    return rc;
  }
  if (parsed->regions.empty()) {
    PrintMessage(kLogError, "Failed to load BIN file.\n");
    return FW_ERR_FILE_LOAD;
  }
  // Every part names the PD the caller asked for: dispatch, target and validation follow it.
  for (FwRegion& region : parsed->regions) region.item.index = key.index;
  image = parsed;
  if (!device) return ZQ_NO_ERR;
  const PdInfoEntry target = _GetPdTarget(device, key.kind, key.index);
  if ((rc = parser_.MatchDeivceFw(device, *image, target))) LOG_FAILED(kLoadName, rc);
  return rc;
}

ResultCode ZqPd8373Ctrl::GetBinFwVersion(DevicePtr device, const FwItem& key, const std::filesystem::path& path,
                                         uint32_t& version) {
  std::shared_ptr<FwImage> image;
  if (ResultCode rc = LoadBinFile(device, key, path, image)) {
    LOG_FAILED(kBinVersionName, rc);
    return rc;
  }
  for (const FwRegion& region : image->regions) {
    if (region.item.kind == key.kind && region.item.vendor == key.vendor && region.item.index == key.index) {
      version = region.item.version;
      return ZQ_NO_ERR;
    }
  }
  LOG_FAILED(kBinVersionName, ZQ_ERR_UNKNOWN);
  return ZQ_ERR_UNKNOWN;
}

ResultCode ZqPd8373Ctrl::_QuerySlaveRunningBlock(uint8_t slave, uint8_t& block) {
  uint8_t info[3] = {};
  if (ResultCode rc = vendorCommand->GetRunningInfo(slave, info)) return rc;
  block = info[0];
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::_QuerySlaveFwVersion(uint8_t slave, uint32_t& version, uint8_t& status1) {
  if (ResultCode rc = vendorCommand->ExitIspMode(slave)) return rc;
  uint8_t d[5] = {};
  if (ResultCode rc = vendorCommand->ReadFwVersion(slave, d)) return rc;
  version = 0;
  status1 = 0;
  if (d[0] == 1) {
    version = static_cast<uint32_t>(d[2] << 8 | d[3]);
    status1 = d[4];
  } else if (d[0] == 0) {
    status1 = d[1] & 15;
  }
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::GetFwVersion(DevicePtr device, FwItem& item, uint32_t& version) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kVersionName);
  if (!device || item.kind != FW_KIND_EPD || !ReachedAsHub(device) || item.index >= device->pdList.size() ||
      device->pdList[item.index].chipId != CHIP_ZQ8373) {
    return ISP_ERR_NOT_SUPPORT;
  }
  // A chained PD's version comes with the first PD's query.
  if (device->pdList[item.index].slot != 0) return FW_MSG_VERSION_SAME;
  if (ResultCode rc = vendorCommand->SetDevice(device, 0)) return rc;
  if (ResultCode rc = vendorCommand->OpenDevice()) return rc;
  Opened opened(*vendorCommand);
  if (!vendorCommand->device) return ISP_ERR_ALLOCATE_RESOURCE;
  if (vendorCommand->direct) return ISP_ERR_NOT_SUPPORT;
  uint8_t config[6] = {};
  if (ResultCode rc = vendorCommand->GetBasicConfig(config)) {
    LOG_FAILED(kVersionName, rc);
    return rc;
  }
  uint32_t count = config[0];
  if (count > kMaxChainedPds) {
    // The configuration holds four slave addresses; a larger count would read past it.
    PrintMessage(kLogWarning, "%s() PD count %u above %u, taking %u\n", kVersionName, count, kMaxChainedPds,
                 kMaxChainedPds);
    count = kMaxChainedPds;
  }
  const uint32_t p = device->GetPdIndex();
  if (ResultCode rc = vendorCommand->EnableAlert(true)) {
    PrintMessage(kLogError, "%s() EnableAlert(true) fail!(0x%08X)\n", kVersionName, rc);
    return rc;
  }
  ResultCode result = ZQ_NO_ERR;
  for (uint32_t i = 0; i < count && p < device->pdList.size(); ++i) {
    const uint8_t s = config[2 + i];
    const uint32_t at = p + i;
    if (i == 0) {
      PdInfoEntry& first = device->pdList[p];
      first.slaveAddress = s;
      first.runState = first.status1 = first.status2 = 0;
    } else {
      device->InsertPdInfo(static_cast<uint8_t>(at), {CHIP_ZQ8373, static_cast<uint8_t>(i), s, 0, 0, 0});
    }
    if ((result = vendorCommand->ClearAlertStatus(s))) {
      PrintMessage(kLogError, "%s() ClearAlertStatus to slave(%#hhx) fail!(0x%08X)\n", kVersionName, s, result);
      break;
    }
    uint8_t block = 0;
    if ((result = _QuerySlaveRunningBlock(s, block))) {
      PrintMessage(kLogError, "%s() _QuerySlaveRunningBlock to slave(%#hhx) fail!(0x%08X)\n", kVersionName, s, result);
      break;
    }
    uint32_t v = 0;
    uint8_t status1 = 0;
    if ((result = _QuerySlaveFwVersion(s, v, status1))) {
      PrintMessage(kLogError, "%s() _QuerySlaveFwVersion to slave(%#hhx) fail!(0x%08X)\n", kVersionName, s, result);
      break;
    }
    if (i == 0) {
      version = v;
    } else {
      device->SetFwVersion({FW_KIND_EPD, FW_VENDOR_ZQ, at, v});
    }
    if (at < device->pdList.size() && device->pdList[at].chipId == CHIP_ZQ8373) {
      PdInfoEntry& entry = device->pdList[at];
      entry.slaveAddress = s;
      entry.runState = block;
      entry.status1 = status1;
      entry.status2 = config[1];
    }
  }
  if (ResultCode rc = vendorCommand->EnableAlert(false)) {
    PrintMessage(kLogError, "%s() EnableAlert(false) fail!(0x%08X)\n", kVersionName, rc);
  }
  return result;
}

ResultCode ZqPd8373Ctrl::_InitProgramer(const DevicePtr& device, const PdInfoEntry& target) {
  const uint8_t slave = target.slaveAddress;
  if (!(programer && programer->IsSameDevice(device) && programerSlave == slave)) {
    programer.reset();
    ResultCode rc = ZQ_NO_ERR;
    FlashTableItem part;
    {
      PdVendorCommand command;
      auto step = [&]() -> ResultCode {
        if (ResultCode r = command.SetDevice(device, slave)) return r;
        command.alertRegister = settings->PD.I2cRegAlert;
        command.alertMask = static_cast<uint8_t>(settings->PD.I2cAlertBitmask);
        if (ResultCode r = command.OpenDevice()) return r;
        if (!ReachedAsHub(device)) {
          const ChipInfo& chip = *device->chip;
          if (chip.codesignSupport || chip.codesignByBonding) {
            if (ResultCode r = command.VerifyCodesignMechanism()) return r;
          }
          std::vector<FwItem> external;
          device->GetFwList(FW_KIND_EPD, external);
          if (!external.empty()) {
            const uint8_t mask = static_cast<uint8_t>(settings->PD.I2cAlertBitmask);
            for (uint16_t reg : {settings->PD.I2cRegGpio, settings->PD.I2cRegInput}) {
              uint8_t value = 0;
              if (ResultCode r = command.ReadXram(reg, value)) return r;
              if ((value & mask) != mask) {
                if (ResultCode r = command.WriteXram(reg, static_cast<uint8_t>(value | mask))) return r;
              }
            }
            if (ResultCode r = command.SetI2C(settings->PD.I2cMode, settings->PD.I2cSCL, settings->PD.I2cSDA)) {
              return r;
            }
          }
        }
        if (ResultCode r = command.EnableAlert(true)) return r;
        if (slave != 0) {
          if (ResultCode r = command.EnterIspMode()) return r;
        }
        ResultCode found = command.GetFlashTableItem(part);
        if (slave != 0) {
          ResultCode r = command.ExitIspMode(slave);
          if (!IsFailure(found)) found = r;
        }
        ResultCode r = command.EnableAlert(false);
        return IsFailure(found) ? found : r;
      };
      rc = step();
      // The handle is shared per device: the controller's own open one must stay open.
      if (vendorCommand->device != device) command.CloseDevice();
    }
    if (!IsFailure(rc)) {
      auto made = std::make_shared<PdFlashProgramer>();
      rc = made->Initialize(device, target, part);
      if (!IsFailure(rc)) programer = made;
    }
    if (IsFailure(rc)) LOG_FAILED(kProgramerName, rc);
    if (!programer) return ISP_ERR_VERIFY_DEVICE;
  }
  programer->SetCallbackRecord(&record_);
  programer->SetProgressConfig(active_);
  programerSlave = slave;
  return programer->TurnOn();
}

ResultCode ZqPd8373Ctrl::_DumpBankData(uint32_t bank, uint8_t slave, std::shared_ptr<FwBankInfo>& info) {
  info = std::make_shared<FwBankInfo>();
  info->data.assign(CodeSize(FW_KIND_PD), 0);
  info->item = FwItem{};
  info->address = BankAddress(FW_KIND_PD, bank, 0);
  info->validSize = 0;
  uint8_t header[PdPartHeader::kSlaveAddressAt + 1] = {};  // up to the slave byte after the tag
  if (ResultCode rc =
          programer->ReadData(info->address + PdPartHeader::kCheckByteAt, header + PdPartHeader::kCheckByteAt, 7)) {
    return rc;
  }
  if (std::memcmp(header + PdPartHeader::kTagAt, kPdTag, 4) != 0) return ZQ_NO_ERR;
  const uint8_t bankSlave = header[PdPartHeader::kSlaveAddressAt];
  if (slave != 0 && bankSlave != slave) {
    PrintMessage(kLogError, "Flash bank has another PD's FW! (bank_slave_address is %#hhx, shall be %#hhx)\n",
                 bankSlave, slave);
    return PD_ERR_NOT_SUPPORT_RECOVERY;
  }
  // "PRDY" parts serve both PD kinds: a bank written from an external PD's file carries the
  // check byte of kind 3.
  if (!RegionCheckByteMatches(header, FW_KIND_PD) && !RegionCheckByteMatches(header, FW_KIND_EPD)) return ZQ_NO_ERR;
  const uint64_t size = static_cast<uint64_t>(header[PdPartHeader::kSizeByteAt]) * 1024;
  if (size > CodeSize(FW_KIND_PD)) return ISP_ERR_CHECK_FLASH_BLOCK;
  // A bank too short for its own header and sum holds nothing to check.
  if (size < kMinBankSize) return ZQ_NO_ERR;
  if (ResultCode rc = programer->ReadData(info->address, info->data.data(), size)) return rc;
  if (!RegionSumMatches(info->data.data(), size)) return ZQ_NO_ERR;
  info->item.kind = FW_KIND_PD;
  info->validSize = size;
  info->item.version = static_cast<uint32_t>(info->data[257] << 8 | info->data[258]);
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::_QueryUpdateBank(const PdInfoEntry& entry, std::vector<uint32_t>& banks) {
  std::shared_ptr<FwBankInfo> b0, b1;
  if (ResultCode rc = _DumpBankData(0, entry.slaveAddress, b0)) return rc;
  if (ResultCode rc = _DumpBankData(1, entry.slaveAddress, b1)) return rc;
  const uint32_t v0 = b0->item.version;
  const uint32_t v1 = b1->item.version;
  const bool valid0 = v0 != kFwVersionUnknown;
  const bool valid1 = v1 != kFwVersionUnknown;
  if (valid0 && valid1) {
    banks = {v0 > v1 ? 1u : 0u};
  } else if (valid1) {
    banks = {0};
  } else if (valid0) {
    banks = {1};
  } else {
    banks = entry.runState == 1 ? std::vector<uint32_t>{1, 0} : std::vector<uint32_t>{0, 1};
  }
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::_QueryUpdateArea(uint32_t updateType, const PdInfoEntry& entry, std::vector<uint32_t>& banks) {
  const bool recovery = settings->ZQHub.PdRecovery;
  const std::vector<uint32_t> both = entry.runState == 1 ? std::vector<uint32_t>{1, 0} : std::vector<uint32_t>{0, 1};
  auto flashCheck = [&]() -> ResultCode {
    return BankAddress(FW_KIND_PD, 1, 0) >= programer->GetFlashSize() ? ISP_ERR_FLASH_SIZE : ZQ_NO_ERR;
  };
  ResultCode rc = ZQ_NO_ERR;
  banks.clear();
  switch (updateType) {
    case 0:
      if (!recovery) {
        banks = {0};
      } else if (!(rc = flashCheck())) {
        if (entry.runState == 0) {
          banks = both;
        } else {
          rc = _QueryUpdateBank(entry, banks);
        }
      }
      break;
    case 1:
      banks = {0};
      break;
    case 2:
    case 3:
      if (!recovery) {
        rc = ISP_ERR_NOT_SUPPORT;
      } else if (!(rc = flashCheck())) {
        banks = updateType == 2 ? std::vector<uint32_t>{1} : both;
      }
      break;
    case 7:
    case 8: {
      const int bank = RunningBank(entry.runState, updateType == 8);
      if (!recovery || bank < 0) {
        rc = ISP_ERR_NOT_SUPPORT;
      } else {
        banks = {static_cast<uint32_t>(bank)};
      }
      break;
    }
    default:
      rc = ISP_ERR_NOT_SUPPORT;
  }
  if (!IsFailure(rc) && banks.empty()) rc = ZQ_ERR_NOT_SUPPORT;
  if (IsFailure(rc)) LOG_FAILED(kAreaName, rc);
  return rc;
}

ResultCode ZqPd8373Ctrl::_CheckUpdateRegion(const UpdateRegion& region) {
  if (ResultCode rc = programer->CheckRegion(region.destination, region.size)) {
    PrintMessage(kLogError, "Flash does not support region[Dst:%#zx, Size:%#zx]\n",
                 static_cast<size_t>(region.destination), static_cast<size_t>(region.size));
    return rc;
  }
  PrintMessage(kLogTrace, "Updating region[Dst:%#zx, Src:%#zx, Size:%#zx]\n", static_cast<size_t>(region.destination),
               static_cast<size_t>(region.source), static_cast<size_t>(region.size));
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::_QueryUpdateRegion(const DevicePtr& device, const FwImage& image, uint32_t updateType,
                                            std::vector<UpdateRegion>& regions) {
  regions.clear();
  ResultCode rc = ZQ_NO_ERR;
  if (updateType == 5) {
    const uint32_t kind = image.regions.front().item.kind;
    if (kind < FW_KIND_ANY) {
      if (programer->GetFlashSize() < image.size) {
        rc = ISP_ERR_FLASH_SIZE;
      } else {
        regions.push_back({BankAddress(kind, 0, 0), 0, image.size});
      }
    }
  } else {
    // A flash copy with two parts: part i belongs in bank i.
    size_t pdParts = 0;
    for (const FwRegion& r : image.regions) pdParts += r.item.kind < FW_KIND_ANY ? 1 : 0;
    const bool romPairs = image.format == FW_FORMAT_ROM && pdParts == 2;
    uint32_t part = 0;
    for (const FwRegion& region : image.regions) {
      const uint32_t kind = region.item.kind;
      if (kind == kFwKindNone) continue;
      PdInfoEntry entry{};
      if (kind == FW_KIND_EPD) {
        if (region.item.index < device->pdList.size()) entry = device->pdList[region.item.index];
      } else if (kind == FW_KIND_PD) {
        entry = _GetPdTarget(device, kind, region.item.index);
      }
      std::vector<uint32_t> banks;
      if ((rc = _QueryUpdateArea(updateType, entry, banks))) break;
      for (uint32_t bank : banks) {
        if (romPairs && bank != part) continue;
        regions.push_back({BankAddress(kind, bank, entry.runState), region.offset, region.size});
      }
      ++part;
    }
  }
  if (!IsFailure(rc) && regions.empty()) rc = ZQ_ERR_NOT_SUPPORT;
  if (!IsFailure(rc)) {
    for (const UpdateRegion& region : regions) {
      if ((rc = _CheckUpdateRegion(region))) break;
    }
  }
  if (IsFailure(rc)) LOG_FAILED(kRegionName, rc);
  return rc;
}

ResultCode ZqPd8373Ctrl::_CompareFlashData(uint64_t address, const uint8_t* expected, uint64_t size) {
  const uint64_t chunk = std::max<uint64_t>(1, std::min<uint64_t>(size, programer->GetReadSize()));
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(chunk, size)));
  const uint32_t stage = expected ? kStageVerify : kStageBlankCheck;
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = std::min(chunk, size - done);
    if (ResultCode rc = programer->ReadData(address + done, buffer.data(), n)) return rc;
    const bool same = expected ? std::memcmp(buffer.data(), expected + done, n) == 0 : IsBlank(buffer.data(), n);
    if (!same) {
      PrintMessage(kLogError, "Compare failed at (%#zx)", static_cast<size_t>(address + done));
      return ISP_ERR_COMPARE_FLASH;
    }
    done += n;
    ReportProgress(done, size, "Compare data", stage);
  }
  PrintMessage(kLogTrace, "Compare data complete. (addr=%#x, count=%#x)", static_cast<unsigned>(address),
               static_cast<unsigned>(size));
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::_Isp_Aligned(uint64_t dst, const uint8_t* data, uint64_t size) {
  // A negative count still makes one attempt.
  const int32_t retries = std::max<int32_t>(0, maxRetryTimes);
  for (int32_t a = 0;; ++a) {
    ResultCode rc = (dst == 0 && size == 0) ? programer->Erase() : programer->Erase(dst, size);
    if (rc) return rc;
    if ((rc = programer->ProgramData(dst, data, size))) return rc;
    rc = _CompareFlashData(dst, data, size);
    if (rc != ISP_ERR_COMPARE_FLASH) return rc;
    if (a >= retries) return ISP_ERR_COMPARE_FLASH;
    PrintMessage(kLogDebug, "Isp retry count = %d\n", a + 1);
    _Wait();
  }
}

ResultCode ZqPd8373Ctrl::_Isp_Unaligned(uint64_t dst, const uint8_t* data, uint64_t size, uint64_t unit) {
  const uint64_t h = dst % unit;
  const uint64_t n = std::min(unit - h, size);
  ResultCode rc = programer->ProgramData(dst, data, n);
  if (!rc) rc = _CompareFlashData(dst, data, n);
  if (rc != ISP_ERR_COMPARE_FLASH) return rc;
  PrintMessage(kLogDebug, "Prepare to Isp retry...\n");
  _Wait();
  // The erase takes the whole unit: keep what lies around the new bytes.
  std::vector<uint8_t> buffer(static_cast<size_t>(unit), 0xFF);
  if ((rc = programer->ReadData(dst - h, buffer.data(), unit))) return rc;
  std::memcpy(buffer.data() + h, data, static_cast<size_t>(n));
  return _Isp_Aligned(dst - h, buffer.data(), unit);
}

ResultCode ZqPd8373Ctrl::_IspAndRetry(const FwImage& image, const std::vector<UpdateRegion>& regions) {
  for (const UpdateRegion& region : regions) {
    const uint8_t* d = RegionBytes(image, region.source, region.size);
    if (!d) return FW_ERR_FILE_SIZE;
    const uint64_t u = std::max<uint64_t>(1, programer->GetEraseSize(region.destination));
    const uint64_t h = region.destination % u;
    uint64_t written = 0;
    ResultCode rc = ZQ_NO_ERR;
    if (h != 0) {
      rc = _Isp_Unaligned(region.destination, d, region.size, u);
      written = std::min(u - h, region.size);
      progressDone_ += written;
      ReportProgress(progressDone_, progressTotal_, "Write data", kStageWriteUnweighted);
    }
    while (!rc && written < region.size) {
      const uint64_t n = std::min(u, region.size - written);
      rc = _Isp_Aligned(region.destination + written, d + written, n);
      written += n;
      progressDone_ += n;
      ReportProgress(progressDone_, progressTotal_, "Write data", kStageWriteUnweighted);
    }
    if (rc) {
      LOG_FAILED(kRetryName, rc);
      PrintMessage(kLogError, "%s() ln:%d _IspAndRetry fail!(0x%08X)\n", kInnerIspName, __LINE__, rc);
      return rc;
    }
  }
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::_GetPublicKey(const DevicePtr& device, uint32_t kind, std::vector<uint8_t>& key) {
  const ChipInfo chip = PdChip(device);
  std::vector<FwItem> items;
  if (!(chip.codesignSupport || chip.codesignByBonding) || kind >= FW_KIND_ANY ||
      device->GetFwList(static_cast<int32_t>(kind), items) || items.empty()) {
    return ISP_ERR_NOT_SUPPORT;
  }
  // The short form starting 32 bytes in needs the record's first 96 bytes.
  const uint64_t length = chip.hidToolCodesign                           ? kRsaKeySize
                          : (chip.signAreaHead32 && chip.codesignLevel5) ? kShortKeySize
                                                                         : kShortKeyAt + kShortKeySize;
  const uint64_t address = chip.runningBank1 ? PdLayout().signAddr1[kind] : PdLayout().signAddr0[kind];
  key.assign(static_cast<size_t>(length), 0);
  if (ResultCode rc = programer->ReadData(address, key.data(), length)) return rc;
  if (IsBlank(key.data(), key.size())) return FW_ERR_CS_PUBLIC_KEY_NOT_EXIST;
  if (length == kRsaKeySize && !VerifyPlainTextKey(key)) return FW_ERR_CS_RSA_KEY_FORAMT;
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::__CheckPublicKey(const DevicePtr& device, const FwImage& image) {
  std::span<const uint8_t> imageKey;
  for (const FwRegion& region : image.regions) {
    if (region.item.kind != kFwKindNone) continue;
    const uint8_t* bytes = RegionBytes(image, region.offset, region.size);
    if (!bytes) return FW_ERR_FILE_SIZE;
    if (region.size == kRsaBlockSize) {
      imageKey = {bytes, kRsaKeySize};
    } else if (region.size == kShortBlockSize) {
      imageKey = {bytes + kShortKeyAt, kShortKeySize};
    } else {
      LOG_FAILED(kKeyName, FW_ERR_FILE_FORMAT);
      return FW_ERR_FILE_FORMAT;
    }
  }
  std::vector<uint8_t> pdKey;
  ResultCode rc = _GetPublicKey(device, image.regions.front().item.kind, pdKey);
  if (rc == FW_ERR_CS_PUBLIC_KEY_NOT_EXIST || rc == FW_ERR_CS_RSA_KEY_FORAMT) return ZQ_NO_ERR;
  if (rc) {
    LOG_FAILED(kKeyName, rc);
    return rc;
  }
  if (imageKey.empty()) return CS_ERR_PUBLIC_KEY_NOT_MATCH;
  const ChipInfo chip = PdChip(device);
  uint64_t from = 0;
  if (imageKey.size() == kShortKeySize && !(chip.signAreaHead32 && chip.codesignLevel5)) from = kShortKeyAt;
  if (pdKey.size() < from + imageKey.size() || std::memcmp(pdKey.data() + from, imageKey.data(), imageKey.size())) {
    PrintMessage(kLogError, "The public key in FW binary is not matching the hub's!");
    return CS_ERR_PUBLIC_KEY_NOT_MATCH;
  }
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::_IspCodesigned(const DevicePtr& device, const FwImage& image,
                                        const std::vector<UpdateRegion>& regions) {
  if (ResultCode rc = __CheckPublicKey(device, image)) return rc;
  const uint64_t total = progressTotal_ + kCodesignTicks;
  for (const UpdateRegion& region : regions) {
    const uint8_t* d = RegionBytes(image, region.source, region.size);
    if (!d) return FW_ERR_FILE_SIZE;
    const uint64_t u = std::max<uint64_t>(1, programer->GetEraseSize(region.destination));
    for (uint64_t o = 0; o < region.size; o += u) {
      const uint64_t n = std::min(u, region.size - o);
      if (ResultCode rc = programer->Erase(region.destination + o, u)) return rc;
      if (ResultCode rc = programer->ProgramData(region.destination + o, d + o, n)) return rc;
      progressDone_ += n;
      ReportProgress(progressDone_, total, "Write data", kStageWriteUnweighted);
    }
  }
  const FwRegion* block = nullptr;
  for (const FwRegion& r : image.regions) {
    if (r.item.kind == kFwKindNone) block = &r;
  }
  if (block) {
    const uint8_t bank = static_cast<uint8_t>((regions.front().destination >> 16) & 0xFF);
    const uint8_t* bytes = RegionBytes(image, block->offset, block->size);
    if (!bytes) return FW_ERR_FILE_SIZE;
    if (ResultCode rc = vendorCommand->WriteCodesignData(bank, bytes, static_cast<uint16_t>(block->size))) return rc;
    uint8_t answer = 0;
    if (ResultCode rc = vendorCommand->VerifyCodesign(bank, answer)) return rc;
    if (answer != 1) return CS_ERR_EXAMINE_FAILED;
  } else {
    // Nothing checks a PD without a key: read what was written back.
    for (const UpdateRegion& region : regions) {
      if (ResultCode rc =
              _CompareFlashData(region.destination, RegionBytes(image, region.source, region.size), region.size)) {
        return rc;
      }
    }
  }
  ReportProgress(total, total, "Write data", kStageWriteUnweighted);
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kIspName);
  if (!device || !device->usb || !image || image->regions.empty()) {
    LOG_FAILED(kIspName, FW_ERR_INVALID_PARAM);
    return FW_ERR_INVALID_PARAM;
  }
  const FwRegion& first = image->regions.front();
  const PdInfoEntry target = _GetPdTarget(device, first.item.kind, first.item.index);
  if (first.item.kind == FW_KIND_EPD && target.slaveAddress == 0) {
    LOG_FAILED(kIspName, I2C_ERR_NOT_SUPPORT);
    return I2C_ERR_NOT_SUPPORT;
  }
  const KeptProgressConfig keeper(*this);
  if (ResultCode rc = _Bind(device, first.item.kind, target)) {
    LOG_FAILED(kIspName, rc);
    return rc;
  }
  Opened opened(*vendorCommand);
  const char* kindName = FwKindName(first.item.kind);
  PrintMessage(kLogInfo,
               ReachedAsHub(device) ? "Preparing to update %s firmware to hub..."
                                    : "Preparing to update %s firmware to billboard...",
               kindName);
  ProgressConfig config{};
  config.weighted = 1;
  config.total = 100;
  config.weight[kStageWriteUnweighted] = 100;
  SetProgressConfig(config);
  ResetProgress();
  if (ResultCode rc = _InitProgramer(device, OnWire(target, first.item.kind))) {
    LOG_FAILED(kIspName, rc);
    return rc;
  }
  // Once the PD is in ISP mode, every way out takes it out again; the first failure counts.
  auto run = [&]() -> ResultCode {
    std::vector<UpdateRegion> regions;
    if (ResultCode rc = _QueryUpdateRegion(device, *image, updateType, regions)) return rc;
    progressTotal_ = 0;
    progressDone_ = 0;
    for (const UpdateRegion& r : regions) progressTotal_ += r.size;
    PrintMessage(kLogInfo, "Updating %s firmware...", kindName);
    ReportProgress(0, progressTotal_, "Write data", kStageWriteUnweighted);
    return PdChip(device).hidToolCodesign ? _IspCodesigned(device, *image, regions) : _IspAndRetry(*image, regions);
  };
  const ResultCode rc = TurnedOffAfter(*programer, run());
  if (rc) {
    LOG_FAILED(kIspName, rc);
    return rc;
  }
  PrintMessage(kLogInfo, "Update done.");
  return ISP_MSG_NEED_RESET;
}

ResultCode ZqPd8373Ctrl::DumpFlash(DevicePtr device, std::shared_ptr<FwImage>& image, uint32_t selector) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kDumpName);
  auto bank = std::dynamic_pointer_cast<FwBankInfo>(image);
  if (!device || !device->usb || !bank) return ZQ_ERR_INVALID_PARAM;
  const uint32_t kind = bank->item.kind;
  const PdInfoEntry target = _GetPdTarget(device, kind, bank->item.index);
  if (kind == FW_KIND_EPD && target.slaveAddress == 0) return I2C_ERR_NOT_SUPPORT;
  const uint8_t r = target.runState;
  const uint64_t code = CodeSize(kind);
  uint64_t address = 0;
  uint64_t size = code;
  bool single = true;
  switch (selector) {
    case 0:
    case 7:
    case 8: {
      const int b = RunningBank(r, selector == 8);
      if (b < 0) return ISP_ERR_NOT_SUPPORT;
      address = BankAddress(kind, static_cast<uint32_t>(b), r);
      break;
    }
    case 1:
    case 2:
      address = BankAddress(kind, selector - 1, r);
      break;
    case 3:
      address = BankAddress(kind, 0, r);
      size = code + BankAddress(kind, 1, r) - address;
      single = false;
      break;
    case 5:
      single = false;
      break;
    default:
      return ISP_ERR_NOT_SUPPORT;
  }
  if (ResultCode rc = _Bind(device, kind, target)) return rc;
  Opened opened(*vendorCommand);
  PrintMessage(kLogInfo,
               ReachedAsHub(device) ? "Dumping %s firmware from hub..." : "Dumping %s firmware from billboard...",
               FwKindName(kind));
  ResetProgress();
  if (ResultCode rc = _InitProgramer(device, OnWire(target, kind))) {
    LOG_FAILED(kDumpName, rc);
    return rc;
  }
  auto run = [&]() -> ResultCode {
    if (selector == 5) size = programer->GetFlashSize();
    if (single) {
      uint8_t head[5] = {};
      if (ResultCode rc = programer->ReadData(address + PdPartHeader::kSizeByteAt, head, sizeof(head))) return rc;
      if (IsRegionTagOf(head + 1, kind)) {
        size = static_cast<uint64_t>(head[0]) * 1024;
        if (size > code) return ISP_ERR_CHECK_FLASH_BLOCK;
      }
    }
    bank->data.assign(static_cast<size_t>(size), 0);
    bank->size = size;
    bank->address = address;
    PrintMessage(kLogDebug, "Dump region[Dst:%#zx, Size:%#zx]\n", static_cast<size_t>(address),
                 static_cast<size_t>(size));
    return programer->ReadData(address, bank->data.data(), size);
  };
  const ResultCode rc = TurnedOffAfter(*programer, run());
  if (rc) {
    LOG_FAILED(kDumpName, rc);
    return rc;
  }
  if (single) {
    // A bank too short to hold a version has none.
    bank->item.kind = kind;
    bank->item.version =
        size >= kMinBankSize ? static_cast<uint32_t>(bank->data[257] << 8 | bank->data[258]) : kFwVersionUnknown;
  }
  PrintMessage(kLogInfo, "Dump done.");
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::EraseFlash(DevicePtr device, const FwItem& key, uint32_t selector) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kEraseName);
  if (!device || !device->usb) return ZQ_ERR_INVALID_PARAM;
  const PdInfoEntry target = _GetPdTarget(device, key.kind, key.index);
  if (key.kind == FW_KIND_EPD && target.slaveAddress == 0) return I2C_ERR_NOT_SUPPORT;
  const uint8_t r = target.runState;
  const uint64_t code = CodeSize(key.kind);
  uint64_t address = 0;
  uint64_t size = code;
  switch (selector) {
    case 0:
    case 3:
      address = BankAddress(key.kind, 0, r);
      size = code + BankAddress(key.kind, 1, r) - address;
      break;
    case 1:
    case 2:
      address = BankAddress(key.kind, selector - 1, r);
      break;
    case 5:
      size = 0;
      break;
    case 7:
    case 8: {
      const int b = RunningBank(r, selector == 8);
      if (b < 0) return ISP_ERR_NOT_SUPPORT;
      address = BankAddress(key.kind, static_cast<uint32_t>(b), r);
      break;
    }
    default:
      return ISP_ERR_NOT_SUPPORT;
  }
  const KeptProgressConfig keeper(*this);
  if (ResultCode rc = _Bind(device, key.kind, target)) return rc;
  Opened opened(*vendorCommand);
  PrintMessage(kLogInfo, ReachedAsHub(device) ? "Erasing %s firmware to hub..." : "Erasing %s firmware to billboard...",
               FwKindName(key.kind));
  ProgressConfig config{};
  config.weighted = 1;
  config.total = 100;
  config.weight[kStageErase] = 90;
  config.start[kStageBlankCheck] = 90;
  config.weight[kStageBlankCheck] = 10;
  SetProgressConfig(config);
  ResetProgress();
  if (ResultCode rc = _InitProgramer(device, OnWire(target, key.kind))) {
    LOG_FAILED(kEraseName, rc);
    return rc;
  }
  auto run = [&]() -> ResultCode {
    uint64_t end = address + (size ? size : code);
    if (selector == 5) end = programer->GetFlashSize();
    ResultCode rc = selector == 5 ? programer->Erase() : programer->Erase(address, size);
    if (rc) return rc;
    return _CompareFlashData(end - kEraseCheckSize, nullptr, kEraseCheckSize);
  };
  const ResultCode rc = TurnedOffAfter(*programer, run());
  if (rc) {
    LOG_FAILED(kEraseName, rc);
    return rc;
  }
  PrintMessage(kLogInfo, "Erase done.");
  return ZQ_NO_ERR;
}

ResultCode ZqPd8373Ctrl::Reset(DevicePtr device, const FwItem& key) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kResetName);
  if (!device || !device->usb) return ZQ_ERR_INVALID_PARAM;
  const uint8_t s = key.index < device->pdList.size() ? device->pdList[key.index].slaveAddress : 0;
  if (key.kind == FW_KIND_EPD && s == 0) return I2C_ERR_NOT_SUPPORT;
  PdInfoEntry target{};
  target.slaveAddress = s;
  if (ResultCode rc = _Bind(device, key.kind, target)) {
    LOG_FAILED(kResetName, rc);
    return rc;
  }
  Opened opened(*vendorCommand);
  if (ResultCode rc = vendorCommand->Reset()) {
    LOG_FAILED(kResetName, rc);
    return rc;
  }
  return ZQ_NO_ERR;
}

}  // namespace zqi::zq8373

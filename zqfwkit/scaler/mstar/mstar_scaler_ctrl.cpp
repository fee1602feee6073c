#include "scaler/mstar/mstar_scaler_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "device/hub_vendor_command.h"
#include "device/usb_dev_info.h"
#include "foundation/debug_print.h"
#include "foundation/hex_key.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/part_number.h"
#include "foundation/setting_bounds.h"
#include "foundation/text.h"
#include "foundation/utils.h"
#include "scaler/mstar/mstar_scaler_wire.h"

namespace zqi {

using namespace mstar;

namespace {

// Our own key values; a real monitor needs its maker's (README).
constexpr MStarKey kDefaultTrailerKey = {0x5A, 0xC3, 0x1E, 0x96, 0x7B};
constexpr MStarKey kDefaultSerialDebugKey = {0xA5, 0x3C, 0x69, 0x0F, 0xD2};
constexpr MStarKey kDefaultIspKey = {0x4B, 0x1E, 0xE7, 0x82, 0x5D};

constexpr char kTrailerTag[] = "MTK_RSA_HEADER";
constexpr size_t kTrailerTagSize = sizeof(kTrailerTag) - 1;
constexpr size_t kTrailerVersionOffset = 104;

struct ChipName {
  const char* name;
  int32_t code;
};
constexpr ChipName kChipNames[] = {
    {"MST9U", MSTAR_CHIP_MST9U},   {"TSUM_CD", MSTAR_CHIP_TSUM_CD}, {"TSUM_2", MSTAR_CHIP_TSUM_2},
    {"TSUM_V", MSTAR_CHIP_TSUM_V}, {"TSUM_B", MSTAR_CHIP_TSUM_B},   {"TSUM_U", MSTAR_CHIP_TSUM_U},
    {"TSUM_G", MSTAR_CHIP_TSUM_G}, {"TSUM_R2", MSTAR_CHIP_TSUM_R2},
};

// Monitors whose scaler keeps its own bank pointer: the update goes where it points.
bool UsesBankPointer(const IspDeviceInfo& device) {
  return device.projectPart1.find("CorvaneRV279KLM") != std::string::npos ||
         device.projectPart2.find("RV27KLTE") != std::string::npos ||
         device.projectPart2.find("TN34XRPL5B") != std::string::npos ||
         device.projectPart2.find("RV32KLE") != std::string::npos;
}

uint32_t SectorOfRecoveryMode(uint32_t mode, int32_t startOffset) {
  switch (mode) {
    case 1:
    case 5:
    case 18:
      return 0x200;
    case 2:
    case 3:
    case 17:
      return 0x100;
    case 4:
    case 6:
    case 16:
      return 0x80;
    case 19:
      return 0x400;
    case 7:
    case 20:
      return 0x800;
    default:
      return static_cast<uint32_t>(startOffset / static_cast<int32_t>(kSectorSize));
  }
}

bool WritesBackRegisters(int32_t chipType) {
  return (chipType >= 1 && chipType <= 8) || (chipType >= 10 && chipType <= 15);
}

void ReadKey(const IniSection* section, const char* name, MStarKey& key) {
  const std::string text = GetIniText(section, name);
  if (text.empty()) return;
  MStarKey parsed{};
  if (ParseHexKey(text, parsed)) {
    key = parsed;
    return;
  }
  DebugPrint(kLogError, "[Scaler] The setting %s must be 10 hex digits; the built-in key is used.\n", name);
}

}  // namespace

int32_t MStarChipTypeFromName(std::string_view name) {
  for (const ChipName& row : kChipNames) {
    if (name == row.name) return row.code;
  }
  return MSTAR_CHIP_NONE;
}

MStarKeys ReadMStarKeys() {
  MStarKeys keys{kDefaultTrailerKey, kDefaultSerialDebugKey, kDefaultIspKey};
  const IniSection* section = HubIniSetting::GetInstance().Section("Scaler");
  ReadKey(section, "MtkTrailerKey", keys.trailer);
  ReadKey(section, "MStarSerialDebugKey", keys.serialDebug);
  ReadKey(section, "MStarIspKey", keys.isp);
  return keys;
}

CMStarScalerCtrl::CMStarScalerCtrl()
    : vendor_(std::make_shared<HubVendorCommand>()), image_(std::make_shared<FwImage>()), keys_(ReadMStarKeys()) {
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  const IniSection* scaler = settings.Section("Scaler");
  chipType_ = MStarChipTypeFromName(GetIniText(scaler, "MStar_Scaler"));
  recoveryMode_ = GetIniUInt(scaler, "RecoveryMode", 0);
  startOffset_ = settings.GetInt("Scaler", "StartOffset", 0);
  userCodeAddress_ = settings.GetHex("Scaler", "FwUserCodeAddress", 0);
  checkPartNumber_ = settings.GetInt("Scaler", "CheckPartNumber", 0) >= 1;
  // A negative count is no attempt at all, which would pass unwritten sectors: 0 is one attempt.
  maxRetries_ = static_cast<int32_t>(SettingRetries("MpOption", "MaxRetryTimes", settings.MpOption.MaxRetryTimes));
  retryInterval_ =
      static_cast<int32_t>(SettingWaitMs("MpOption", "RetryTimeInterval", settings.MpOption.RetryTimeInterval));
}

CMStarScalerCtrl::~CMStarScalerCtrl() = default;

ResultCode CMStarScalerCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const std::filesystem::path& path,
                                             uint32_t& version) {
  FwImage file;
  const ResultCode code = ReadFwImageFile(path, file);
  if (code != ZQ_NO_ERR) {
    LogFailure("zqi::CMStarScalerCtrl::GetBinFwVersion", __LINE__, code);
    return code;
  }
  // A file without room for a trailer has no version to tell.
  if (file.size < kMStarTrailerSize) {
    version = 0;
    return ZQ_NO_ERR;
  }
  std::array<uint8_t, kMStarTrailerSize> trailer{};
  const uint8_t* block = file.data.data() + (file.size - kMStarTrailerSize);
  for (size_t i = 0; i < trailer.size(); ++i) trailer[i] = block[i] ^ keys_.trailer[i % keys_.trailer.size()];
  if (std::memcmp(trailer.data(), kTrailerTag, kTrailerTagSize) != 0) {
    version = 0;
    return ZQ_NO_ERR;
  }
  const uint8_t* v = trailer.data() + kTrailerVersionOffset;
  version = (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::GetFwVersion(DevicePtr device, FwItem&, uint32_t& version) {
  if (!device || !device->chip) return ZQ_ERR_INVALID_PARAM;
  if (!device->chip->codesignSupport && !device->chip->codesignByBonding) return ZQ_ERR_NOT_SUPPORT;
  std::string text;
  return GetFwPacketVersion(device, version, text);
}

ResultCode CMStarScalerCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t) {
  static constexpr const char* kName = "zqi::CMStarScalerCtrl::Isp";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  if (!device || !device->chip) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  ResultCode code = vendor_->SetDevice(device);
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  hubPacedWrite_ = device->chip->ispExtend2;

  uint32_t startSector = 0;
  code = _PrepareImage(device, std::move(image), startSector);
  if (code != ZQ_NO_ERR) return code;

  const uint16_t bcdUsb = device->usb ? device->usb->BcdUsb() : 0;
  const uint32_t chunk = bcdUsb > 0x0300 ? kPageSize : 64;
  // Decided anew on every run: the chip type can change with the monitor's part number.
  writeBack_ = WritesBackRegisters(chipType_);

  const bool bankPointer = UsesBankPointer(*device);
  if (!bankPointer && (code = _CheckFlashRange(startSector)) != ZQ_NO_ERR) return code;

  if (!_EnterIspMode()) {
    LogFailure(kName, __LINE__, ZQ_ERR_SCALER_UPDATE);
    return ZQ_ERR_SCALER_UPDATE;
  }
  if ((code = _GetFlashType()) != ZQ_NO_ERR) return code;
  if (bankPointer) {
    if ((code = _DetectUpdateBank(device, startSector)) != ZQ_NO_ERR) return code;
    if ((code = _CheckFlashRange(startSector)) != ZQ_NO_ERR) return code;
  }
  if ((code = _WriteData(startSector, chunk)) != ZQ_NO_ERR) return code;
  if (_UsesFlagSector() && (code = _WriteFlagSector()) != ZQ_NO_ERR) return code;

  if (reporting_) record_.function(record_.context, 8, nullptr);
  _ExitIspMode();
  return ZQ_NO_ERR;
}

bool CMStarScalerCtrl::_UsesFlagSector() const { return !checkPartNumber_ && recoveryMode_ == 7; }

ResultCode CMStarScalerCtrl::_PrepareImage(DevicePtr device, std::shared_ptr<FwImage> image, uint32_t& startSector) {
  static constexpr const char* kName = "zqi::CMStarScalerCtrl::_PrepareImage";
  DisplayPnUpdateInfo& partNumbers = DisplayPnUpdateInfo::GetInstance();
  const ResultCode check = _CheckPartNumber(device);
  std::filesystem::path binFile;
  if (check == ZQ_NO_ERR) {
    if (!partNumbers.loaded) {
      LogFailure(kName, __LINE__, ZQ_ERR_SCALER_UPDATE);
      return ZQ_ERR_SCALER_UPDATE;
    }
    // A relative name is taken from the library's folder, never from where the host runs.
    if (!partNumbers.BinFile.empty()) binFile = GetFullPath(PathFromText(partNumbers.BinFile));
    std::ifstream probe(binFile, std::ios::binary);
    if (binFile.empty() || !probe.is_open()) {
      DebugPrint(kLogError, "Bin file %s is not found!\n", partNumbers.BinFile.c_str());
      return ZQ_ERR_SCALER_UPDATE;
    }
  } else if (check != ISP_ERR_NOT_SUPPORT) {
    LogFailure(kName, __LINE__, ZQ_ERR_SCALER_UPDATE);
    return ZQ_ERR_SCALER_UPDATE;
  }

  ResultCode code = ZQ_NO_ERR;
  if (!binFile.empty()) {
    code = ReadFwImageFile(binFile, *image_);
    if (code != ZQ_NO_ERR) {
      PrintMessage(kLogError, "LoadFile(%s) failed!", partNumbers.BinFile.c_str());
      return code;
    }
  } else if ((code = _CopyFwImage(*image_, std::move(image))) != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return code;
  }
  const uint64_t size = image_->size;
  uint8_t* data = image_->data.data();

  if (!checkPartNumber_) {
    startSector = SectorOfRecoveryMode(recoveryMode_, startOffset_);
    PrintMessage(kLogInfo, "[Scaler] _GetOffsetByRecoveryMode=%d.\n", static_cast<int32_t>(startSector));
    // The patch must lie inside the image: nothing is written past its end.
    const bool lastTwo = recoveryMode_ == 2 || recoveryMode_ == 4 || recoveryMode_ == 6;
    const uint64_t needed = lastTwo ? 2 : recoveryMode_ == 3 ? kRecoveryPatchOffset + 1 : 1;
    if (size < needed) {
      DebugPrint(kLogError, "[Scaler] An image of %llu bytes is too short for RecoveryMode %u!\n",
                 static_cast<unsigned long long>(size), recoveryMode_);
      return ZQ_ERR_SCALER_UPDATE;
    }
    if (lastTwo) {
      data[size - 2] = 0xAA;
      data[size - 1] = 0x55;
    } else if (recoveryMode_ == 3) {
      data[kRecoveryPatchOffset] = 0xCC;
    }
  } else {
    startSector =
        static_cast<uint32_t>(static_cast<int32_t>(partNumbers.IspStartAddress) / static_cast<int32_t>(kSectorSize));
    chipType_ = MStarChipTypeFromName(partNumbers.ScalerChip);
    // Both flag bytes inside the image that was loaded; an empty file has room for neither.
    const int32_t flagAddress = static_cast<int32_t>(partNumbers.FlagAddress);
    if (flagAddress < 0 || static_cast<uint64_t>(flagAddress) + 1 >= size) {
      DebugPrint(kLogError, "Flag address must be less than Bin file size!\n");
      return ZQ_ERR_SCALER_UPDATE;
    }
    data[flagAddress] = partNumbers.Flag1;
    data[flagAddress + 1] = partNumbers.Flag2;
  }

  if (chipType_ == MSTAR_CHIP_NONE) {
    PrintMessage(kLogError, "Cannot get Scaler chip type!");
    return ZQ_ERR_OPEN_FILE;
  }
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::_CheckFlashRange(uint32_t startSector) const {
  // The address has 24 bits: past 16 MiB the writes would wrap onto the boot code, and the
  // flag sector of RecoveryMode 7 must not be erased under the image's own last sector.
  const uint64_t start = uint64_t{startSector} * kSectorSize;
  const uint64_t end = start + image_->size;
  const uint64_t limit = _UsesFlagSector() ? kFlagSectorAddress : kFlashLimit;
  if (end <= limit) return ZQ_NO_ERR;
  DebugPrint(kLogError, "[Scaler] %llu bytes at %#llx do not fit below %#llx!\n",
             static_cast<unsigned long long>(image_->size), static_cast<unsigned long long>(start),
             static_cast<unsigned long long>(limit));
  LogFailure("zqi::CMStarScalerCtrl::_CheckFlashRange", __LINE__, ISP_ERR_FLASH_SIZE);
  return ISP_ERR_FLASH_SIZE;
}

ResultCode CMStarScalerCtrl::_GetFlashType() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::CMStarScalerCtrl::GetFlashType");
  uint8_t id[3] = {};
  int failed = 0;
  if (!__PortWrite(kIspPort, kRdid, sizeof(kRdid)))
    failed = 1;
  else if (!__PortWrite(kIspPort, kSpiData, sizeof(kSpiData)))
    failed = 2;
  else if (!__PortRead(kIspPort, id, sizeof(id)))
    failed = 3;
  else if (!__PortWrite(kIspPort, kSpiEnd, sizeof(kSpiEnd)))
    failed = 4;
  if (failed != 0) {
    PrintMessage(kLogError, "[Scaler] Unable to get flash ID #%d\n", failed);
    return ZQ_ERR_SCALER_UPDATE;
  }
  PrintMessage(kLogTrace, "[Scaler] #Brand %02X #Device ID %02X%02X.", id[0], id[1], id[2]);
  PrintMessage(kLogTrace, "[Scaler] RDID: %2X %2X %2X.", id[0], id[1], id[2]);
  const bool allZero = id[0] == 0 && id[1] == 0 && id[2] == 0;
  const bool allOne = id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF;
  if (allZero || allOne) {
    PrintMessage(kLogWarning, "[Scaler] Invalid Flash ID!\n");
    return ZQ_ERR_SCALER_UPDATE;
  }
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::_DetectUpdateBank(DevicePtr, uint32_t& startSector) {
  PrintMessage(kLogInfo, "Detect Scaler Update Bank!");
  uint8_t pointer[64] = {};
  if (!_ReadFlashPage(pointer, sizeof(pointer), 64, userCodeAddress_)) {
    LogFailure("zqi::CMStarScalerCtrl::_DetectUpdateBank", __LINE__, ISP_ERR_READ_FLASH);
    return ISP_ERR_READ_FLASH;
  }
  const uint32_t value = pointer[0] | (uint32_t{pointer[1]} << 8) | (uint32_t{pointer[2]} << 16);
  DebugPrint(kLogInfo, "Scaler Update start offset: (%#x)\n", value);
  startSector = value != 0 ? kPointedSector : 0;
  return ZQ_NO_ERR;
}

ResultCode CMStarScalerCtrl::_WriteData(uint32_t startSector, uint32_t chunk) {
  const ProgressConfig kept = active_;
  ProgressConfig writeOnly{};
  writeOnly.weighted = 1;
  writeOnly.total = 100;
  writeOnly.weight[kStageWriteUnweighted] = 100;
  SetProgressConfig(writeOnly);
  PrintMessage(kLogInfo, "Updating Scaler FW data...");
  const ResultCode code = __WriteSectors(startSector, chunk);
  if (code == ZQ_NO_ERR) PrintMessage(kLogError, "\n");
  // Back on every way out: the next user of this controller reports with its own weights.
  SetProgressConfig(kept);
  return code;
}

ResultCode CMStarScalerCtrl::__WriteSectors(uint32_t startSector, uint32_t chunk) {
  static constexpr const char* kName = "zqi::CMStarScalerCtrl::_WriteData";
  const uint64_t size = image_->size;
  const uint8_t* image = image_->data.data();
  std::vector<uint8_t> buffer(kSectorSize);
  uint32_t address = startSector * kSectorSize;
  uint32_t completed = 0;
  uint32_t lastPercent = 0;

  for (uint64_t offset = 0; offset < size; offset += kSectorSize, address += kSectorSize) {
    const uint64_t count = std::min<uint64_t>(kSectorSize, size - offset);
    ResultCode code = ZQ_NO_ERR;
    for (int32_t attempt = 0; attempt <= maxRetries_; ++attempt) {
      code = ZQ_NO_ERR;
      if (!_SendSectorErase(address)) {
        code = ISP_ERR_ERASE_FLASH;
        break;
      }
      std::fill(buffer.begin(), buffer.end(), 0xFF);
      std::copy_n(image + offset, count, buffer.begin());
      if (!_WriteFlashPage(buffer.data(), chunk, address)) {
        // Only a hub that paces the writes tries again; the last failure stands.
        code = ISP_ERR_WRITE_FLASH;
        if (!hubPacedWrite_ || attempt == maxRetries_) break;
        __RetryPause(attempt);
        continue;
      }
      if (hubPacedWrite_) break;
      if (!_ReadFlashPage(buffer.data(), kSectorSize, chunk, address)) {
        code = ISP_ERR_READ_FLASH;
        break;
      }
      if (std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count), image + offset)) break;
      code = ISP_ERR_COMPARE_FLASH;
      if (attempt == maxRetries_) break;
      __RetryPause(attempt);
    }
    if (code != ZQ_NO_ERR) {
      std::fprintf(stderr, "\n[Scaler] Update data [%u] failed!\n", address);
      DebugPrint(kLogError, "%s() ln:%d fail!(%#x)\n", kName, __LINE__, code);
      return code;
    }
    ++completed;
    const uint32_t percent = static_cast<uint32_t>(uint64_t{completed} * 409600 / size);
    if (percent != lastPercent) {
      lastPercent = percent;
      // The last sector may be partly padding: never more than the image.
      const uint64_t done = std::min<uint64_t>(uint64_t{completed} * kSectorSize, size);
      ReportProgress(done, size, "Updating Scaler FW data", kStageWriteUnweighted);
    }
  }
  return ZQ_NO_ERR;
}

void CMStarScalerCtrl::__RetryPause(int32_t attempt) {
  PrintMessage(kLogWarning, "Isp retry count = %d ", attempt + 1);
  if (retryInterval_ > 0) Sleep(static_cast<DWORD>(retryInterval_));
}

ResultCode CMStarScalerCtrl::_WriteFlagSector() {
  static constexpr const char* kName = "zqi::CMStarScalerCtrl::_WriteFlagSector";
  if (!_EraseSector()) {
    PrintMessage(kLogError, "\n[Scaler] Erase data [%u] failed!\n", kFlagSector);
    LogFailure(kName, __LINE__, ZQ_ERR_SCALER_UPDATE);
    return ZQ_ERR_SCALER_UPDATE;
  }
  std::vector<uint8_t> flag(kSectorSize, 0xFF);
  flag[0xFFE] = 0x55;
  flag[0xFFF] = 0xAA;
  if (!_WriteFlashPage(flag.data(), 64, kFlagSectorAddress)) {
    PrintMessage(kLogError, "\n[Scaler] Write data [%u] failed!\n", kFlagSectorAddress);
    LogFailure(kName, __LINE__, ISP_ERR_WRITE_FLASH);
    return ISP_ERR_WRITE_FLASH;
  }
  std::vector<uint8_t> readBack(kSectorSize);
  if (!_ReadFlashPage(readBack.data(), kSectorSize, 64, kFlagSectorAddress)) {
    PrintMessage(kLogError, "\n[Scaler] Read data [%u] failed!\n", kFlagSectorAddress);
    LogFailure(kName, __LINE__, ISP_ERR_READ_FLASH);
    return ISP_ERR_READ_FLASH;
  }
  if (readBack != flag) {
    PrintMessage(kLogError, "\n[Scaler] Verify data [%u] failed!\n", kFlagSectorAddress);
    LogFailure(kName, __LINE__, ISP_ERR_COMPARE_FLASH);
    return ISP_ERR_COMPARE_FLASH;
  }
  return ZQ_NO_ERR;
}

}  // namespace zqi

#include "scaler/realtek/realtek_scaler_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "device/hub_vendor_command.h"
#include "foundation/crc.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/part_number.h"
#include "foundation/setting_bounds.h"
#include "foundation/text.h"
#include "foundation/utils.h"
#include "scaler/realtek/realtek_scaler_try.h"

namespace fs = std::filesystem;

namespace zqi {

namespace {

using rtk::Be32;

constexpr const char* kSection = "Scaler";
constexpr uint32_t kChunkSize = 0x1000;
constexpr uint64_t kFlashEnd = 0x1000000;  // the address registers hold 24 bits
constexpr uint32_t kMaxPage = 256;

// A hexadecimal number of at most 64 bits, "0x" allowed, nothing else in the text.
bool ParseHex64(const std::string& text, uint64_t& value) {
  size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  if (i == text.size()) return false;
  uint64_t result = 0;
  for (; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    if (result >> 60) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    result = result << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  value = result;
  return true;
}

uint64_t CeilBanks(uint64_t size) { return (size + 0xFFFF) / 0x10000; }

}  // namespace

uint8_t RealtekScalerCtrl::_CalcCrc8(const uint8_t* data, size_t length) { return Crc8({data, length}); }

RealtekScalerCtrl::RealtekScalerCtrl()
    : vendor_(std::make_shared<HubVendorCommand>()), ownImage_(std::make_shared<FwImage>()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::IspCtrl::IspCtrl");
  ownImage_->format = FW_FORMAT_OTHER;
  i2cConfig_.slaveAddress = 0xFF;
  i2cConfig_.speedIndex = 0xFF;
  __ReadIniSetting();
  checkPartNumber_ = setting_.CheckPartNumber;
  settingState_ = __CheckIniSetting();
  _StartRun(nullptr);
}

RealtekScalerCtrl::~RealtekScalerCtrl() = default;

void RealtekScalerCtrl::__ReadIniSetting() {
  const HubIniSetting& ini = HubIniSetting::GetInstance();
  RealtekScalerSetting& s = setting_;
  s.I2cWriteLength = ini.GetHex(kSection, "I2cWriteLength", 0x100);
  s.SleepMsAfterResetMcu = static_cast<uint16_t>(ini.GetInt(kSection, "SleepMsAfterResetMcu", 0));
  s.RetryDelay = ini.GetInt(kSection, "RetryDelay", 100);
  s.CheckPartNumber = ini.GetInt(kSection, "CheckPartNumber", 0) >= 1;
  s.hwWp.HwWpGpio = static_cast<uint16_t>(ini.GetHex(kSection, "HwWpGpio", 0));
  s.hwWp.HwWpGpioReserved = static_cast<uint8_t>(ini.GetHex(kSection, "HwWpGpioReserved", 0));
  s.hwWp.HwWpGpioValue = static_cast<uint8_t>(ini.GetHex(kSection, "HwWpGpioValue", 0));
  s.hwWp.HwWpPin = static_cast<uint16_t>(ini.GetHex(kSection, "HwWpPin", 0));
  s.hwWp.HwWpPinReserved = static_cast<uint8_t>(ini.GetHex(kSection, "HwWpPinReserved", 0));
  s.hwWp.HwWpPinValue = static_cast<uint8_t>(ini.GetHex(kSection, "HwWpPinValue", 0));
  s.layout.FwUserCodeAddress = ini.GetHex(kSection, "FwUserCodeAddress", 0);
  s.layout.FwVersionAddress = ini.GetHex(kSection, "FwVersionAddress", 0);
  s.layout.FwVersionLength = static_cast<uint8_t>(ini.GetInt(kSection, "FwVersionLength", 5));
  s.layout.FwIndicatorAddress = ini.GetHex(kSection, "FwIndicatorAddress", 0);
  s.FwIndicatorLength = ini.GetInt(kSection, "FwIndicatorLength", 5);
  s.layout.FwIndicatorLength = static_cast<uint8_t>(s.FwIndicatorLength);
  s.NewDifferBank = ini.GetInt(kSection, "NewDifferBank", 0) > 0;
  s.NewDifferBankType = static_cast<uint16_t>(ini.GetInt(kSection, "NewDifferBankType", 1));
  s.CodeSign = static_cast<uint8_t>(ini.GetInt(kSection, "CodeSign", 0));
  const uint32_t debugSwitch = ini.GetHex(kSection, "DebugModeSwitch", 0x7A71D5);
  s.DebugModeSwitch = {static_cast<uint8_t>(debugSwitch >> 16), static_cast<uint8_t>(debugSwitch >> 8),
                       static_cast<uint8_t>(debugSwitch)};

  const IniSection* section = ini.Section(kSection);
  const std::string indicator = GetIniText(section, "FwIndicatorValue");
  s.FwIndicatorValueValid = true;
  s.layout.FwIndicatorValue = 0xAAFFAAFFFFull;
  if (!indicator.empty()) s.FwIndicatorValueValid = ParseHex64(indicator, s.layout.FwIndicatorValue);

  s.extraSwWp = ReadExtraFlashSwWp(ini, section);
}

ResultCode RealtekScalerCtrl::__CheckIniSetting() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::__CheckIniSetting";
  // The length register holds length - 1 in one byte; the flag is built from a 64-bit value.
  const char* bad = nullptr;
  if (setting_.I2cWriteLength == 0 || setting_.I2cWriteLength > kMaxPage)
    bad = "I2cWriteLength";
  else if (setting_.FwIndicatorLength < 0 || setting_.FwIndicatorLength > 8)
    bad = "FwIndicatorLength";
  else if (!setting_.FwIndicatorValueValid)
    bad = "FwIndicatorValue";
  if (bad == nullptr) return ZQ_NO_ERR;
  DebugPrint(kLogError, "%s [%s] %s cannot be used!\n", kName, kSection, bad);
  return SCALER_ERR_INI_SETTING;
}

void RealtekScalerCtrl::_StartRun(const DevicePtr& device) {
  layout_ = setting_.layout;
  newDifferBankType_ = setting_.NewDifferBankType;
  if (device && device->projectPart1.find("318C4") != std::string::npos) newDifferBankType_ = 2;
  startBank_ = 0;
  userFlagAddress_ = 0;
  debugSlave_ = 0;
  codeSign_ = ScalerCodeSignInfo{};
  codeSign_.mode = setting_.CodeSign;
  imageBeforeKeyCut_.clear();
}

ResultCode RealtekScalerCtrl::GetBinFwVersion(DevicePtr, const FwItem&, const fs::path& path, uint32_t& version) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::GetBinFwVersion";
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file.is_open()) {
    PrintMessage(kLogError, "%s Unable to open file[%s]!", kName, WideToUtf8(PathToWide(path)).c_str());
    return ZQ_ERR_OPEN_FILE;
  }
  const auto size = static_cast<uint64_t>(file.tellg());
  const ScalerFwLayout& layout = setting_.layout;
  if (size < layout.FwVersionAddress || layout.FwVersionLength > 8) return ZQ_ERR_NOT_SUPPORT;
  uint8_t bytes[8] = {};
  file.seekg(layout.FwVersionAddress);
  file.read(reinterpret_cast<char*>(bytes), layout.FwVersionLength);
  version = Be32(bytes);
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::GetFwVersion(DevicePtr device, FwItem&, uint32_t& version) {
  if (!device || !device->chip) return ZQ_ERR_INVALID_PARAM;
  if (!device->chip->codesignSupport && !device->chip->codesignByBonding) return ZQ_ERR_NOT_SUPPORT;
  std::string text;
  return GetFwPacketVersion(device, version, text);
}

ResultCode RealtekScalerCtrl::Reset(DevicePtr device, const FwItem&) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::Reset";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  RTK_TRY(vendor_->SetDevice(device));
  RTK_TRY(_ResetMcu());
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::Isp";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  // Settings no run can use are refused before the scaler sees anything.
  RTK_TRY(settingState_);
  RTK_TRY(vendor_->SetDevice(device));
  const ProgressConfig saved = active_;
  ProgressConfig run;
  run.weighted = 1;
  run.total = 100;
  run.weight[kStageWriteUnweighted] = 100;
  SetProgressConfig(run);
  const ResultCode code = _Isp(device, std::move(image), updateType);
  active_ = saved;
  if (IsFailure(code)) LogFailure(kName, __LINE__, code);
  return code;
}

ResultCode RealtekScalerCtrl::_Isp(DevicePtr& device, std::shared_ptr<FwImage> image, uint32_t updateType) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_Isp";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  _StartRun(device);
  RTK_TRY(vendor_->EnterIspMode(0));

  const bool secondPass = setting_.NewDifferBank && updateType == 17;
  fs::path imageFile;
  // The second pass only finishes the bank switch: a signing monitor may not answer then.
  if (!secondPass) RTK_TRY(_ApplyPartNumber(imageFile));
  if (secondPass) return _NewDifferBank_AfterIsp();

  ownImage_->data.clear();
  ownImage_->size = 0;
  if (!imageFile.empty()) {
    const ResultCode code = ReadFwImageFile(imageFile, *ownImage_);
    if (code != ZQ_NO_ERR) {
      PrintMessage(kLogError, "LoadFile(%s) failed!", WideToUtf8(PathToWide(imageFile)).c_str());
      return code;
    }
  } else {
    RTK_TRY(_CopyFwImage(*ownImage_, image));
  }
  ownImage_->size = std::min<uint64_t>(ownImage_->size, ownImage_->data.size());

  if (setting_.NewDifferBank) RTK_TRY(_NewDifferBank_BeforeIsp());
  RTK_TRY(_CheckFlashRange());
  RTK_TRY(_EnterIspMode());
  _ReportCurrentVersion();

  uint8_t id[3] = {};
  RTK_TRY(_SetDefaultValue());
  RTK_TRY(_AcquireFlashId(id));
  RTK_TRY(_DisableFlashHardwareWriteProtection());
  RTK_TRY(_SwitchFlashSoftwareWriteProtection(id, false));
  if (setting_.NewDifferBank) RTK_TRY(_NewDifferBank_Erase());
  RTK_TRY(_IspAndRetry());
  if (setting_.NewDifferBank) RTK_TRY(_NewDifferBank_Write());
  if (layout_.FwIndicatorAddress != 0 && layout_.FwIndicatorValue != 0) {
    ResetProgress();
    RTK_TRY(_WriteUserFlag());
  }
  RTK_TRY(_SwitchFlashSoftwareWriteProtection(id, true));
  RTK_TRY(_ResetMcu());

  if (setting_.NewDifferBank && newDifferBankType_ != 2) {
    if (codeSign_.mode == 1) {
      const uint64_t waitMs = setting_.SleepMsAfterResetMcu != 0 ? setting_.SleepMsAfterResetMcu
                                                                 : 10000 + 1500 * CeilBanks(ownImage_->size);
      Sleep(static_cast<DWORD>(waitMs));
    }
    return ISP_MSG_NEED_UPDATE_AGAIN;
  }
  return ISP_MSG_FORCE_WAIT_RESET;
}

ResultCode RealtekScalerCtrl::_ApplyPartNumber(fs::path& imageFile) {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_ApplyPartNumber";
  const ResultCode code = _CheckPartNumber(vendor_->GetDevice());
  if (code == ISP_ERR_NOT_SUPPORT) return ZQ_NO_ERR;
  if (code != ZQ_NO_ERR) {
    LogFailure(kName, __LINE__, code);
    return ZQ_ERR_SCALER_UPDATE;
  }
  const DisplayPnUpdateInfo& part = DisplayPnUpdateInfo::GetInstance();
  if (!part.found) return ZQ_NO_ERR;
  if (!part.BinFile.empty()) imageFile = GetFullPath(PathFromText(part.BinFile));
  // This run's layout only: the next monitor starts again from the settings.
  layout_.FwUserCodeAddress = part.IspStartAddress;
  layout_.FwIndicatorValue = static_cast<uint64_t>(part.Flag1) * 256 + part.Flag2;
  layout_.FwIndicatorAddress = part.FlagAddress;
  return ZQ_NO_ERR;
}

ResultCode RealtekScalerCtrl::_CheckFlashRange() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_CheckFlashRange";
  // Chunks are erased as whole sectors: a start inside one would wipe the tail of the chunk
  // before it after its CRC passed.
  if (layout_.FwUserCodeAddress % kChunkSize != 0) {
    PrintMessage(kLogError, "%s FwUserCodeAddress %#x is not on a 4 KiB sector!", kName, layout_.FwUserCodeAddress);
    return I2C_ERR_INVALID_PARAM;
  }
  const auto outside = [](uint64_t address, uint64_t length) {
    return address >= kFlashEnd || address + length > kFlashEnd;
  };
  bool bad = outside(layout_.FwUserCodeAddress, ownImage_->size);
  if (layout_.FwIndicatorAddress != 0 || userFlagAddress_ != 0) {
    const uint32_t flag = userFlagAddress_ != 0 ? userFlagAddress_ : layout_.FwIndicatorAddress;
    bad = bad || outside(flag, layout_.FwIndicatorLength);
  }
  if (codeSign_.mode != 0) bad = bad || outside(codeSign_.verifyKeyAddress, codeSign_.block1.size());
  if (codeSign_.mode == 1) bad = bad || outside(codeSign_.signatureAddress, codeSign_.block2.size());
  if (bad) {
    PrintMessage(kLogError, "%s the image or a flag or key address lies beyond the 16 MiB flash!", kName);
    return ISP_ERR_FLASH_SIZE;
  }
  return ZQ_NO_ERR;
}

void RealtekScalerCtrl::_ReportCurrentVersion() {
  if (!reporting() || layout_.FwVersionLength > 8 || layout_.FwVersionLength == 0) return;
  uint8_t bytes[8] = {};
  if (_ReadFlashData(layout_.FwUserCodeAddress + layout_.FwVersionAddress, bytes, layout_.FwVersionLength) != ZQ_NO_ERR)
    return;
  FwItem item{FW_KIND_SCALER, FW_VENDOR_REALTEK, 0, Be32(bytes)};
  record_.function(record_.context, 4, &item);
}

void RealtekScalerCtrl::_SendDiagnosticRequest() {
  uint8_t status[10] = {};
  vendor_->SendVendorRequest(kVendorIn, 0xD8, 0, 0, status, sizeof(status));
  PrintMessage(kLogError, "HID Setup Ep0 Data Status : %#hhx %#hhx %#hhx %#hhx %#hhx %#hhx %#hhx %#hhx %#hhx %#hhx\n",
               status[0], status[1], status[2], status[3], status[4], status[5], status[6], status[7], status[8],
               status[9]);
}

ResultCode RealtekScalerCtrl::_IspAndRetry() {
  static constexpr const char* kName = "zqi::RealtekScalerCtrl::_IspAndRetry";
  const MpOptionSetting& mp = HubIniSetting::GetInstance().MpOption;
  const uint32_t retries = SettingRetries("MpOption", "MaxRetryTimes", mp.MaxRetryTimes);
  const uint32_t pauseMs = SettingWaitMs("MpOption", "RetryTimeInterval", mp.RetryTimeInterval);
  const uint64_t size = ownImage_->size;
  const uint8_t* data = ownImage_->data.data();

  for (uint64_t offset = 0; offset < size;) {
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(kChunkSize, size - offset));
    const auto address = static_cast<uint32_t>(layout_.FwUserCodeAddress + offset);
    const uint8_t* chunk = data + offset;
    ResultCode code = ZQ_NO_ERR;
    for (uint32_t t = 0; t <= retries; ++t) {
      bool diagnose = true;
      code = _EraseFlashSector(static_cast<uint8_t>(address >> 16), static_cast<uint8_t>((address >> 12) & 0x0F));
      if (code != ZQ_NO_ERR) {
        PrintMessage(kLogDebug, "EraseFlashSector Fail , %#x ", address);
      } else if ((code = _WriteDataToFlash(address, chunk, length)) != ZQ_NO_ERR) {
        PrintMessage(kLogDebug, "WriteDataToFlash Fail , %#x ", address);
      } else {
        diagnose = false;
        uint8_t hwCrc = 0;
        if ((code = _ReadHwCrc(address, address + length - 1, hwCrc)) != ZQ_NO_ERR) {
          PrintMessage(kLogDebug, "ReadHwCrc Fail , %#x ", address);
        } else {
          const uint8_t swCrc = _CalcCrc8(chunk, length);
          if (swCrc == hwCrc) break;
          PrintMessage(kLogDebug, "Compare CRC fail uSwCrc = %#hhx, uHwCrc= %#hhx ", swCrc, hwCrc);
          code = I2C_ERR_CRC_CHECK;
        }
      }
      if (t == retries) break;
      PrintMessage(kLogDebug, "Isp retry count = %d ", static_cast<int>(t + 1));
      if (pauseMs > 0) Sleep(pauseMs);
      if (diagnose) _SendDiagnosticRequest();
    }
    if (code != ZQ_NO_ERR) {
      LogFailure(kName, __LINE__, code);
      return code;
    }
    offset += length;
    ReportProgress(offset, size, "Write data", kStageWriteUnweighted);
  }
  return ZQ_NO_ERR;
}

}  // namespace zqi

#include "foundation/ini_setting.h"

#include <windows.h>

#include "foundation/debug_print.h"
#include "foundation/text.h"
#include "foundation/utils.h"

namespace zqi {

namespace {

const char* Value(const IniSection* section, std::string_view key) {
  const std::string* value = section ? section->Find(key) : nullptr;
  return value ? value->c_str() : "";
}

std::string Numbered(std::string_view base, unsigned n) { return std::string(base) + std::to_string(n); }

}  // namespace

int32_t GetIniInt(const IniSection* section, std::string_view key, int32_t def) {
  int32_t value;
  return StrToLong32(Value(section, key), 0, value) ? value : def;
}

uint32_t GetIniUInt(const IniSection* section, std::string_view key, uint32_t def) {
  int32_t value;
  return StrToLong32(Value(section, key), 0, value) ? static_cast<uint32_t>(value) : def;
}

uint32_t GetIniHex(const IniSection* section, std::string_view key, uint32_t def) {
  uint32_t value;
  return StrToULong32(Value(section, key), 16, value) ? value : def;
}

bool GetIniBool(const IniSection* section, std::string_view key, bool def) {
  int32_t value;
  return StrToLong32(Value(section, key), 0, value) ? value == 1 : def;
}

std::string GetIniText(const IniSection* section, std::string_view key, const std::string& def) {
  const std::string* value = section ? section->Find(key) : nullptr;
  return value ? *value : def;
}

std::filesystem::path GetIniPath(const IniSection* section, std::string_view key) {
  return PathFromText(Value(section, key));
}

uint32_t GetIniName(const IniSection* section, std::string_view key, const std::vector<std::string_view>& names) {
  std::string_view value = Value(section, key);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == value) return static_cast<uint32_t>(i);
  return 0;
}

IniSetting::~IniSetting() = default;

bool IniSetting::Save() { return SaveAs(path); }

bool IniSetting::SaveAs(const std::filesystem::path& target) {
  return loaded && ini && !target.empty() && WriteIniFile(*ini, target);
}

const IniSection* IniSetting::Section(std::string_view section) const {
  return loaded && ini ? ini->Find(section) : nullptr;
}

int32_t IniSetting::GetInt(std::string_view section, std::string_view key, int32_t def) const {
  const IniSection* s = Section(section);
  return s ? GetIniInt(s, key, def) : def;
}

uint32_t IniSetting::GetHex(std::string_view section, std::string_view key, uint32_t def) const {
  const IniSection* s = Section(section);
  return s ? GetIniHex(s, key, def) : def;
}

HubIniSetting::HubIniSetting() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::HubIniSetting::HubIniSetting");
}

HubIniSetting::~HubIniSetting() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::HubIniSetting::~HubIniSetting");
}

HubIniSetting& HubIniSetting::GetInstance() {
  static HubIniSetting instance;
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  RunOnce(once, [] { instance.Load("ZQHub.*\\.ini"); });
  return instance;
}

const HubFileSetting* HubIniSetting::FindHubFile(uint32_t index) const {
  for (const auto& entry : hubFiles)
    if (entry.index == index) return &entry;
  return nullptr;
}

const FwFileSetting* HubIniSetting::FindFwFile(uint32_t type, uint32_t index) const {
  for (const auto& entry : fwFiles)
    if (entry.type == type && entry.index == index) return &entry;
  return nullptr;
}

void HubIniSetting::_ResetDefaults() {
  path.clear();
  Log = {};
  DevOption = {};
  ZQHub = {};
  UiOption = {};
  hubFiles.clear();
  fwFiles.clear();
  PD = {};
  thirdPartyModules.clear();
  MpOption = {};
}

void HubIniSetting::Load(std::string_view pattern) {
  loaded = FindFileInModuleDir(pattern, path);
  if (!loaded) {
    _ResetDefaults();
    return;
  }
  ini = ReadIniFile(path);

  const IniSection* log = Section("Log");
  Log.EnableLog = GetIniBool(log, "EnableLog", false);
  Log.FileFolder = GetIniPath(log, "FileFolder");
  if (Log.FileFolder.empty()) Log.FileFolder = LogSetting{}.FileFolder;
  Log.FileName = GetIniPath(log, "FileName");
  if (Log.FileName.empty()) Log.FileName = LogSetting{}.FileName;
  Log.FileSize = GetIniInt(log, "FileSize", 52428800);
  Log.DebugLevel = GetIniHex(log, "DebugLevel", 0x80010001);
  Log.RecycleOption = GetIniHex(log, "RecycleOption", 0x10004);
  if (log && log->Has("ProgressPrefix")) Log.ProgressPrefix = GetIniText(log, "ProgressPrefix");
  Log.ProgressPostfix = GetIniText(log, "ProgressPostfix");

  const IniSection* dev = Section("DevOption");
  DevOption.InstTarget = GetIniName(dev, "InstTarget", {"Hub", "Billboard", "DFU", "SdCr", "SimCr", "HID"});
  DevOption.FwTarget = GetIniName(dev, "FwTarget", {"hub", "hb", "ipd", "epd", "sd", "sim", "sc", "mcu"});
  DevOption.EventCompressPeriodMs = GetIniInt(dev, "EventCompressPeriodMs", 1000);

  const IniSection* hub = Section("ZQHub");
  ZqHubSetting& z = ZQHub;
  z.DisableSelectiveSuspend = GetIniInt(hub, "DisableSelectiveSuspend", 1);
  z.Customer = GetIniBool(hub, "Customer", false);
  z.EepOption = GetIniBool(hub, "EepOption", false);
  z.PHYFullMode = GetIniBool(hub, "PHYFullMode", false);
  z.HIDRule = GetIniBool(hub, "HIDRule", false);
  z.LoadBinShowCheckSum = GetIniBool(hub, "LoadBinShowCheckSum", false);
  z.IsSupportHostBridge = GetIniInt(hub, "IsSupportHostBridge", 0);
  z.IsSupportPowerDelivery = GetIniInt(hub, "IsSupportPowerDelivery", 0);
  z.IsSupportRecovery = GetIniInt(hub, "IsSupportRecovery", 0);
  z.ConfigUI = GetIniName(hub, "ConfigUI", {"", "AdvanceFunc", "FullFunc"});
  z.Capability1 = GetIniHex(hub, "Capability1", 0);
  z.Capability2 = GetIniHex(hub, "Capability2", 0);
  if (z.ConfigUI == 1) z.Capability2 |= 0xEF;
  if (z.ConfigUI == 2) z.Capability2 |= 0xFFF;

  const IniSection* ui = Section("UiOption");
  UiOption.ToolName = GetIniText(ui, "ToolName");
  UiOption.ShowSupportFW = GetIniHex(ui, "ShowSupportFW", 0xFFFFFFFF);
  UiOption.I2cDialog = GetIniBool(ui, "I2cDialog", false);

  z.WQWIsp = GetIniInt(hub, "WQWIsp", 0);
  z.CheckShareFlashMode = GetIniBool(hub, "CheckShareFlashMode", false);
  z.BondingOptionAllPackages = GetIniInt(hub, "BondingOptionAllPackages", 0);
  z.SkipChipRevCheck = GetIniBool(hub, "SkipChipRevCheck", false);
  z.SupportmultiINOUT = GetIniBool(hub, "SupportmultiINOUT", false);
  z.FWRecovery = GetIniBool(hub, "FWRecovery", false);
  z.NotAutoReset = GetIniBool(hub, "NotAutoReset", false);
  z.ResetTimeoutMs = GetIniInt(hub, "ResetTimeoutMs", 5000);
  z.SkipAddressRegionCheck = GetIniBool(hub, "SkipAddressRegionCheck", false);
  z.RetryVendorCommandTimes = GetIniInt(hub, "RetryVendorCommandTimes", 2);
  z.VerifyEveryProgramCmd = GetIniBool(hub, "VerifyEveryProgramCmd", false);
  z.ExperimentalISP = GetIniBool(hub, "ExperimentalISP", false);
  z.FwBackupHeaderAddress = GetIniHex(hub, "FwBackupHeaderAddress", 0xFFFFFFFF);
  z.FwBackupAddress = GetIniHex(hub, "FwBackupAddress", 0xFFFFFFFF);

  _ReadHubFileSections();
  _ReadFwFileSections();

  z.HIDIsp = GetIniBool(hub, "HIDIsp", true);
  z.HidPackWrite = GetIniBool(hub, "HidPackWrite", true);
  z.FixedHidTransferLength = GetIniInt(hub, "FixedHidTransferLength", 0);
  z.HidPackWriteIsp = GetIniBool(hub, "HidPackWriteIsp", false);

  _ReadPdOption();

  const IniSection* pd = Section("PD");
  PD.I2cWriteLength = static_cast<uint8_t>(GetIniHex(pd, "I2cWriteLength", 0x20));
  PD.I2cMode = static_cast<uint8_t>(GetIniHex(pd, "I2cMode", 0x27));
  PD.I2cSCL = static_cast<uint8_t>(GetIniHex(pd, "I2cSCL", 0x0C));
  PD.I2cSDA = static_cast<uint8_t>(GetIniHex(pd, "I2cSDA", 0x0D));
  PD.I2cRegGpio = static_cast<uint16_t>(GetIniHex(pd, "I2cRegGpio", 0x077F));
  PD.I2cRegInput = static_cast<uint16_t>(GetIniHex(pd, "I2cRegInput", 0x077D));
  PD.I2cRegAlert = static_cast<uint16_t>(GetIniHex(pd, "I2cRegAlert", 0x077A));
  PD.I2cAlertBitmask = static_cast<uint16_t>(GetIniHex(pd, "I2cAlertBitmask", 0x0008));

  thirdPartyModules.clear();
  if (const IniSection* modules = Section("3rdPartyModule")) {
    for (const char* key : {"PD", "Scaler", "MCU"}) {
      std::filesystem::path value = GetIniPath(modules, key);
      if (!value.empty()) thirdPartyModules[key] = value;
    }
  }

  const IniSection* mp = Section("MpOption");
  MpOption.UpgradeOnly = GetIniBool(mp, "UpgradeOnly", false);
  MpOption.UpdateBothBank = GetIniBool(mp, "UpdateBothBank", false);
  MpOption.VerifyFwVer = GetIniBool(mp, "VerifyFwVer", false);
  MpOption.MaxRetryTimes = GetIniInt(mp, "MaxRetryTimes", 2);
  MpOption.RetryTimeInterval = GetIniInt(mp, "RetryTimeInterval", 15);
  MpOption.AutoUpdateSerialNumber = GetIniBool(mp, "AutoUpdateSerialNumber", false);
  MpOption.SerialNumber = GetIniText(mp, "SerialNumber");
}

void HubIniSetting::_ReadHubFileSections() {
  hubFiles.clear();
  for (unsigned n = 1;; ++n) {
    const IniSection* s = Section(Numbered("Hub", n));
    if (!s) break;
    hubFiles.push_back({n - 1, GetIniPath(s, "BinFile"), GetIniPath(s, "BinFileRecovery"), GetIniPath(s, "RomFile")});
  }
}

void HubIniSetting::_ReadFwFileSections() {
  static constexpr const char* kSectionNames[8] = {"Hub", "Dev", "PD", "PD", "SD", "SIM", "Scaler", "MCU"};
  fwFiles.clear();
  auto add = [this](uint32_t type, uint32_t index, const IniSection* s) {
    FwFileSetting entry;
    entry.type = type;
    entry.index = index;
    entry.BinFile = GetIniPath(s, "BinFile");
    if (entry.BinFile.empty()) return;
    entry.BinFileRecovery = GetIniPath(s, "BinFileRecovery");
    entry.RomFile = GetIniPath(s, "RomFile");
    entry.BinFileVersion = GetIniHex(s, "BinFileVersion", 0xFFFFFFFF);
    entry.FwBackupHeaderAddress = GetIniHex(s, "FwBackupHeaderAddress", 0xFFFFFFFF);
    entry.FwBackupAddress = GetIniHex(s, "FwBackupAddress", 0xFFFFFFFF);
    fwFiles.push_back(std::move(entry));
  };
  for (uint32_t kind = 0; kind < 8; ++kind) {
    const IniSection* base = Section(kSectionNames[kind]);
    if (!base) continue;
    add(kind, 0, base);
    for (unsigned copy = 2;; ++copy) {
      const IniSection* s = Section(Numbered(kSectionNames[kind], copy));
      if (!s) break;
      add(kind, copy - 1, s);
    }
  }
}

void HubIniSetting::_ReadPdOption() {
  const IniSection* hub = Section("ZQHub");
  ZqHubSetting& z = ZQHub;
  z.SupportZQ8372 = GetIniBool(hub, "SupportZQ8372", false);
  z.PdRecovery = GetIniBool(hub, "PdRecovery", false);
  z.PdCount = GetIniInt(hub, "PdCount", 0);
  z.IspType = GetIniName(hub, "IspType", {"", "ShareMemory", "i2c", "Billboard"});
  z.NoCheckSignatureBeforeDumpExPD = GetIniBool(hub, "NoCheckSignatureBeforeDumpExPD", false);
  z.BlockOldSetPdToSinkFail = GetIniBool(hub, "BlockOldSetPdToSinkFail", true);
  z.SkipPdSlaveAddressChecking = GetIniBool(hub, "SkipPdSlaveAddressChecking", false);
  z.DelayTimeBeforePDEnterISP = GetIniInt(hub, "DelayTimeBeforePDEnterISP", 0);
  z.DelayTimeBeforePDSetToSink = GetIniInt(hub, "DelayTimeBeforePDSetToSink", 0);
  z.DelayTimeAfterEraseBlock = GetIniInt(hub, "DelayTimeAfterEraseBlock", 500);
  z.DelayTimeAfterEraseBlockStep1 = GetIniInt(hub, "DelayTimeAfterEraseBlockStep1", 50);
  z.PdWriteDelay = GetIniInt(hub, "PdWriteDelay", 0);
  z.SetPdToSinkWaitingTime = GetIniInt(hub, "SetPdToSinkWaitingTime", 3000);
  z.SkipSetPdToSinkProcess = GetIniBool(hub, "SkipSetPdToSinkProcess", false);
  z.ReadADC = GetIniBool(hub, "ReadADC", false);
  z.BBRecovery = GetIniInt(hub, "BBRecovery", 0);
  z.MaxRetryTimes = GetIniInt(hub, "MaxRetryTimes", 3);
  z.RetryTimeInterval = GetIniInt(hub, "RetryTimeInterval", 0);
  z.ReadTimeInterval = GetIniInt(hub, "ReadTimeInterval", 0);
  z.WriteTimeInterval = GetIniInt(hub, "WriteTimeInterval", 0);

  for (unsigned n = 1;; ++n) {
    const IniSection* s = Section(Numbered("PD", n));
    if (!s) break;
    std::filesystem::path file = GetIniPath(s, "BinFile");
    if (file.empty()) continue;
    FwFileSetting entry;
    entry.type = 3;
    entry.index = n - 1;
    entry.BinFile = file;
    fwFiles.push_back(std::move(entry));
  }
}

}  // namespace zqi

// INI readers of the library: the common base and the settings file "ZQHub*.ini".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ini.h"

namespace zqi {

// Value rules shared by every INI reader. A value counts only when the parse consumed at
// least one character; otherwise, or when the section or key is missing, `def` applies.
int32_t GetIniInt(const IniSection* section, std::string_view key, int32_t def);     // strtol, base detected
uint32_t GetIniUInt(const IniSection* section, std::string_view key, uint32_t def);  // the int rule, unsigned
uint32_t GetIniHex(const IniSection* section, std::string_view key, uint32_t def);   // strtoul, base 16
bool GetIniBool(const IniSection* section, std::string_view key, bool def);          // true only for 1
std::string GetIniText(const IniSection* section, std::string_view key, const std::string& def = {});
// A path value: a backslash is a separator.
std::filesystem::path GetIniPath(const IniSection* section, std::string_view key);
// The index of the value in `names` (compared exactly, with case), or 0.
uint32_t GetIniName(const IniSection* section, std::string_view key, const std::vector<std::string_view>& names);

class IniSetting {
 public:
  // Finds the file (a regular expression over the names of the library's folder) and reads it.
  virtual void Load(std::string_view pattern) = 0;
  // Writes the parsed structure back; false when nothing was loaded.
  virtual bool Save();
  virtual bool SaveAs(const std::filesystem::path& path);
  virtual ~IniSetting();

  // Default when nothing was loaded or the section does not exist.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;
  uint32_t GetHex(std::string_view section, std::string_view key, uint32_t def) const;
  // The section, or null when it does not exist or nothing was loaded.
  const IniSection* Section(std::string_view section) const;

  std::unique_ptr<IniStructure> ini;  // null until a file was read
  std::filesystem::path path;         // the file found; empty when none
  bool loaded = false;
};

struct LogSetting {
  bool EnableLog = false;
  std::filesystem::path FileFolder = "Log";
  std::filesystem::path FileName = "Test_Log_";
  int64_t FileSize = 52428800;
  uint32_t DebugLevel = 0x80010001;
  uint32_t RecycleOption = 0x10004;
  std::string ProgressPrefix = "Processing ... ";
  std::string ProgressPostfix;
};

struct DevOptionSetting {
  uint32_t InstTarget = 0;  // "Hub" 0, "Billboard" 1, "DFU" 2, "SdCr" 3, "SimCr" 4, "HID" 5
  uint32_t FwTarget = 0;    // "hub" 0, "hb" 1, "ipd" 2, "epd" 3, "sd" 4, "sim" 5, "sc" 6, "mcu" 7
  int32_t EventCompressPeriodMs = 1000;
};

struct ZqHubSetting {
  int32_t DisableSelectiveSuspend = 1;
  bool Customer = false;
  bool EepOption = false;
  bool PHYFullMode = false;
  bool HIDRule = false;
  bool LoadBinShowCheckSum = false;
  int32_t IsSupportHostBridge = 0;
  int32_t IsSupportPowerDelivery = 0;
  int32_t IsSupportRecovery = 0;
  uint32_t ConfigUI = 0;  // "FullFunc" 2, "AdvanceFunc" 1, else 0
  uint32_t Capability1 = 0;
  uint32_t Capability2 = 0;
  int32_t WQWIsp = 0;
  bool CheckShareFlashMode = false;
  int32_t BondingOptionAllPackages = 0;
  bool SkipChipRevCheck = false;
  bool SupportmultiINOUT = false;
  bool FWRecovery = false;
  bool NotAutoReset = false;
  int32_t ResetTimeoutMs = 5000;
  bool SkipAddressRegionCheck = false;
  int32_t RetryVendorCommandTimes = 2;
  bool VerifyEveryProgramCmd = false;
  bool ExperimentalISP = false;
  uint32_t FwBackupHeaderAddress = 0;  // 0xFFFFFFFF when the file exists but lacks the key
  uint32_t FwBackupAddress = 0;        // likewise
  bool HIDIsp = true;
  bool HidPackWrite = true;
  int32_t FixedHidTransferLength = 0;
  bool HidPackWriteIsp = false;
  bool SupportZQ8372 = false;
  bool PdRecovery = false;
  int32_t PdCount = 0;
  uint32_t IspType = 0;  // "ShareMemory" 1, "i2c" 2, "Billboard" 3, else 0
  bool NoCheckSignatureBeforeDumpExPD = false;
  bool BlockOldSetPdToSinkFail = true;
  bool SkipPdSlaveAddressChecking = false;
  int32_t DelayTimeBeforePDEnterISP = 0;
  int32_t DelayTimeBeforePDSetToSink = 0;
  int32_t DelayTimeAfterEraseBlock = 500;
  int32_t DelayTimeAfterEraseBlockStep1 = 50;
  int32_t PdWriteDelay = 0;
  int32_t SetPdToSinkWaitingTime = 3000;
  bool SkipSetPdToSinkProcess = false;
  bool ReadADC = false;
  int32_t BBRecovery = 0;
  int32_t MaxRetryTimes = 3;  // PD group retries, not [MpOption] MaxRetryTimes
  int32_t RetryTimeInterval = 0;
  int32_t ReadTimeInterval = 0;
  int32_t WriteTimeInterval = 0;
};

struct UiOptionSetting {
  std::string ToolName;
  uint32_t ShowSupportFW = 0xFFFFFFFF;
  bool I2cDialog = false;
};

// I2C parameters of the PD chip ([PD]).
struct PdI2cSetting {
  uint8_t I2cWriteLength = 0x20;
  uint8_t I2cMode = 0x27;
  uint8_t I2cSCL = 0x0C;
  uint8_t I2cSDA = 0x0D;
  uint16_t I2cRegGpio = 0x077F;
  uint16_t I2cRegInput = 0x077D;
  uint16_t I2cRegAlert = 0x077A;
  uint16_t I2cAlertBitmask = 0x0008;
};

struct MpOptionSetting {
  bool UpgradeOnly = false;
  bool UpdateBothBank = false;
  bool VerifyFwVer = true;  // false when the file exists but lacks the key
  int32_t MaxRetryTimes = 2;
  int32_t RetryTimeInterval = 15;
  bool AutoUpdateSerialNumber = false;
  std::string SerialNumber;
};

// One [Hub<n>] section.
struct HubFileSetting {
  uint32_t index = 0;  // n - 1
  std::filesystem::path BinFile;
  std::filesystem::path BinFileRecovery;
  std::filesystem::path RomFile;
};

// One typed firmware section ([Hub], [Dev], [PD], [SD], [SIM], [Scaler], [MCU] and their
// numbered copies) or [PD<n>] section. 0xFFFFFFFF in a number means "not given".
struct FwFileSetting {
  uint32_t type = 0;   // FwKind
  uint32_t index = 0;  // 0 for the base section, c - 1 for the copy numbered c
  std::filesystem::path BinFile;
  std::filesystem::path BinFileRecovery;
  std::filesystem::path RomFile;
  uint32_t BinFileVersion = 0xFFFFFFFF;
  uint32_t FwBackupHeaderAddress = 0xFFFFFFFF;
  uint32_t FwBackupAddress = 0xFFFFFFFF;
};

// The process-wide settings, read once from the first file of the library's folder whose
// name matches "ZQHub.*\.ini". Nothing writes the fields after the load.
class HubIniSetting : public IniSetting {
 public:
  static HubIniSetting& GetInstance();

  void Load(std::string_view pattern) override;
  ~HubIniSetting() override;

  // The first entry of that kind and index, or null.
  const HubFileSetting* FindHubFile(uint32_t index) const;
  const FwFileSetting* FindFwFile(uint32_t type, uint32_t index) const;

  LogSetting Log;
  DevOptionSetting DevOption;
  ZqHubSetting ZQHub;
  UiOptionSetting UiOption;
  std::vector<HubFileSetting> hubFiles;
  std::vector<FwFileSetting> fwFiles;
  PdI2cSetting PD;
  std::map<std::string, std::filesystem::path> thirdPartyModules;  // [3rdPartyModule] PD, Scaler, MCU
  MpOptionSetting MpOption;

 protected:
  HubIniSetting();

 private:
  void _ResetDefaults();
  void _ReadHubFileSections();
  void _ReadFwFileSections();
  void _ReadPdOption();
};

}  // namespace zqi

#include "scaler/mstar/mstar_scaler_ctrl.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/hub_vendor_command.h"
#include "device/usb_dev_info.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/part_number.h"
#include "foundation/setting_bounds.h"
#include "foundation/text.h"
#include "foundation/utils.h"

namespace zqi {

namespace {

constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kPageSize = 256;
// The scaler's address space: 24 address bits.
constexpr uint64_t kFlashLimit = 0x1000000;
constexpr uint32_t kFlagSector = 0xFFF;
constexpr uint32_t kFlagSectorAddress = kFlagSector * kSectorSize;

// Relay selectors.
constexpr uint16_t kIspPort = 0;
constexpr uint16_t kDebugPort = 1;
constexpr uint16_t kRegisterPort = 3;
constexpr uint16_t kStatusRead = 0x0504;

constexpr uint8_t kRelayRead = 0x7A;
constexpr uint8_t kRelayWrite = 0x7B;

constexpr uint8_t kSingleStep1[] = {0x10, 0xC0, 0xC1, 0x53};
constexpr uint8_t kSingleStep2[] = {0x10, 0x1F, 0xC1, 0x53};
constexpr uint8_t kEnterDebug[] = {0x10, 0x00, 0x00, 0x00};
constexpr uint8_t kBusCh0[] = {0x80, 0x82, 0x84, 0x51, 0x7F, 0x37, 0x61};
constexpr uint8_t kBusCh3[] = {0x81, 0x83, 0x84, 0x51, 0x7F};
constexpr uint8_t kBusCh4[] = {0x80, 0x82, 0x85, 0x53, 0x7F};
constexpr uint8_t kBusCommon[] = {0x35, 0x71};
constexpr uint8_t kExitSingleStep[] = {0x10, 0xC0, 0xC1, 0xFF, 0x00};
constexpr uint8_t kExitSerialDebug[] = {0x45};
constexpr uint8_t kExitIsp[] = {0x24};

constexpr uint8_t kSpiStart = 0x10;
constexpr uint8_t kSpiData[] = {0x11};
constexpr uint8_t kSpiEnd[] = {0x12};
constexpr uint8_t kRdid[] = {0x10, 0x9F};
constexpr uint8_t kWriteEnable[] = {0x10, 0x06};
constexpr uint8_t kWriteStatus[] = {0x10, 0x01, 0x00};

constexpr uint8_t kR2Register[] = {0x00, 0x10, 0x0F, 0xD7};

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

// The write-protect GPIO of a chip type.
struct WpRow {
  int32_t chipType;
  uint8_t bank;
  uint8_t outReg;
  uint8_t enableReg;
  uint8_t outBits;
  uint8_t enableMask;
};
constexpr WpRow kWpRows[] = {
    {MSTAR_CHIP_TSUM_V, 0x1B, 0x26, 0x28, 0x06, 0xF9},  {MSTAR_CHIP_TSUM_G, 0x04, 0x34, 0x36, 0x10, 0xEF},
    {MSTAR_CHIP_TSUM_U, 0x02, 0x00, 0x01, 0x21, 0xDE},  {MSTAR_CHIP_TSUM_CD, 0x02, 0x20, 0x22, 0x0A, 0xF6},
    {MSTAR_CHIP_TSUM_2, 0x02, 0x02, 0x03, 0x01, 0xFE},  {MSTAR_CHIP_TSUM_B, 0x1B, 0x26, 0x28, 0x01, 0xFE},
    {MSTAR_CHIP_TSUM_R2, 0x04, 0x26, 0x28, 0x01, 0xFE}, {MSTAR_CHIP_MST9U, 0x04, 0x26, 0x28, 0x01, 0xFE},
};

const WpRow* FindWpRow(int32_t chipType) {
  for (const WpRow& row : kWpRows) {
    if (row.chipType == chipType) return &row;
  }
  return nullptr;
}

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

bool ParseKey(std::string text, MStarKey& key) {
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
             text.end());
  if (text.size() != 2 * key.size()) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return true;
}

void ReadKey(const IniSection* section, const char* name, MStarKey& key) {
  const std::string text = GetIniText(section, name);
  if (text.empty()) return;
  MStarKey parsed{};
  if (ParseKey(text, parsed)) {
    key = parsed;
    return;
  }
  DebugPrint(kLogError, "[Scaler] [Scaler] %s must be 10 hex digits; the built-in key is used.\n", name);
}

void PutAddress(uint8_t* out, uint32_t address) {
  out[0] = static_cast<uint8_t>(address >> 16);
  out[1] = static_cast<uint8_t>(address >> 8);
  out[2] = static_cast<uint8_t>(address);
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

ResultCode CMStarScalerCtrl::Isp(DevicePtr& device, std::shared_ptr<FwImage>, uint32_t) { return NotSupported(); }

}  // namespace zqi

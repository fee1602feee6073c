#include "device/isp_device_info.h"

#include <algorithm>
#include <cstring>

#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"

namespace zqi {

namespace {

constexpr uint32_t kMaxItemIndex = 3;
constexpr uint32_t kNoPdIndex = 255;
constexpr size_t kVendorInfoSize = 21;

bool BytesAre(const uint8_t* bytes, const char* text) { return std::memcmp(bytes, text, std::strlen(text)) == 0; }

bool OneOf(uint8_t value, std::initializer_list<uint8_t> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool IsZq4725TypeC(uint8_t bonding) { return OneOf(bonding, {0xB8, 0xC0, 0xC8, 0xD0, 0xD8, 0xE8, 0xF0}); }

void DecodeRange(uint8_t* bytes, size_t first, size_t last, uint8_t (*rule)(uint8_t)) {
  for (size_t i = first; i <= last; ++i) bytes[i] = rule(bytes[i]);
}

void DecodeToZero(uint8_t* bytes, std::initializer_list<size_t> positions) {
  for (size_t i : positions) bytes[i] = DigitRuleC(bytes[i], 0);
}

// Decoding rewrites the blocks in place; it always starts again from the bytes as the device
// sent them, so a second record built from the same enumerated record sees the same bytes.
template <class Record>
void RestoreAsRead(Record& record) {
  if (!record.decoded) {
    std::memcpy(record.stringsAsRead, record.strings, sizeof(record.strings));
    record.decoded = true;
  } else {
    std::memcpy(record.strings, record.stringsAsRead, sizeof(record.strings));
  }
}

}  // namespace

IspDeviceInfo::IspDeviceInfo(const std::shared_ptr<ZqHubInfo>& hub)
    : chip(std::make_unique<ChipInfo>(*hub)), usb(hub.get()), usbRecord(hub) {
  for (uint32_t kind : chip->fwKinds) _AppendItem(kind, FW_VENDOR_ZQ, 0);
  _DecodeHubStrings(*hub);
  _SplitProjectString(*hub);
  SetFwVersion({FW_KIND_HUB, FW_VENDOR_ZQ, 0, hub->BcdDevice()});
  _ParseFeatureFlags(*hub);
  if (chip->hidToolCodesign && IsRevision50Hub()) {
    chip->signAddr0[0] = 0x7C00;
    chip->signAddr1[0] = 0xFC00;
  }
  _ApplyIniSetting();
  DebugPrint(0x20000, "%p:%s\n", this, "zqi::IspDeviceInfo::IspDeviceInfo");
}

IspDeviceInfo::IspDeviceInfo(const std::shared_ptr<ZqPdInfo>& pd)
    : chip(std::make_unique<ChipInfo>(*pd)), usb(pd.get()), usbRecord(pd) {
  for (uint32_t kind : chip->fwKinds) fwLists[kind].push_back({kind, FW_VENDOR_ZQ, 0, pd->BcdDevice()});
  RestoreAsRead(*pd);
  pd->staticBlock()[0] = DigitRuleB(pd->staticBlock()[0]);
  if (!HubIniSetting::GetInstance().ZQHub.SupportmultiINOUT) chip->multiInOut = false;
  DebugPrint(0x20000, "%p:%s\n", this, "zqi::IspDeviceInfo::IspDeviceInfo");
}

IspDeviceInfo::~IspDeviceInfo() {
  chip.reset();
  DebugPrint(0x20000, "%p:%s\n", this, "zqi::IspDeviceInfo::~IspDeviceInfo");
}

void IspDeviceInfo::_AppendItem(uint32_t kind, uint8_t vendor, uint32_t index) {
  fwLists[kind].push_back({kind, vendor, index, kFwVersionUnknown});
}

void IspDeviceInfo::_DecodeAlnumFields(ZqHubInfo& hub) { DecodeRange(hub.dynamic(), 1, 8, DigitRuleA); }

void IspDeviceInfo::_DecodeHubStrings(ZqHubInfo& hub) {
  RestoreAsRead(hub);
  uint8_t* basic = hub.basic();
  uint8_t* dyn = hub.dynamic();
  uint8_t* ven = hub.vendor();
  basic[0] = DigitRuleB(basic[0]);
  const uint8_t level = basic[0];
  const int32_t version = chip->chipVersion;
  switch (chip->chipId) {
    case CHIP_ZQ4723:
    case CHIP_ZQ4723_60:
      _DecodeAlnumFields(hub);
      dyn[9] = DigitRuleB(dyn[9]);
      if (level < 2) dyn[9] = static_cast<uint8_t>((dyn[9] & 0x7F) * 2);
      break;
    case CHIP_ZQ4796:
      _DecodeAlnumFields(hub);
      if (version >= 30) DecodeToZero(dyn, {10, 11});
      if (version == 50 && chip->maskRomMode && BytesAre(basic + 5, "001")) {
        ven[0] = '1';
        ven[1] = '0';
        ven[15] = '2';
      }
      break;
    case CHIP_ZQ4797:
      _DecodeAlnumFields(hub);
      DecodeToZero(dyn, {10});
      break;
    case CHIP_ZQ5300:
      DecodeToZero(dyn, {1, 2, 3, 4, 5, 6, 8, 9, 10, 11});
      std::memset(ven, 0, kVendorInfoSize);
      break;
    case CHIP_ZQ4725:
      _DecodeAlnumFields(hub);
      DecodeToZero(dyn, {10, 11, 14});
      if ((dyn[9] == 0xF8 && BytesAre(basic + 5, "104")) || version == 11) dyn[9] = 0x98;
      break;
    default:
      _DecodeAlnumFields(hub);
      break;
  }
  if (level < 3) {
    std::memset(ven, 0, kVendorInfoSize);
  } else if (ven[0] != 0) {
    DecodeRange(ven, 2, 16, DigitRuleA);
    ven[20] = DigitRuleA(ven[20]);
    ven[18] = DigitRuleB(ven[18]);
    if (ven[10] >= 7) ven[10] = static_cast<uint8_t>(ven[10] - 6);
  }
}

void IspDeviceInfo::_SplitProjectString(const ZqHubInfo& hub) {
  const char* text = reinterpret_cast<const char*>(hub.project());
  const std::string project(text, strnlen(text, kStringBlockSize));
  if (hub.basic()[0] < 8 || project.empty()) return;
  const size_t first = project.find('_');
  projectPart1 = project.substr(0, first);
  if (first == std::string::npos) return;
  const size_t second = project.find('_', first + 1);
  projectPart2 = project.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (second != std::string::npos) projectPart3 = project.substr(second + 1);
}

void IspDeviceInfo::_ParseFeatureFlags(ZqHubInfo& hub) {
  ChipInfo& c = *chip;
  const uint8_t* basic = hub.basic();
  const uint8_t* dyn = hub.dynamic();
  uint8_t* ven = hub.vendor();
  auto setFirstVersion = [this](uint32_t kind, uint32_t version) {
    if (!fwLists[kind].empty()) fwLists[kind].front().version = version;
  };
  switch (c.chipId) {
    case CHIP_ZQ4710:
    case CHIP_ZQ4723:
    case CHIP_ZQ4723_60:
      c.runningBank1 = (dyn[9] & 0x10) != 0;
      c.typeC = (dyn[9] & 0x08) == 0;
      if (c.chipId == CHIP_ZQ4723 && c.chipVersion == 50 && c.maskRomMode && BytesAre(basic + 5, "103")) {
        c.hidIsp = true;
      }
      break;
    case CHIP_ZQ4796: {
      if (c.chipVersion >= 30) {
        c.runningBank1 = (dyn[10] & 0x02) != 0;
        if (!c.maskRomMode && dyn[11] != 0) setFirstVersion(FW_KIND_DEV, dyn[12] + dyn[13] * 256u);
      } else {
        c.runningBank1 = (dyn[9] & 0x80) != 0;
      }
      const uint8_t bonding = dyn[9] & 0x7F;
      c.typeC = OneOf(bonding, {36, 40, 56, 60, 92, 96, 100, 104, 105, 106, 120, 124, 125, 126});
      c.codesignByBonding = OneOf(bonding, {36, 40, 48, 56, 60});
      break;
    }
    case CHIP_ZQ4797:
      c.runningBank1 = dyn[10] == 2;
      break;
    case CHIP_ZQ5300:
      if (dyn[9] != 0) setFirstVersion(FW_KIND_PD, dyn[9]);
      if (dyn[10] != 0) setFirstVersion(FW_KIND_SD, dyn[10]);
      if (dyn[11] != 0) setFirstVersion(FW_KIND_SIM, dyn[11]);
      c.runningBank1 = dyn[8] == 2;
      c.typeC = true;
      break;
    case CHIP_ZQ4725:
      if (dyn[11] != 0) setFirstVersion(FW_KIND_PD, dyn[12] + dyn[13] * 256u);
      if (dyn[14] != 0) setFirstVersion(FW_KIND_DEV, dyn[15] + dyn[16] * 256u);
      c.runningBank1 = dyn[10] == 2;
      c.typeC = IsZq4725TypeC(dyn[9]);
      break;
    default:
      break;
  }
  c.multiInOut = basic[0] >= 4;
  if (ven[0] == 0) return;

  c.sharedFlash = ven[2] > 0;
  c.codesignSupport = ven[10] > 0;
  c.codesignLevel5 = ven[10] == 5;
  c.hidToolCodesign = ven[15] != 0 && (ven[10] == 1 || ven[10] == 2);
  if (ven[15] > 0) c.hidIsp = true;
  if (ven[0] >= '1' && ven[15] >= 2) c.noPollAfterWrite = c.shortHidWrite = true;
  c.flashAddr32 = c.flashAddr24 && hub.firmware()[6] == 4;
  c.ispExtend2 = (ven[19] & 0x04) != 0;
  if (c.codesignByBonding) ven[10] = 5;

  if (!c.maskRomMode) {
    if (HubIniSetting::GetInstance().ZQHub.SupportZQ8372 && ven[12] == 0 &&
        (c.chipId == CHIP_ZQ4723 || c.chipId == CHIP_ZQ4796)) {
      ven[12] = 1;
    }
    if (ven[12] & 0x01) {
      _AppendItem(FW_KIND_EPD, FW_VENDOR_ZQ, 0);
      pdList.push_back({CHIP_ZQ8372});
    }
    if (ven[12] & 0x04) {
      _AppendItem(FW_KIND_EPD, FW_VENDOR_ZQ, (ven[12] & 0x01) ? 1 : 0);
      pdList.push_back({CHIP_ZQ8373});
    }
  }

  struct VendorRule {
    size_t byte;
    uint8_t bit;  // 0: the byte is not 0; 0xFF: the byte equals 3; else that bit is set
    uint32_t kind;
    uint8_t vendor;
  };
  static constexpr VendorRule kRules[] = {
      {3, 0, FW_KIND_SCALER, FW_VENDOR_MSTAR},      {3, 0xFF, FW_KIND_MCU, FW_VENDOR_MSTAR},
      {4, 0x01, FW_KIND_SCALER, FW_VENDOR_REALTEK}, {4, 0x02, FW_KIND_EPD, FW_VENDOR_REALTEK},
      {5, 0, FW_KIND_EPD, FW_VENDOR_RICHTEK},       {6, 0x01, FW_KIND_EPD, FW_VENDOR_TI},
      {6, 0x02, FW_KIND_MCU, FW_VENDOR_TI},         {7, 0, FW_KIND_EPD, FW_VENDOR_STM},
      {8, 0, FW_KIND_EPD, FW_VENDOR_ROHM},          {9, 0, FW_KIND_EPD, FW_VENDOR_EEVERTECH},
      {14, 0x01, FW_KIND_MCU, FW_VENDOR_NUVOTON},   {16, 0, FW_KIND_SCALER, FW_VENDOR_NOVATEK},
      {18, 0x01, FW_KIND_MCU, FW_VENDOR_SYNAPTICS}, {20, 0, FW_KIND_MCU, FW_VENDOR_PARADE},
  };
  if (ven[13] != 0) _AppendItem(FW_KIND_HUB, FW_VENDOR_ZQ, 1);
  for (const VendorRule& rule : kRules) {
    const uint8_t value = ven[rule.byte];
    const bool present = rule.bit == 0 ? value != 0 : rule.bit == 0xFF ? value == 3 : (value & rule.bit) != 0;
    if (present) _AppendItem(rule.kind, rule.vendor, 0);
  }
}

void IspDeviceInfo::_ApplyIniSetting() {
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  if (settings.ZQHub.CheckShareFlashMode) chip->sharedFlash = true;
  if (!settings.ZQHub.SupportmultiINOUT) chip->multiInOut = false;
  chip->hidIspEnabled = settings.ZQHub.HIDIsp;
  chip->hidPackWriteIsp = settings.ZQHub.HidPackWriteIsp;
  for (uint32_t kind = 0; kind < kFwKindCount; ++kind) {
    if ((settings.UiOption.ShowSupportFW & (1u << kind)) == 0) fwLists[kind].clear();
  }
}

bool IspDeviceInfo::IsSameDevice(const IspDeviceInfo& other) const {
  return usb->DeviceClass() == other.usb->DeviceClass() && chip->chipId == other.chip->chipId &&
         (usb->BcdUsb() >> 8) == (other.usb->BcdUsb() >> 8) && usb->portLocation == other.usb->portLocation;
}

ResultCode IspDeviceInfo::GetFwList(int32_t kind, std::vector<FwItem>& items) const {
  items.clear();
  if (kind < 0 || kind > static_cast<int32_t>(FW_KIND_ANY)) return ZQ_ERR_INVALID_PARAM;
  if (kind < static_cast<int32_t>(FW_KIND_ANY)) {
    items = fwLists[kind];
    return ZQ_NO_ERR;
  }
  for (const auto& list : fwLists) items.insert(items.end(), list.begin(), list.end());
  return ZQ_NO_ERR;
}

bool IspDeviceInfo::HasFwItem(const FwItem& key) const {
  if (key.kind >= FW_KIND_ANY || key.index >= kMaxItemIndex) return false;
  const auto& list = fwLists[key.kind];
  return std::any_of(list.begin(), list.end(), [&](const FwItem& item) {
    return item.kind == key.kind && item.vendor == key.vendor && item.index == key.index;
  });
}

ResultCode IspDeviceInfo::SetFwVersion(const FwItem& key) {
  if (key.kind >= FW_KIND_ANY || key.index >= kMaxItemIndex) return ZQ_ERR_INVALID_PARAM;
  auto& list = fwLists[key.kind];
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const FwItem& item) { return item.vendor == key.vendor && item.index == key.index; });
  if (it != list.end()) {
    it->version = key.version;
  } else {
    list.push_back(key);
  }
  return ZQ_NO_ERR;
}

ResultCode IspDeviceInfo::SetSubFwVersion(const FwItem& key) {
  if (key.kind >= FW_KIND_ANY || key.index >= kMaxItemIndex) return ZQ_ERR_INVALID_PARAM;
  auto it = std::find_if(subFwList.begin(), subFwList.end(), [&](const FwItem& item) {
    return item.kind == key.kind && item.vendor == key.vendor && item.index == key.index;
  });
  if (it != subFwList.end()) {
    it->version = key.version;
  } else {
    subFwList.push_back(key);
  }
  return ZQ_NO_ERR;
}

uint64_t IspDeviceInfo::GetCodeSize(uint32_t kind) const {
  if (kind >= kFwKindCount || fwLists[kind].empty()) return 0;
  if (chip->hasThirdArea && chip->thirdArea[kind] != 0) return chip->thirdArea[kind];
  return chip->codeSize[kind];
}

uint32_t IspDeviceInfo::GetPdIndex() const {
  for (size_t i = 0; i < pdList.size(); ++i) {
    if (pdList[i].chipId == CHIP_ZQ8373 && pdList[i].slot == 0) return static_cast<uint32_t>(i);
  }
  return kNoPdIndex;
}

bool IspDeviceInfo::UpdatePdInfo(uint8_t position, const PdInfoEntry& entry) {
  if (position >= pdList.size() || pdList[position].chipId != entry.chipId) return false;
  PdInfoEntry& stored = pdList[position];
  stored.slaveAddress = entry.slaveAddress;
  stored.runState = entry.runState;
  stored.status1 = entry.status1;
  stored.status2 = entry.status2;
  return true;
}

bool IspDeviceInfo::InsertPdInfo(uint8_t position, const PdInfoEntry& entry) {
  if (position > pdList.size()) return false;
  if (position < pdList.size() && pdList[position].chipId == entry.chipId && pdList[position].slot == entry.slot) {
    return false;
  }
  pdList.insert(pdList.begin() + position, entry);
  auto& list = fwLists[FW_KIND_EPD];
  auto firstZq = std::find_if(list.begin(), list.end(), [](const FwItem& item) { return item.vendor == FW_VENDOR_ZQ; });
  size_t place = list.size();
  if (firstZq != list.end()) place = std::min(list.size(), static_cast<size_t>(firstZq - list.begin()) + position);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(place),
              {FW_KIND_EPD, FW_VENDOR_ZQ, position, kFwVersionUnknown});
  return true;
}

bool IspDeviceInfo::IsRevision50Hub() const { return chip->chipId == CHIP_ZQ4723 && chip->chipVersion == 50; }

std::string IspDeviceInfo::GetChipName() const {
  const ZqHubInfo* hub = hubInfo();
  const uint8_t bonding = hub != nullptr ? hub->dynamic()[9] : 0;
  switch (chip->chipId) {
    case CHIP_ZQ4710:
      return "ZQ4710 series hub (SPI FLASH)";
    case CHIP_ZQ472X:
      return "ZQ472x-31/32 series hub (SPI FLASH)";
    case CHIP_ZQ4723:
    case CHIP_ZQ4723_60:
      return "ZQ4723 series hub";
    case CHIP_ZQ4796:
      break;
    case CHIP_ZQ5300:
      return "ZQ5300 series hub";
    case CHIP_ZQ4725:
      return IsZq4725TypeC(bonding) ? "ZQ4725S series hub" : "ZQ4725 series hub";
    case CHIP_ZQ8372:
      return "ZQ8372 series PD";
    case CHIP_ZQ8373:
      return "ZQ8373 series PD";
    default:
      return "Unknown";
  }
  const bool laterRevision = hub != nullptr && hub->basic()[12] >= '3';
  switch (bonding & 0x7F) {
    case 105:
      return "ZQ4796-NW6xx hub";
    case 106:
      return "ZQ4796-NW7xx hub";
    case 92:
      return "ZQ4796-KPLGx hub";
    case 96:
      return "ZQ4796-KPLxx(For Cypress) hub";
    case 36:
    case 100:
      return "ZQ4796-KBLxx hub";
    case 104:
      return "ZQ4796-NW1xx hub";
    case 40:
    case 56:
      return "ZQ4796-NWLxx hub";
    case 60:
    case 124:
    case 125:
    case 126:
    case 127:
      return "ZQ4796-KPLxx hub";
    case 48:
    case 112:
      return laterRevision ? "ZQ4796-NTLxx hub" : "ZQ4796 series hub";
    case 120:
    case 121:
      return laterRevision ? "ZQ4796-NW3xx hub" : "ZQ4796 series hub";
    default:
      return "ZQ4796 series hub";
  }
}

}  // namespace zqi

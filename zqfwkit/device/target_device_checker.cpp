#include "device/target_device_checker.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/isp_device_info.h"
#include "foundation/debug_print.h"
#include "foundation/ini.h"
#include "foundation/ini_setting.h"
#include "foundation/utils.h"

namespace zqi {

namespace {

constexpr size_t kMarkedStringLength = 13;
constexpr size_t kMaxVendorString = 19;
constexpr size_t kMaxProjectString = 15;
constexpr size_t kVendorStringStart = 2;

uint32_t ChipIdFromName(const std::string& name) {
  static const char* const kNames[] = {"ZQ4710", "ZQ4721", "ZQ4723", "ZQ472360", "ZQ4796",
                                       "ZQ4797", "ZQ5300", "ZQ4725", "ZQ8372",   "ZQ8373"};
  for (uint32_t i = 0; i < std::size(kNames); ++i) {
    if (name == kNames[i]) return i + 1;
  }
  return CHIP_UNKNOWN;
}

// A hexadecimal number of up to 64 bits; `end` is left after it. 0 when nothing was consumed.
uint64_t ParseHex64(const char* text, const char** end) {
  char* stop = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &stop, 16);
  if (end != nullptr) *end = stop;
  return stop == text ? 0 : value;
}

// A rule's vendor bytes are given as characters; each is brought to the form the device
// record's decoding gives that byte.
uint8_t VendorByteAsDecoded(size_t byte, uint8_t c) {
  if (byte == 17 || byte == 19) return c;
  if (byte == 18) return DigitRuleB(c);
  uint8_t value = DigitRuleA(c);
  if (byte == 10 && value >= 7) value = static_cast<uint8_t>(value - 6);
  return value;
}

void SetPortPattern(TargetDeviceRule& rule, uint64_t value) {
  uint64_t mask = 0;
  for (int i = 0; i < 8; ++i) {
    const uint64_t byte = (value >> (8 * i)) & 0xFF;
    if (byte == 0) break;
    if (rule.userConnectable == 1 && byte == 0xFF) {
      rule.portWildcard = true;
      value &= mask;
      break;
    }
    mask |= uint64_t{0xFF} << (8 * i);
  }
  rule.portValue = value;
  rule.portMask = mask;
}

TargetDeviceRule ReadRule(const IniSection* section) {
  TargetDeviceRule rule;
  rule.groupId = GetIniInt(section, "GroupId", 0);
  rule.devIdx = GetIniInt(section, "DevIdx", 0);
  rule.chipId = ChipIdFromName(GetIniText(section, "ChipId"));
  rule.userConnectable = GetIniInt(section, "UserConnectable", 0);
  SetPortPattern(rule, ParseHex64(GetIniText(section, "PortLocation").c_str(), nullptr));
  rule.fwAvailable = TargetDeviceChecker::ParseFwTokens(GetIniText(section, "FwAvailable"));
  rule.vid = GetIniHex(section, "VID", 0);
  const std::string pid = GetIniText(section, "PID");
  const char* next = nullptr;
  rule.pid[0] = static_cast<uint32_t>(ParseHex64(pid.c_str(), &next));
  if (next != nullptr && *next != '\0') rule.pid[1] = static_cast<uint32_t>(ParseHex64(next + 1, nullptr));
  rule.rev = GetIniHex(section, "Rev", 0);
  rule.manufacturer = GetIniText(section, "Manufacturer");
  const std::string product = GetIniText(section, "Product");
  const size_t comma = product.find(',');
  rule.product[0] = product.substr(0, comma);
  if (comma != std::string::npos) rule.product[1] = product.substr(comma + 1, product.find(',', comma + 1) - comma - 1);
  rule.toolVersion = GetIniHex(section, "ToolVersion", 0);
  const std::string mask = GetIniText(section, "MaskString");
  if (mask.size() == kMarkedStringLength) rule.maskString = mask;
  const std::string running = GetIniText(section, "RunningString");
  if (running.size() == kMarkedStringLength) rule.runningString = running;
  const std::string vendor = GetIniText(section, "VendorString");
  if (!vendor.empty() && vendor.size() <= kMaxVendorString) {
    for (size_t i = 0; i < vendor.size(); ++i) {
      rule.vendorString.push_back(VendorByteAsDecoded(kVendorStringStart + i, static_cast<uint8_t>(vendor[i])));
    }
  }
  const std::string project = GetIniText(section, "ProjectString");
  if (!project.empty() && project.size() <= kMaxProjectString) rule.projectString = project;
  rule.extendFwType = TargetDeviceChecker::ParseFwTokens(GetIniText(section, "ExtendFwType"));
  return rule;
}

bool OnUsb2(const UsbDevInfo& usb) { return (usb.BcdUsb() >> 8) == 2; }

bool StartsWith(const uint8_t* bytes, const std::string& text) {
  return std::memcmp(bytes, text.data(), text.size()) == 0;
}

}  // namespace

TargetDeviceChecker::TargetDeviceChecker() {
  DebugPrint(0x20000, "%p:%s\n", this, "zqi::TargetDeviceChecker::TargetDeviceChecker");
}

TargetDeviceChecker::~TargetDeviceChecker() = default;

TargetDeviceChecker& TargetDeviceChecker::GetInstance() {
  static TargetDeviceCheckerTester instance;
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  RunOnce(once, [] { instance.LoadIniSetting("TargetDevice.ini"); });
  return instance;
}

uint32_t TargetDeviceChecker::ParseFwTokens(const std::string& text) {
  static const char* const kTokens[] = {"hub", "hb", "ipd", "epd", "sd", "sim", "sc", "mcu"};
  uint32_t kinds = 0;
  for (uint32_t k = 0; k < std::size(kTokens); ++k) {
    if (text.find(kTokens[k]) != std::string::npos) kinds |= 1u << k;
  }
  return kinds;
}

void TargetDeviceChecker::LoadIniSetting(const std::string& fileName) {
  groups_.clear();
  std::filesystem::path file;
  if (!FindFileInModuleDir(fileName, file)) return;
  const std::unique_ptr<IniStructure> ini = ReadIniFile(file);
  for (int n = 1;; ++n) {
    char name[32];
    if (std::snprintf(name, sizeof(name), "Dev%d", n) <= 0) {
      DebugPrint(0x80000000, "%s() ln:%d calling %s fail!\n", "zqi::TargetDeviceChecker::LoadIniSetting", __LINE__,
                 "std::snprintf");
      break;
    }
    const IniSection* section = ini->Find(name);
    if (section == nullptr) break;
    TargetDeviceRule rule = ReadRule(section);
    std::vector<TargetDeviceRule>& group = groups_[rule.groupId];
    if (rule.devIdx == 0 || static_cast<size_t>(rule.devIdx) == group.size()) {
      group.push_back(std::move(rule));
    } else if (group.empty()) {
      groups_.erase(rule.groupId);
    }
  }
  DebugPrint(0x10000, "%s has %zu groups.\n", "zqi::TargetDeviceChecker::LoadIniSetting", groups_.size());
}

bool TargetDeviceChecker::MatchDevice(const std::vector<TargetDeviceRule>& rules,
                                      const std::shared_ptr<IspDeviceInfo>& first,
                                      const std::shared_ptr<IspDeviceInfo>& candidate, size_t ruleIndex) const {
  if (!candidate || ruleIndex >= rules.size()) return false;
  const TargetDeviceRule& r = rules[ruleIndex];
  const IspDeviceInfo& d = *candidate;
  const UsbDevInfo& usb = *d.usb;
  if (r.chipId != 0 && r.chipId != d.chip->chipId) return false;
  if (r.userConnectable == 1 && usb.userConnectable != 0) return false;
  if (r.userConnectable == 2 && usb.userConnectable == 0) return false;

  if (r.portMask != 0) {
    uint64_t shifted = usb.portLocation;
    int removed = 0;
    while (shifted != 0 && (shifted & 0xFF) == 0) {
      shifted >>= 8;
      ++removed;
    }
    if ((shifted & r.portMask) != r.portValue) return false;
    if (r.portWildcard) {
      // Exactly one byte, any port, above the given ones.
      const bool belowTop = (r.portMask >> 56) != 0 || shifted <= (r.portMask << 8);
      if (shifted < r.portMask || !belowTop) return false;
    } else if (ruleIndex > 0) {
      if (!first || removed >= 8) return false;
      const uint64_t firstLocation = first->usb->portLocation;
      const int bits = 8 * removed;
      if (((r.portMask << bits) & firstLocation) != 0) return false;
      if (firstLocation + (r.portValue << bits) != usb.portLocation) return false;
    }
  }

  for (uint32_t kind = 0; kind < kFwKindCount; ++kind) {
    if ((r.fwAvailable & (1u << kind)) != 0 && d.fwLists[kind].empty()) return false;
  }
  if (r.vid != 0 && r.vid != usb.VendorId()) return false;
  if (r.pid[0] != 0 && (!OnUsb2(usb) || r.pid[0] != usb.ProductId())) return false;
  if (r.rev != 0 && (usb.BcdDevice() >> 8) != ((r.rev >> 8) & 0xFF)) return false;
  if (!r.manufacturer.empty() && r.manufacturer != usb.manufacturer) return false;
  if (!r.product[0].empty() && (!OnUsb2(usb) || r.product[0] != usb.product)) return false;

  const ZqHubInfo* hub = d.hubInfo();
  const ZqPdInfo* pd = d.pdInfo();
  const uint8_t* basic = hub != nullptr ? hub->basic() : pd != nullptr ? pd->staticBlock() : nullptr;
  if (basic == nullptr) return false;
  if (r.toolVersion != 0 && r.toolVersion != basic[0]) return false;
  if (!r.maskString.empty() && !StartsWith(basic + 1, r.maskString)) return false;
  if (!r.runningString.empty() && !StartsWith(basic + 14, r.runningString)) return false;
  if (hub == nullptr) return true;

  if (!r.vendorString.empty() &&
      std::memcmp(hub->vendor() + kVendorStringStart, r.vendorString.data(), r.vendorString.size()) != 0) {
    return false;
  }
  if (!r.projectString.empty() && !StartsWith(hub->project(), r.projectString)) return false;
  return true;
}

void TargetDeviceChecker::AddAvailableFw(const std::vector<TargetDeviceRule>& rules,
                                         const TargetDeviceList& matched) const {
  for (size_t i = 0; i < matched.size() && i < rules.size(); ++i) {
    const uint32_t kinds = rules[i].extendFwType;
    IspDeviceInfo& device = *matched[i];
    bool missing = false;
    for (uint32_t k = 0; k < kFwKindCount; ++k) {
      if ((kinds & (1u << k)) != 0 && device.fwLists[k].empty()) missing = true;
    }
    if (!missing) continue;
    for (uint32_t k = 0; k < kFwKindCount; ++k) {
      if ((kinds & (1u << k)) != 0) device.SetFwVersion({k, FW_VENDOR_SCRIPT, 0, kFwVersionUnknown});
    }
  }
}

void TargetDeviceChecker::ApplyRules(TargetDeviceList& devices) const {
  if (groups_.empty()) return;
  TargetDeviceList result;
  TargetDeviceList work = devices;
  auto byPort = [](const std::shared_ptr<IspDeviceInfo>& a, const std::shared_ptr<IspDeviceInfo>& b) {
    return a->usb->portLocation < b->usb->portLocation;
  };
  for (const auto& [groupId, rules] : groups_) {
    const size_t n = rules.size();
    size_t i = 0;
    while (i < work.size() && n + i <= work.size()) {
      size_t at = i;
      while (at < work.size() && !MatchDevice(rules, nullptr, work[at], 0)) ++at;
      if (at == work.size()) break;
      i = at;
      TargetDeviceList matched{work[i]};
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(i));
      const std::shared_ptr<IspDeviceInfo> first = matched.front();
      bool takenBefore = false;
      size_t scan = OnUsb2(*first->usb) ? i : 0;
      while (matched.size() < n && scan < work.size()) {
        if (MatchDevice(rules, first, work[scan], matched.size())) {
          takenBefore = takenBefore || scan < i;
          matched.push_back(work[scan]);
          work.erase(work.begin() + static_cast<std::ptrdiff_t>(scan));
        } else {
          ++scan;
        }
      }
      if (matched.size() == n) {
        AddAvailableFw(rules, matched);
        result.insert(result.end(), matched.begin(), matched.end());
        if (takenBefore) i = 0;
      } else {
        work.insert(work.end(), matched.begin(), matched.end());
        std::stable_sort(work.begin(), work.end(), byPort);
        ++i;
      }
    }
  }
  devices = std::move(result);
}

}  // namespace zqi

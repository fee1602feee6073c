#include "device/hub_filter_driver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "foundation/debug_print.h"

namespace zqi {

namespace {

// Hubs of this maker's older chips that the driver lists but that run only at high speed.
bool IsHighSpeedOnlyZqHub(const ZqFilterDeviceRecord& r) {
  static constexpr uint16_t kRanges[][2] = {
      {0x3190, 0x319F}, {0x3290, 0x329F}, {0x6050, 0x606F}, {0x6080, 0x6089}, {0x7730, 0x773F}};
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [&](const uint16_t* range) { return r.bcdDevice >= range[0] && r.bcdDevice <= range[1]; });
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string ToUpper(std::string text) {
  for (char& c : text) c = Upper(c);
  return text;
}

// FNV-1a of the upper-cased id, so that an id in any case finds its upper-case entry.
size_t UpperHash(std::string_view id) {
  uint64_t hash = 0xCBF29CE484222325;
  for (char c : id) hash = (hash ^ static_cast<unsigned char>(Upper(c))) * 0x100000001B3;
  return static_cast<size_t>(hash ^ (hash >> 32));
}

bool EqualsUpper(std::string_view id, const std::string& upper) {
  return id.size() == upper.size() &&
         std::equal(id.begin(), id.end(), upper.begin(), [](char a, char b) { return Upper(a) == b; });
}

// The four hex digits after `tag` ("VID_", "PID_") in an upper-case instance id.
std::optional<uint16_t> IdNumber(const std::string& id, const char* tag) {
  const size_t at = id.find(tag);
  if (at == std::string::npos || at + 4 + 4 > id.size()) return std::nullopt;
  uint16_t value = 0;
  const char* digits = id.c_str() + at + 4;
  auto [end, error] = std::from_chars(digits, digits + 4, value, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return value;
}

// An entry may be the hub with this (upper-case) id: the whole id, or its tail from a '\' or
// '&', with the hub's vendor and product ids where the id names them.
bool MayOwn(const std::string& id, const FilterDeviceEntry& entry) {
  const std::string& tail = entry.instanceId;
  if (tail.empty() || tail.size() > id.size() || id.compare(id.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  if (tail.size() < id.size()) {
    const char boundary = id[id.size() - tail.size() - 1];
    if (boundary != '\\' && boundary != '&') return false;
  }
  const auto vid = IdNumber(id, "VID_");
  const auto pid = IdNumber(id, "PID_");
  return (!vid || *vid == entry.vid) && (!pid || *pid == entry.pid);
}

// The two halves of one hub share the controller and every port below the root port (an xHCI
// root hub numbers its SuperSpeed ports apart).
bool SameChip(uint64_t a, uint64_t b) {
  constexpr uint64_t kControllerByte = 0xFF00000000000000;
  constexpr uint64_t kBelowRootPort = 0x0000FFFFFFFFFFFF;
  return (a & kControllerByte) == (b & kControllerByte) && (a & kBelowRootPort) == (b & kBelowRootPort);
}

}  // namespace

HubFilterDriver::HubFilterDriver() { DebugPrint(0x20000, "%p:%s\n", this, "zqi::HubFilterDriver::HubFilterDriver"); }

HubFilterDriver::~HubFilterDriver() {
  DebugPrint(0x20000, "%p:%s\n", this, "zqi::HubFilterDriver::~HubFilterDriver");
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

ResultCode HubFilterDriver::Open() {
  DebugPrint(0x20000, "%p:%s\n", this, "zqi::HubFilterDriver::Open");
  if (handle_ == INVALID_HANDLE_VALUE) {
    handle_ = CreateFileA(kZqFilterDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      DebugPrint(0x80000000, "CreateFile ERROR, %#x\n", GetLastError());
      return DEV_ERR_OPEN_DEVICE;
    }
  }
  if (!list_) list_ = std::make_unique<FilterDeviceList>();
  return ZQ_NO_ERR;
}

ResultCode HubFilterDriver::Close() {
  DebugPrint(0x20000, "%p:%s\n", this, "zqi::HubFilterDriver::Close");
  if (handle_ != INVALID_HANDLE_VALUE) {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  return ZQ_NO_ERR;
}

ResultCode HubFilterDriver::GetHubInfo() {
  if (!list_) list_ = std::make_unique<FilterDeviceList>();
  if (IsOpen() && _ReadHubList() == ZQ_NO_ERR) return ZQ_NO_ERR;
  DebugPrint(0x80000000, "GetZqHubDeviceInfo ERROR, %#x\n", GetLastError());
  list_->devices.clear();
  _ForgetIndex();
  Close();
  return DEV_ERR_HUB_RETRIEVE_INFO;
}

bool HubFilterDriver::_ReadInstanceId(uint32_t handle, std::string& id) {
  ZqInstanceIdRequest request = {};
  request.handle = handle;
  request.size = sizeof(request.instanceId);
  DWORD returned = 0;
  if (!DeviceIoControl(handle_, ZQ_IOCTL_GET_INSTANCE_ID, &request, sizeof(request), &request, sizeof(request),
                       &returned, nullptr)) {
    DebugPrint(0x80000000, "ZQ_IOCTL_GET_INSTANCE_ID ERROR! %#x\n", GetLastError());
    return false;
  }
  // Written into the entry's own text, whose room a list read again reuses.
  id.assign(request.instanceId, strnlen(request.instanceId, sizeof(request.instanceId)));
  for (char& c : id) c = Upper(c);
  return true;
}

ResultCode HubFilterDriver::_ReadHubList() {
  // More hubs than any machine carries means a broken reply; it must not size the buffer.
  constexpr uint32_t kMaxHubs = 4096;
  ZqFilterDeviceNum count = {};
  DWORD returned = 0;
  if (!DeviceIoControl(handle_, ZQ_IOCTL_GET_DEVICE_NUM, nullptr, 0, &count, sizeof(count), &returned, nullptr) ||
      returned < sizeof(ZqFilterListHeader)) {
    DebugPrint(0x80000000, "%s ZQ_IOCTL_GET_DEVICE_NUM failed(%#x)\n", "zqi::HubFilterDriver::GetHubInfo",
               GetLastError());
    return DEV_ERR_HUB_RETRIEVE_INFO;
  }
  if (count.header.devNum == 0) {
    DebugPrint(0x80000000, "301 Error:Detect hub failed!");
    return DEV_ERR_HUB_RETRIEVE_INFO;
  }
  const uint32_t expected = std::min(count.header.devNum, kMaxHubs);
  std::vector<uint8_t> reply(sizeof(ZqFilterListHeader) + sizeof(ZqFilterDeviceRecord) * expected);
  returned = 0;
  if (!DeviceIoControl(handle_, ZQ_IOCTL_ENUM_DEVICES, nullptr, 0, reply.data(), static_cast<DWORD>(reply.size()),
                       &returned, nullptr) ||
      returned < sizeof(ZqFilterListHeader)) {
    DebugPrint(0x80000000, "%s ZQ_IOCTL_ENUM_DEVICES failed(%#x)\n", "zqi::HubFilterDriver::GetHubInfo",
               GetLastError());
    return DEV_ERR_HUB_RETRIEVE_INFO;
  }
  ZqFilterListHeader header;
  std::memcpy(&header, reply.data(), sizeof(header));
  DebugPrint(0x10000, "#SerialNo %d\n", header.serialNo);
  DebugPrint(0x10000, "#DevNum %d\n", header.devNum);
  list_->serialNo = header.serialNo;
  // Entries are rewritten in place: a list read again for every discovery reuses their ids' room.
  auto& devices = list_->devices;
  size_t kept = 0;
  _ForgetIndex();

  // Walk only the records that both the buffer and the reply hold.
  const size_t held = (std::min<size_t>(returned, reply.size()) - sizeof(header)) / sizeof(ZqFilterDeviceRecord);
  const size_t records = std::min<size_t>(header.devNum, held);
  for (size_t i = 0; i < records; ++i) {
    ZqFilterDeviceRecord r;
    std::memcpy(&r, reply.data() + sizeof(header) + i * sizeof(r), sizeof(r));
    const unsigned n = static_cast<unsigned>(i);
    if (r.vid == 0x2B1D && r.pid == 0x0E47 && r.bcdUsb < 0x300) {
      if (IsHighSpeedOnlyZqHub(r) && r.bcdUsb <= 0x200) {
        r.devType = ZQ_DEV_HS_HUB_SKIPPED;
        DebugPrint(0x10000, "#HUB %u is USB2.0 hub (special case).\n", n);
      }
    } else if (r.vid == 0x04B4) {
      r.devType = ZQ_DEV_HUB;
      if ((r.pid == 0x4347 && r.bcdDevice == 0x610 && r.bcdUsb >= 0x300) ||
          (r.pid == 0x2347 && r.bcdDevice == 0x0600 && r.bcdUsb >= 0x200)) {
        DebugPrint(0x10000, "#HUB %u is USB3.1 hub (special case), bcdDev = 3298.\n", n);
      } else {
        DebugPrint(0x10000, "#HUB %u is USB3.1 hub (cypress).\n", n);
      }
    }
    if (r.devType == ZQ_DEV_NOT_LISTED) {
      DebugPrint(0x40000, "Skip HUB %u, VID_%04X&PID_%04X, bcdDevice %04X\n", n, r.vid, r.pid, r.bcdDevice);
      continue;
    }
    if (r.devType == ZQ_DEV_HS_HUB_SKIPPED) {
      DebugPrint(0x40000, "Skip ZQ HS HUB %u, VID_%04X&PID_%04X, bcdDevice %04X\n", n, r.vid, r.pid, r.bcdDevice);
      continue;
    }
    if (kept == devices.size()) devices.emplace_back();
    FilterDeviceEntry& entry = devices[kept];
    if (!_ReadInstanceId(r.handle, entry.instanceId)) {
      devices.resize(kept);
      return DEV_ERR_HUB_RETRIEVE_INFO;
    }
    entry.handle = r.handle;
    entry.devType = r.devType;
    entry.vid = r.vid;
    entry.pid = r.pid;
    entry.bcdDevice = r.bcdDevice;
    entry.bcdUsb = r.bcdUsb;
    entry.extra = r.extra;
    DebugPrint(0x10000, "#HUB %u\n", n);
    DebugPrint(0x10000, "    ZQDevType %u\n", entry.devType);
    DebugPrint(0x10000, "    VID %04x\n", entry.vid);
    DebugPrint(0x10000, "    PID %04x\n", entry.pid);
    DebugPrint(0x10000, "    bcdDev %04x\n", entry.bcdDevice);
    DebugPrint(0x10000, "    bcdUSB %04x\n", entry.bcdUsb);
    DebugPrint(0x10000, "    handle %u\n", entry.handle);
    DebugPrint(0x10000, "    instance id = %s\n\n", entry.instanceId.c_str());
    ++kept;
  }
  devices.resize(kept);
  if (devices.empty()) {
    DebugPrint(0x80000000, "301 Error:Detect hub failed!");
    return DEV_ERR_HUB_RETRIEVE_INFO;
  }
  DebugPrint(0x20000, "%s hDriver: %p\n", "zqi::HubFilterDriver::Open", handle_);
  return ZQ_NO_ERR;
}

void HubFilterDriver::_ForgetIndex() {
  index_.entries = nullptr;
  index_.count = 0;
}

const HubFilterDriver::EntryIndex& HubFilterDriver::Indexed() const {
  const auto& devices = list_->devices;
  if (index_.entries == devices.data() && index_.count == devices.size()) return index_;
  size_t size = 16;
  while (size < 2 * devices.size()) size *= 2;
  index_.slots.assign(size, 0);
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string& id = devices[i].instanceId;
    for (size_t at = UpperHash(id);; ++at) {
      uint32_t& slot = index_.slots[at & (size - 1)];
      if (slot == 0) {
        slot = static_cast<uint32_t>(i) + 1;
        break;
      }
      if (devices[slot - 1].instanceId == id) break;  // an earlier entry of the same id keeps it
    }
  }
  index_.entries = devices.data();
  index_.count = devices.size();
  return index_;
}

bool HubFilterDriver::FindExactEntry(const std::string& instanceId, uint32_t& index) const {
  if (!list_) return false;
  const auto& slots = Indexed().slots;
  const auto& devices = list_->devices;
  for (size_t at = UpperHash(instanceId);; ++at) {
    const uint32_t slot = slots[at & (slots.size() - 1)];
    if (slot == 0) return false;
    if (EqualsUpper(instanceId, devices[slot - 1].instanceId)) {
      index = slot - 1;
      return true;
    }
  }
}

ResultCode HubFilterDriver::FindEntry(const std::string& instanceId, uint32_t& index) const {
  return FindEntry(FilterHubPlace{instanceId}, {}, index);
}

ResultCode HubFilterDriver::FindEntry(const FilterHubPlace& hub, const std::vector<FilterHubPlace>& present,
                                      uint32_t& index) const {
  if (!list_) return DEV_ERR_NO_MATCH_DEVICE;
  if (FindExactEntry(hub.instanceId, index)) return ZQ_NO_ERR;
  const std::string id = ToUpper(hub.instanceId);
  const auto& devices = list_->devices;
  auto OwnSpeed = [&](const FilterDeviceEntry& entry) {
    return hub.bcdUsb != 0 && (entry.bcdUsb >= 0x300) == (hub.bcdUsb >= 0x300);
  };
  std::optional<uint32_t> chosen;
  for (size_t i = 0; i < devices.size(); ++i) {
    const FilterDeviceEntry& entry = devices[i];
    if (!MayOwn(id, entry)) continue;
    for (const FilterHubPlace& other : present) {
      const std::string otherId = ToUpper(other.instanceId);
      if (otherId != id && MayOwn(otherId, entry) && !SameChip(hub.portLocation, other.portLocation)) {
        DebugPrint(kLogWarning, "%s entry %s may be %s's, not only %s's\n", "zqi::HubFilterDriver::FindEntry",
                   entry.instanceId.c_str(), otherId.c_str(), id.c_str());
        return DEV_ERR_NO_MATCH_DEVICE;
      }
    }
    if (!chosen || (OwnSpeed(entry) && !OwnSpeed(devices[*chosen]))) chosen = static_cast<uint32_t>(i);
  }
  if (!chosen) return DEV_ERR_NO_MATCH_DEVICE;
  index = *chosen;
  return ZQ_NO_ERR;
}

}  // namespace zqi

#include "device/zq_device_manager.h"

#include <windows.h>
#include <winusb.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "device/hid_op.h"
#include "device/hub_vendor_command.h"
#include "device/isp_device_info.h"
#include "device/power_manager.h"
#include "device/target_device_checker.h"
#include "device/usb_dev_info.h"
#include "device/zq_hub_driver.h"
#include "device/zq_usb_driver.h"
#include "foundation/debug_print.h"
#include "foundation/log_failure.h"
#include "foundation/zq_log.h"

namespace zqi {

namespace {

constexpr uint8_t kClassUnspecified = 0;
constexpr uint8_t kClassHid = 3;
constexpr uint8_t kClassHub = 9;
constexpr uint8_t kClassBillboard = 0x11;

constexpr uint8_t kStringToken = 0x80;
constexpr uint8_t kStringFirmware = 0x83;
constexpr uint8_t kStringVendor = 0x86;
constexpr uint8_t kStringProject = 0x8A;

constexpr uint32_t kSpeedSuperOnly = 4;
constexpr uint32_t kSpeedBelowSuper = 5;
constexpr uint32_t kRulesOff = 0;
constexpr uint32_t kRulesOffBillboardPort = 2;

using Block = uint8_t[kStringBlockSize];

unsigned long long Location(const UsbDevInfo& usb) { return static_cast<unsigned long long>(usb.portLocation); }

DeviceKey RecordKey(const std::shared_ptr<UsbDevInfo>& record) { return DeviceKey(std::in_place_index<0>, record); }
DeviceKey DeviceRecordKey(const std::shared_ptr<IspDeviceInfo>& device) {
  return DeviceKey(std::in_place_index<1>, device);
}

bool IsHubDevice(const IspDeviceInfo& device) {
  return device.usb->instTarget == INST_TARGET_HUB || device.usb->instTarget == INST_TARGET_HID;
}

bool PassesSpeed(uint32_t speed, const UsbDevInfo& usb) {
  if (speed == kSpeedSuperOnly) return usb.IsSuperSpeed();
  if (speed == kSpeedBelowSuper) return !usb.IsSuperSpeed();
  return true;
}

// The text of a block, up to its first zero or its end.
std::string_view BlockText(const uint8_t* block, size_t size = kStringBlockSize) {
  const auto* text = reinterpret_cast<const char*>(block);
  return std::string_view(text, strnlen(text, size));
}

bool BlockContains(const uint8_t* block, const char* part) {
  return BlockText(block).find(part) != std::string_view::npos;
}

// A field of a block as text (it ends early at a zero byte).
std::string Field(const uint8_t* block, size_t offset, size_t length) {
  return std::string(BlockText(block + offset, length));
}

// The number that leading decimal digits of a field spell; 0 without any.
unsigned SpelledNumber(const uint8_t* bytes, size_t length) {
  unsigned value = 0;
  for (size_t i = 0; i < length && bytes[i] >= '0' && bytes[i] <= '9'; ++i) value = value * 10 + (bytes[i] - '0');
  return value;
}

// A string descriptor read through either transport and narrowed into `out` (zeroed first,
// always terminated).
template <class Transport>
ResultCode ReadString(Transport& transport, const DeviceKey& key, uint8_t index, uint8_t* out, size_t outSize) {
  uint8_t descriptor[kUsbStringSize] = {};
  const uint16_t length = static_cast<uint16_t>(outSize < sizeof(descriptor) ? outSize : sizeof(descriptor));
  std::memset(out, 0, outSize);
  ResultCode rc = transport.GetStringDescriptor(key, index, descriptor, length);
  if (rc == ZQ_NO_ERR) NarrowStringDescriptor(descriptor, length, reinterpret_cast<char*>(out), outSize);
  return rc;
}

// Manufacturer, product and serial number by the descriptor's indices; the result is that of
// the last read made.
template <class Transport>
ResultCode ReadStandardStrings(Transport& transport, const DeviceKey& key, UsbDevInfo& usb) {
  struct Item {
    uint8_t index;
    char* field;
    const char* name;
  };
  const Item items[] = {
      {usb.ManufacturerIndex(), usb.manufacturer, "iManufacturer"},
      {usb.ProductIndex(), usb.product, "iProduct"},
      {usb.SerialNumberIndex(), usb.serialNumber, "iSerialNumber"},
  };
  ResultCode rc = ZQ_NO_ERR;
  for (const Item& item : items) {
    if (item.index == 0) continue;
    rc = ReadString(transport, key, item.index, reinterpret_cast<uint8_t*>(item.field), kUsbStringSize);
    if (rc != ZQ_NO_ERR) DebugPrint(kLogError, "GetStringDescriptor %s fail(%#x)\n", item.name, rc);
  }
  return rc;
}

// String 0x80 names the hub family; at least one character must match, longer never does.
bool IsHubToken(std::string_view token, UsbDevInfo& usb) {
  if (token.empty()) return false;
  if (usb.DeviceClass() == kClassHub) {
    for (std::string_view known : {"ZQ 3.0 Hub", "ZQ 3.1 Hub", "CY 3.1 Hub"}) {
      if (known.substr(0, token.size()) == token) return true;
    }
    return false;
  }
  if (usb.DeviceClass() == kClassUnspecified && token.starts_with("ZQI HID")) {
    usb.deviceDescriptor[4] = kClassHid;
    return true;
  }
  return false;
}

// Marks strings that a hub of another kind answers with its product text.
void FixHubStrings(ZqHubInfo& hub) {
  uint8_t* basic = hub.basic();
  if (BlockContains(basic, "USB")) {
    // The ZQ472x-31/32 answers with its product text.
    std::memset(basic, 0, kStringBlockSize);
    basic[0] = 0xFF;
  } else if (std::memcmp(basic + 1, "6194025", 7) == 0) {
    basic[5] = '9';
    basic[12] = '2';
  }
  for (uint8_t* block : {hub.dynamic(), hub.firmware()}) {
    if (BlockContains(block, "USB")) block[0] = 0;
  }
  if (BlockContains(hub.vendor(), "USB") || BlockContains(hub.vendor(), "HX3PD")) hub.vendor()[0] = 0;
}

void LogFirmwareString(const uint8_t* firmware) {
  DebugPrint(kLogInfo, "--\t[Firmware string]%.7s_%.12s_%.12s\n", reinterpret_cast<const char*>(firmware),
             reinterpret_cast<const char*>(firmware + 7), reinterpret_cast<const char*>(firmware + 19));
}

void LogDynamicRaw(const uint8_t* dynamic) {
  DebugPrint(kLogInfo, "--\t[Dynamic string] raw:\n");
  DebugDump(kLogInfo, dynamic, 32);
}

// "[Basic string]" or "[Project string]" with the block's text.
void LogBlockText(const char* name, const uint8_t* block) {
  DebugPrint(kLogInfo, "--\t[%s string] text:%s\n", name, reinterpret_cast<const char*>(block));
}

}  // namespace

ZqDeviceManager& ZqDeviceManager::GetInstance() {
  SetupLoggers();  // once per process, before anything of discovery logs
  static ZqDeviceManager instance(ZqHubDriver::GetInstance(), ZqUsbDriver::GetInstance(),
                                  TargetDeviceChecker::GetInstance());
  return instance;
}

ZqDeviceManager::ZqDeviceManager(ZqHubDriver& hubDriver, ZqUsbDriver& usbDriver, TargetDeviceChecker& checker)
    : hubDriver_(&hubDriver), usbDriver_(&usbDriver), checker_(&checker) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqDeviceManager::ZqDeviceManager");
}

ZqDeviceManager::~ZqDeviceManager() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqDeviceManager::~ZqDeviceManager");
  openDevice_.reset();
}

const char* ZqDeviceManager::ShortChipName(uint32_t chipId) {
  static const char* const kNames[] = {"Unknown", "4710", "472x-31/32", "4723", "4723", "4796",
                                       "4797",    "5300", "4725",       "8372", "8373"};
  return chipId < std::size(kNames) ? kNames[chipId] : kNames[0];
}

ResultCode ZqDeviceManager::AcquireDevice(const DeviceFilter& filter, DeviceList& devices) {
  static const char* const kName = "zqi::ZqDeviceManager::AcquireDevice";
  devices.clear();
  DeviceList found;
  switch (filter.instTarget) {
    case INST_TARGET_HUB:
    case INST_TARGET_HID:
      hubDriver_->SetUp();
      _AcquireHubDevice(filter, found);
      hubDriver_->TearDown();
      // The teardown closed it: the next open starts over.
      if (openDevice_ && IsHubDevice(*openDevice_)) openDevice_.reset();
      break;
    case INST_TARGET_BILLBOARD:
      _AcquireBillboardDevice(filter, found);
      if (openDevice_ && !IsHubDevice(*openDevice_)) openDevice_.reset();
      break;
    default:
      LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
      return ZQ_ERR_INVALID_PARAM;
  }
  if (found.size() >= 2) {
    // With distinct port locations the order is the same whatever sorts it, so a sort without
    // the quick sort's quadratic worst case (a list already in order) does; only equal
    // locations are left to the quick sort, whose order for them callers may see.
    DeviceList sorted = found;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a->usb->portLocation < b->usb->portLocation; });
    const bool distinct = std::adjacent_find(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
                            return a->usb->portLocation == b->usb->portLocation;
                          }) == sorted.end();
    if (distinct)
      found = std::move(sorted);
    else
      _SortDevices(found, 0, found.size() - 1);
  }

  DebugPrint(kLogTrace, "%s AcquireDevice:%zu\n", kName, found.size());
  for (const auto& device : found)
    DebugPrint(kLogTrace, "AcquireDevice Device:%s\n", ShortChipName(device->chip->chipId));

  DeviceList matched;
  for (auto& device : found) {
    if (filter.instTarget != 0 && device->usb->instTarget != filter.instTarget) continue;
    if (filter.fwKind < FW_KIND_ANY && device->fwLists[filter.fwKind].empty()) continue;
    matched.push_back(std::move(device));
  }
  if (filter.ruleMode == kRulesOff) checker_->ApplyRules(matched);

  DebugPrint(kLogInfo, "%s MatchDevice:%zu\n", kName, matched.size());
  for (const auto& device : matched)
    DebugPrint(kLogInfo, "MatchDevice Device:%s\n", ShortChipName(device->chip->chipId));
  if (matched.empty()) {
    LogFailure(kName, __LINE__, DEV_ERR_NO_DEVICE);
    return DEV_ERR_NO_DEVICE;
  }
  devices = std::move(matched);
  return ZQ_NO_ERR;
}

ResultCode ZqDeviceManager::_AcquireHubDevice(const DeviceFilter& filter, DeviceList& devices) {
  static const char* const kName = "zqi::ZqDeviceManager::_AcquireHubDevice";
  std::vector<std::shared_ptr<ZqHubInfo>> hubs;
  ResultCode rc = _QueryZqHubInfo(filter, hubs);
  if (IsFailure(rc)) {
    LogFailure(kName, __LINE__, rc);
    return rc;
  }
  for (const auto& hub : hubs) {
    auto device = std::make_shared<IspDeviceInfo>(hub);
    if (device->chip->hidIsp && device->chip->hidIspEnabled) {
      // A hub updated through HID is useless without its HID interface; the others still count.
      rc = HidOp::QueryDevice(hub);
      if (IsFailure(rc)) {
        LogFailure(kName, __LINE__, rc);
        DebugPrint(kLogWarning, "%s skip hub at %016llx: no HID interface\n", kName, Location(*hub));
        continue;
      }
    }
    devices.push_back(std::move(device));
  }
  return ZQ_NO_ERR;
}

ResultCode ZqDeviceManager::_QueryZqHubInfo(const DeviceFilter& filter, std::vector<std::shared_ptr<ZqHubInfo>>& hubs) {
  static const char* const kName = "zqi::ZqDeviceManager::_QueryZqHubInfo";
  hubs.clear();
  if (filter.instTarget == INST_TARGET_HID) {
    hubDriver_->QueryHidDevice();
    return DEV_ERR_NO_DEVICE;
  }
  std::vector<std::shared_ptr<ZqHubInfo>> listed;
  ResultCode rc = hubDriver_->QueryDevice(listed);
  if (IsFailure(rc)) {
    LogFailure(kName, __LINE__, rc);
    return rc;
  }
  // Discovery asks for selective suspend off; the answer is not looked at (only an active
  // power manager, set so by the export, acts on it).
  std::vector<std::string> ids;
  for (const auto& hub : listed) ids.push_back(hub->instanceId);
  PowerManagerUsbHub::GetInstance()->UsbSelectiveSuspend(ids, false);
  for (auto& hub : listed) {
    const DeviceKey key = RecordKey(hub);
    if (IsFailure(hubDriver_->OpenDevice(key))) continue;
    rc = hubDriver_->_GetConnectionInfo(key, hub->deviceDescriptor);
    if (IsFailure(rc)) {
      DebugPrint(kLogError, "GetDeviceDescriptor at %llX failed(%#x)\n", Location(*hub), rc);
      continue;
    }
    if (!PassesSpeed(filter.speed, *hub)) continue;
    if (IsFailure(_GetHubStrings(hub))) continue;
    if (hub->basic()[0] == 0) continue;
    FixHubStrings(*hub);
    hubs.push_back(std::move(hub));
  }
  return ZQ_NO_ERR;
}

ResultCode ZqDeviceManager::_GetHubStrings(const std::shared_ptr<ZqHubInfo>& hub) {
  const DeviceKey key = RecordKey(hub);
  auto read = [&](uint8_t index, uint8_t* block) {
    return ReadString(*hubDriver_, key, index, block, kStringBlockSize);
  };
  DebugPrint(kLogInfo, "--Device location port:%016llx\n", Location(*hub));

  Block token = {};
  ResultCode rc = read(kStringToken, token);
  if (IsFailure(rc)) {
    DebugPrint(kLogWarning, "GetStringDescriptor %X fail(%#x)\n", kStringToken, rc);
    return rc;
  }
  if (!IsHubToken(BlockText(token), *hub)) {
    DebugPrint(kLogWarning, "GetDescriptor_String wrong token\n");
    return DEV_ERR_HUB_RETRIEVE_INFO;
  }

  // Each failing read ends the step with its code.
  auto readLogged = [&](uint8_t index, uint8_t* block) {
    ResultCode result = read(index, block);
    if (IsFailure(result)) DebugPrint(kLogError, "GetStringDescriptor %X fail(%#x)\n", index, result);
    return result;
  };
  const bool super = hub->IsSuperSpeed();
  if (IsFailure(rc = readLogged(super ? 0x84 : 0x81, hub->basic()))) return rc;
  if (IsFailure(rc = readLogged(super ? 0x85 : 0x82, hub->dynamic()))) return rc;
  _DumpHubStrings(hub->basic(), hub->dynamic(), nullptr);
  if (IsFailure(rc = readLogged(kStringFirmware, hub->firmware()))) return rc;
  LogFirmwareString(hub->firmware());

  const uint8_t formatLevel = hub->basic()[0];
  if (formatLevel >= '3') {
    if (IsFailure(rc = readLogged(kStringVendor, hub->vendor()))) return rc;
    _DumpHubStrings(nullptr, nullptr, hub->vendor());
  }
  if (formatLevel >= '8') {
    if (IsFailure(rc = readLogged(kStringProject, hub->project()))) return rc;
    LogBlockText("Project", hub->project());
  }
  return ReadStandardStrings(*hubDriver_, key, *hub);
}

void ZqDeviceManager::_DumpHubStrings(const uint8_t* basic, const uint8_t* dynamic, const uint8_t* vendor) const {
  if (basic) {
    struct BasicField {
      const char* name;
      size_t offset, length;
    };
    static constexpr BasicField kFields[] = {
        {"Mask Project Code", 1, 4},         {"Mask Project Hardware", 5, 1},    {"Mask Project Firmware", 6, 2},
        {"Mask Project IC Type", 8, 6},      {"Running Project Code", 14, 4},    {"Running Project Hardware", 18, 1},
        {"Running Project Firmware", 19, 2}, {"Running Project IC Type", 21, 6}, {"Firmware Version", 27, 4},
    };
    LogBlockText("Basic", basic);
    DebugPrint(kLogDebug, "--\t%s: %s\n", "Tool Version", std::to_string(SpelledNumber(basic, 1)).c_str());
    for (const BasicField& f : kFields) {
      DebugPrint(kLogDebug, "--\t%s: %s\n", f.name, Field(basic, f.offset, f.length).c_str());
    }
  }
  if (dynamic) {
    static const char* const kFields[] = {
        "Running Mode",         "SS Port Number",       "HS Port Number",
        "SS Connection Status", "HS Connection Status", "FS Connection Status",
        "LS Connection Status", "Charging Ports",       "Non-removable Ports",
    };
    LogDynamicRaw(dynamic);
    for (size_t i = 0; i < std::size(kFields); ++i) DebugPrint(kLogDebug, "--\t%s: %c\n", kFields[i], dynamic[i]);
    DebugPrint(kLogDebug, "--\tBonding: %hhx\n", dynamic[9]);
  }
  if (vendor) {
    static const char* const kNames[] = {
        "DFP Device", "MStar Scalar", "Realtek Scalar", "Richtek PD",        "TI",        "STM PD",
        "ROHM PD",    "Eevertech PD", "JW Proprietary", "Tarsek Arbitrator", "ZQ PD",     "ZqBenchKit",
        "Quorix",     "HID ISP tool", "Novatek Scalar", "Hub index",         "Synaptics", "ISP Extend function",
        "Parade ID",
    };
    DebugPrint(kLogInfo, "--\t[Vendor string] text:%.21s\n", reinterpret_cast<const char*>(vendor));
    DebugPrint(kLogDebug, "--\t3rd Party Vendor Ver. Info: %x\n", SpelledNumber(vendor, 2));
    for (size_t i = 0; i < std::size(kNames); ++i) {
      const uint8_t value = vendor[2 + i];
      DebugPrint(kLogDebug, "--\t%s: %d\n", kNames[i], value < '0' ? value : value - '0');
    }
  }
}

ResultCode ZqDeviceManager::_AcquireBillboardDevice(const DeviceFilter& filter, DeviceList& devices) {
  std::vector<std::shared_ptr<ZqPdInfo>> pds;
  ResultCode rc = _QueryZqBillboardInfo(filter, pds);
  if (IsFailure(rc)) {
    LogFailure("zqi::ZqDeviceManager::_AcquireBillboardDevice", __LINE__, rc);
    return rc;
  }
  for (const auto& pd : pds) devices.push_back(std::make_shared<IspDeviceInfo>(pd));
  return ZQ_NO_ERR;
}

ResultCode ZqDeviceManager::_QueryZqBillboardInfo(const DeviceFilter& filter,
                                                  std::vector<std::shared_ptr<ZqPdInfo>>& pds) {
  static const char* const kName = "zqi::ZqDeviceManager::_QueryZqBillboardInfo";
  pds.clear();
  if (filter.fwKind != FW_KIND_PD) return ZQ_ERR_NOT_SUPPORT;
  usbDriver_->SetUp();
  std::vector<std::shared_ptr<UsbDevInfo>> listed;
  ResultCode rc = usbDriver_->QueryDevice(listed);
  if (IsFailure(rc)) {
    LogFailure(kName, __LINE__, rc);
    return rc;
  }
  for (const auto& record : listed) {
    if (filter.ruleMode == kRulesOffBillboardPort && filter.port != 0 && record->portNumber != filter.port) continue;
    const DeviceKey key = RecordKey(record);
    if (IsFailure(usbDriver_->OpenDevice(key))) continue;
    if (IsFailure(_GetDeviceDescriptor(record))) continue;
    // Only a billboard device may be asked anything: other makers' devices never see our request.
    if (record->DeviceClass() != kClassBillboard) continue;
    uint8_t answer[2] = {};
    if (IsFailure(usbDriver_->ControlTransfer(key, 0xC0, 0x82, 2, 2, answer, sizeof(answer)))) continue;
    if (!PassesSpeed(filter.speed, *record)) continue;

    auto pd = std::make_shared<ZqPdInfo>();
    const bool servesPdStrings = answer[0] == 0x02 && answer[1] == 0x0F;
    if (IsFailure(_GetBillboardStrings(record, servesPdStrings ? pd.get() : nullptr))) continue;
    // Path, port, instance id, descriptor, strings, instTarget and HID information.
    static_cast<UsbDevInfo&>(*pd) = *record;
    pds.push_back(std::move(pd));
  }
  usbDriver_->TearDown();
  return ZQ_NO_ERR;
}

ResultCode ZqDeviceManager::_GetDeviceDescriptor(const std::shared_ptr<UsbDevInfo>& record) {
  ResultCode rc = DEV_ERR_NO_DEVICE;
  if (WINUSB_INTERFACE_HANDLE winusb = usbDriver_->WinUsbHandle(RecordKey(record))) {
    uint8_t descriptor[kDeviceDescriptorSize] = {};
    ULONG transferred = 0;
    if (WinUsb_GetDescriptor(winusb, 1, 0, 0, descriptor, sizeof(descriptor), &transferred)) {
      std::memcpy(record->deviceDescriptor, descriptor, sizeof(descriptor));
      return ZQ_NO_ERR;
    }
    DebugPrint(kLogError, "WinUsb_GetDescriptor device ERROR! %#x\n", GetLastError());
    rc = DEV_ERR_QUERY_INFO;
  }
  DebugPrint(kLogError, "GetDeviceDescriptor at %llX failed(%#x)\n", Location(*record), rc);
  return rc;
}

ResultCode ZqDeviceManager::_GetBillboardStrings(const std::shared_ptr<UsbDevInfo>& record, ZqPdInfo* pd) {
  const DeviceKey key = RecordKey(record);
  DebugPrint(kLogInfo, "--Device location port:%016llx\n", Location(*record));
  ResultCode rc = ReadStandardStrings(*usbDriver_, key, *record);
  if (!pd) return rc;

  static const char* const kBlockNames[ZqPdInfo::BLOCK_COUNT] = {"PD_TSI_STATIC", "PD_TSI_FIRMWARE", "PD_TSI_DYNAMIC",
                                                                 "PD_TSI_PROJECT"};
  for (uint8_t i = 0; i < ZqPdInfo::BLOCK_COUNT; ++i) {
    rc = ReadString(*usbDriver_, key, static_cast<uint8_t>(0x81 + i), pd->strings[i], kStringBlockSize);
    if (IsFailure(rc)) DebugPrint(kLogError, "GetStringDescriptor %s fail(%#x)\n", kBlockNames[i], rc);
  }
  LogBlockText("Basic", pd->staticBlock());
  LogFirmwareString(pd->firmware());
  LogDynamicRaw(pd->dynamic());
  LogBlockText("Project", pd->project());
  return rc;
}

void ZqDeviceManager::_SortDevices(DeviceList& devices, size_t first, size_t last) const {
  // Quick sort on the port location, the last element as the pivot; the right part is sorted
  // in this call, the left part by recursion.
  while (first < last) {
    const uint64_t pivot = devices[last]->usb->portLocation;
    size_t store = first;
    for (size_t i = first; i < last; ++i) {
      if (devices[i]->usb->portLocation < pivot) std::swap(devices[i], devices[store++]);
    }
    std::swap(devices[store], devices[last]);
    if (store > first + 1) _SortDevices(devices, first, store - 1);
    first = store + 1;
  }
}

ResultCode ZqDeviceManager::PreProcessIsp(const std::shared_ptr<IspDeviceInfo>& device) {
  static const char* const kName = "zqi::ZqDeviceManager::PreProcessIsp";
  if (!device) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  const DeviceKey key = DeviceRecordKey(device);
  const bool hub = IsHubDevice(*device);
  const bool remembered = device == openDevice_;
  // The transport answers at once for a device it still holds and opens it again otherwise.
  ResultCode rc = hub ? hubDriver_->OpenDevice(key) : usbDriver_->OpenDevice(key);
  if (IsFailure(rc)) {
    LogFailure(kName, __LINE__, rc);
    return rc;
  }
  if (remembered) return ZQ_NO_ERR;

  if (hub && (device->chip->codesignSupport || device->chip->codesignByBonding)) {
    HubVendorCommand command;
    rc = command.SetDevice(device);
    if (rc == ZQ_NO_ERR && command.IsCodesignHub()) {
      rc = command.VerifyCodesignMechanism();
    } else {
      rc = CS_ERR_NOT_SUPPORT;
    }
    if (IsFailure(rc)) {
      LogFailure(kName, __LINE__, rc);
      return rc;
    }
  }
  openDevice_ = device;
  DebugPrint(kLogTrace, "%s, Dev(%016llx)\n", kName, Location(*device->usb));
  return ZQ_NO_ERR;
}

ResultCode ZqDeviceManager::PostProcessIsp(const std::shared_ptr<IspDeviceInfo>& device) {
  static const char* const kName = "zqi::ZqDeviceManager::PostProcessIsp";
  if (!device) {
    LogFailure(kName, __LINE__, ZQ_ERR_INVALID_PARAM);
    return ZQ_ERR_INVALID_PARAM;
  }
  if (device == openDevice_) openDevice_.reset();
  const DeviceKey key = DeviceRecordKey(device);
  if (!IsHubDevice(*device)) {
    ResultCode rc = usbDriver_->CloseDevice(key);
    if (IsFailure(rc)) {
      LogFailure(kName, __LINE__, rc);
      return rc;
    }
  } else {
    hubDriver_->CloseDevice(key);
  }
  DebugPrint(kLogTrace, "%s, Dev(%016llx)\n", kName, Location(*device->usb));
  return ZQ_NO_ERR;
}

ResultCode ZqDeviceManager::ReleaseDevice() {
  openDevice_.reset();
  hubDriver_->TearDown();
  usbDriver_->TearDown();
  return ZQ_NO_ERR;
}

}  // namespace zqi

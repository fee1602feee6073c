#include "device/zq_hub_driver.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>
#include <usbioctl.h>
#include <usbspec.h>

#include <algorithm>
#include <cstring>

#include "device/hid_sdk.h"
#include "device/hub_filter_driver.h"
#include "device/isp_device_info.h"
#include "device/usb_dev_info.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/setting_bounds.h"

namespace zqi {

namespace {

constexpr uint16_t kReportPayload = 64;
constexpr uint16_t kStringRequestData = 64;
constexpr DWORD kFilterRetryWaitMs = 20;
constexpr DWORD kStringSettleMs = 5;

// Created with the transport and ended by it: the driver's list outlives every open, and the
// object goes with the transport singleton, while the loggers are still there.
std::unique_ptr<HubFilterDriver> g_filterDriver;

// Retries of one hub control transfer; a negative setting means none.
uint32_t VendorCommandRetries() {
  return SettingRetries("ZQHub", "RetryVendorCommandTimes", HubIniSetting::GetInstance().ZQHub.RetryVendorCommandTimes);
}

bool UsesHid(const IspDeviceInfo& device) { return device.chip && device.chip->hidIsp && device.chip->hidIspEnabled; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Root hubs and hubs of other makers are never ours.
bool IsForeignHub(const std::string& id) {
  if (Contains(id, "ROOT") || Contains(id, "VID_8087")) return true;
  if (Contains(id, "VID_2109") && !Contains(id, "PID_0210") && !Contains(id, "PID_2210")) return true;
  if (Contains(id, "VID_3C6E") && Contains(id, "PID_6D2A")) return true;
  return Contains(id, "VID_2B1D") && Contains(id, "PID_0E53");
}

void TraceKey(const char* function, const DeviceKey& key, const UsbDevInfo* usb) {
  DebugPrint(kLogTrace, "%s:%zu:%016llx\n", function, key.index(),
             static_cast<unsigned long long>(usb ? usb->portLocation : 0));
}

HANDLE OpenPath(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The interface path of the hub that `usb` hangs on, opened.
ResultCode get_parent_hub_handle(const UsbDevInfo& usb, HANDLE& parentHandle) {
  static const char* const kName = "zqi::get_parent_hub_handle";
  DEVINST node = 0;
  DEVINST parent = 0;
  char parentId[MAX_PATH] = {};
  if (CM_Locate_DevNodeA(&node, const_cast<char*>(usb.instanceId.c_str()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS ||
      CM_Get_Parent(&parent, node, 0) != CR_SUCCESS ||
      CM_Get_Device_IDA(parent, parentId, sizeof(parentId), 0) != CR_SUCCESS) {
    DebugPrint(kLogError, "%s get parent hub failed!\n", kName);
    return DEV_ERR_NO_MATCH_DEVICE;
  }
  // The parent's own set: listing every hub of the machine for each hub makes discovery quadratic.
  HDEVINFO set =
      SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, parentId, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    DebugPrint(kLogError, "%s SetupDiGetClassDevsA failed(%#x)\n", kName, GetLastError());
    return DEV_ERR_NO_MATCH_DEVICE;
  }
  ResultCode result = DEV_ERR_NO_MATCH_DEVICE;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof(itf);
  alignas(8) uint8_t detailBuffer[1024] = {};
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBuffer);
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiOpenDeviceInfoA(set, parentId, nullptr, 0, &device)) {
    DebugPrint(kLogError, "%s SetupDiOpenDeviceInfoA failed(%#x)\n", kName, GetLastError());
  } else if (!SetupDiEnumDeviceInterfaces(set, &device, &GUID_DEVINTERFACE_USB_HUB, 0, &itf)) {
    DebugPrint(kLogError, "%s SetupDiEnumDeviceInterfaces failed(%#x)\n", kName, GetLastError());
  } else if (!SetupDiGetDeviceInterfaceDetailA(set, &itf, detail, sizeof(detailBuffer), nullptr, nullptr)) {
    DebugPrint(kLogError, "%s SetupDiGetDeviceInterfaceDetailA failed(%#x)\n", kName, GetLastError());
  } else {
    detailBuffer[sizeof(detailBuffer) - 1] = 0;
    parentHandle = OpenPath(detail->DevicePath);
    if (parentHandle == INVALID_HANDLE_VALUE) {
      DebugPrint(kLogError, "%s CreateFileA failed(%#x)\n", kName, GetLastError());
    } else {
      result = ZQ_NO_ERR;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

}  // namespace

UsbDevInfo* KeyRecord(const DeviceKey& key) {
  if (key.index() == 0) return std::get<0>(key).get();
  const auto& device = std::get<1>(key);
  return device ? device->usb : nullptr;
}

size_t NarrowStringDescriptor(const uint8_t* descriptor, size_t received, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  size_t count = 0;
  if (descriptor && received >= 2) {
    size_t bytes = std::min<size_t>(received, descriptor[0]);
    size_t units = bytes > 2 ? (bytes - 2) / 2 : 0;
    for (; count < units && count + 1 < outSize; ++count) out[count] = static_cast<char>(descriptor[2 + 2 * count]);
  }
  out[count] = '\0';
  return count;
}

bool ForEachDeviceInterface(const GUID& interfaceClass, const char* caller, const InterfaceVisitor& visit) {
  HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> detailBuffer(267);
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof(itf);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &itf)) {
      DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) break;
      DebugPrint(kLogTrace, "%s DiEnumDeviceInterfaces %d failed(%#x)\n", caller, static_cast<int>(index), error);
      continue;
    }
    DWORD required = 0;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &itf, nullptr, 0, &required, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      DebugPrint(kLogDebug, "%s SetupDiGetDeviceInterfaceDetailA %d failed(%#x)\n", caller, static_cast<int>(index),
                 GetLastError());
      continue;
    }
    if (required > detailBuffer.size()) detailBuffer.resize(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBuffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &itf, detail, static_cast<DWORD>(detailBuffer.size()), nullptr,
                                          &device)) {
      DebugPrint(kLogDebug, "%s skip %d datail, size=%u\n", caller, static_cast<int>(index), required);
      continue;
    }
    char instanceId[200] = {};
    if (!SetupDiGetDeviceInstanceIdA(set, &device, instanceId, sizeof(instanceId), nullptr)) {
      DebugPrint(kLogDebug, "%s SetupDiGetDeviceInstanceIdA %d failed(%#x)\n", caller, static_cast<int>(index),
                 GetLastError());
      continue;
    }
    instanceId[sizeof(instanceId) - 1] = '\0';
    detailBuffer.back() = 0;
    visit(index, std::string(detail->DevicePath), std::string(instanceId), &device);
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

void FillListedRecord(UsbDevInfo& record, const std::string& path, const std::string& instanceId, uint32_t instTarget,
                      const _SP_DEVINFO_DATA* device) {
  record.path = path;
  record.instanceId = instanceId;
  record.instTarget = instTarget;
  uint32_t port = 0;
  const uint64_t location = GetPortLocation(device, &port);
  record.SetPortLocation(location, port);
}

ZqHubDriver& ZqHubDriver::GetInstance() {
  static ZqHubDriver instance;
  return instance;
}

ZqHubDriver::ZqHubDriver() {
  if (!g_filterDriver) g_filterDriver = std::make_unique<HubFilterDriver>();
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  retryCount_ = SettingRetries("MpOption", "MaxRetryTimes", settings.MpOption.MaxRetryTimes);
  retryIntervalMs_ = SettingWaitMs("MpOption", "RetryTimeInterval", settings.MpOption.RetryTimeInterval);
  packWrite_ = settings.ZQHub.HidPackWrite;
  report_.assign(reportSize_, 0);
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqHubDriver::ZqHubDriver");
}

ZqHubDriver::~ZqHubDriver() {
  TearDown();
  g_filterDriver.reset();
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqHubDriver::~ZqHubDriver");
}

ResultCode ZqHubDriver::SetUp() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqHubDriver::SetUp");
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::QueryHidDevice() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqHubDriver::QueryHidDevice");
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::QueryDevice(std::vector<std::shared_ptr<ZqHubInfo>>& hubs) {
  static const char* const kName = "zqi::ZqHubDriver::QueryDevice";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  hubs.clear();
  bool listed = ForEachDeviceInterface(
      GUID_DEVINTERFACE_USB_HUB, kName,
      [&](uint32_t index, const std::string& path, const std::string& id, const _SP_DEVINFO_DATA* device) {
        if (IsForeignHub(id)) {
          DebugPrint(kLogDebug, "%s skip %d InstID=%s\n", kName, static_cast<int>(index), id.c_str());
          return;
        }
        auto hub = std::make_shared<ZqHubInfo>();
        FillListedRecord(*hub, path, id, INST_TARGET_HUB, device);
        hubs.push_back(std::move(hub));
      });
  if (!listed) return DEV_ERR_NO_DEVICE;
  DebugPrint(kLogInfo, "%s found %zu possible hub(s)\n", kName, hubs.size());
  return hubs.empty() ? DEV_ERR_NO_DEVICE : ZQ_NO_ERR;
}

ResultCode ZqHubDriver::_OpenHid(const UsbDevInfo& usb, DeviceHandle& handle) {
  if (!usb.hidInfo) return DEV_ERR_NO_MATCH_DEVICE;
  // Every transfer is framed in reports of exactly this size; reports of another length would
  // cut or shift the data, and a write would be reported done without reaching the hub.
  if (usb.hidInfo->featureReportLength != reportSize_) {
    DebugPrint(kLogError, "%s feature reports of %u bytes cannot carry %u-byte frames\n",
               "zqi::ZqHubDriver::OpenDevice", usb.hidInfo->featureReportLength, reportSize_);
    return HID_ERR_INVALID_DEVICE;
  }
  HANDLE hid = OpenPath(usb.hidInfo->path);
  if (hid == INVALID_HANDLE_VALUE) return DEV_ERR_OPEN_DEVICE;
  handle = hid;
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::_OpenFilter(const UsbDevInfo& usb, DeviceHandle& handle) {
  if (!g_filterDriver) return DEV_ERR_NO_MATCH_DEVICE;
  if (!g_filterDriver->IsOpen()) {
    ResultCode result = g_filterDriver->Open();
    if (result == ZQ_NO_ERR) result = g_filterDriver->GetHubInfo();
    if (IsFailure(result)) return result;
  }
  const FilterDeviceList* list = g_filterDriver->list();
  if (!list || list->devices.empty()) return DEV_ERR_HUB_RETRIEVE_INFO;
  uint32_t index = 0;
  ResultCode result = ZQ_NO_ERR;
  if (!g_filterDriver->FindExactEntry(usb.instanceId, index)) {
    // Entries that hold only part of an id are weighed against every hub that could own them.
    std::vector<FilterHubPlace> present;
    ForEachDeviceInterface(GUID_DEVINTERFACE_USB_HUB, "zqi::ZqHubDriver::OpenDevice",
                           [&](uint32_t, const std::string&, const std::string& id, const _SP_DEVINFO_DATA* device) {
                             present.push_back({id, GetPortLocation(device)});
                           });
    result = g_filterDriver->FindEntry({usb.instanceId, usb.portLocation, usb.BcdUsb()}, present, index);
  }
  if (result == ZQ_NO_ERR) handle = index;
  return result;
}

ResultCode ZqHubDriver::OpenDevice(const DeviceKey& key) {
  static const char* const kName = "zqi::ZqHubDriver::OpenDevice";
  UsbDevInfo* usb = KeyRecord(key);
  if (!usb) return DEV_ERR_NO_DEVICE;
  if (handles_.count(key)) return ZQ_NO_ERR;
  DeviceHandle handle;
  ResultCode result = DEV_ERR_NO_MATCH_DEVICE;
  if (key.index() == 0) {
    if (usb->instTarget == INST_TARGET_HID) {
      result = _OpenHid(*usb, handle);
    } else if (usb->instTarget == INST_TARGET_HUB) {
      HANDLE parent = INVALID_HANDLE_VALUE;
      result = get_parent_hub_handle(*usb, parent);
      handle = parent;
    }
  } else if (usb->instTarget == INST_TARGET_HUB || usb->instTarget == INST_TARGET_HID) {
    result = UsesHid(*std::get<1>(key)) ? _OpenHid(*usb, handle) : _OpenFilter(*usb, handle);
  }
  if (IsFailure(result)) {
    LogFailure(kName, __LINE__, result);
    return result;
  }
  handles_.emplace(key, handle);
  TraceKey(kName, key, usb);
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::CloseDevice(const DeviceKey& key) {
  auto it = handles_.find(key);
  if (it == handles_.end()) return ZQ_NO_ERR;
  TraceKey("zqi::ZqHubDriver::CloseDevice", key, KeyRecord(key));
  if (auto* handle = std::get_if<HANDLE>(&it->second)) CloseHandle(*handle);
  handles_.erase(it);
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::TearDown() {
  for (const auto& [key, handle] : handles_) {
    if (auto* os = std::get_if<HANDLE>(&handle)) CloseHandle(*os);
    TraceKey("zqi::ZqHubDriver::TearDown", key, KeyRecord(key));
  }
  handles_.clear();
  if (g_filterDriver) g_filterDriver->Close();
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqHubDriver::TearDown");
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::__DescriptorHandle(const DeviceKey& key, HANDLE& handle) const {
  auto it = handles_.find(key);
  if (it == handles_.end()) return DEV_ERR_NO_DEVICE;
  const HANDLE* os = std::get_if<HANDLE>(&it->second);
  if (key.index() != 0 || !os) return DEV_ERR_NO_MATCH_DEVICE;
  handle = *os;
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::_GetConnectionInfo(const DeviceKey& key, uint8_t* descriptor) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ResultCode result = __DescriptorHandle(key, handle);
  if (IsFailure(result)) return result;
  const UsbDevInfo& usb = *KeyRecord(key);
  if (usb.instTarget == INST_TARGET_HID) return __HidControlRead(handle, 0x80, 6, 0x0100, 0, descriptor, 18);
  if (usb.instTarget != INST_TARGET_HUB) return ZQ_ERR_NOT_SUPPORT;

  alignas(8) uint8_t buffer[1024] = {};
  auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buffer);
  info->ConnectionIndex = usb.portNumber;
  DWORD returned = 0;
  if (!DeviceIoControl(handle, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer, sizeof(buffer), buffer,
                       sizeof(buffer), &returned, nullptr)) {
    DebugPrint(kLogError, "IOCTL_USB_GET_NODE_CONNECTION_INFORMATION ERROR! %#x\n", GetLastError());
    return DEV_ERR_HUB_RETRIEVE_INFO;
  }
  if (info->ConnectionStatus == NoDeviceConnected) {
    DebugPrint(kLogError, "ConnectionStatus = NoDeviceConnected!\n");
    return DEV_ERR_HUB_RETRIEVE_INFO;
  }
  std::memcpy(descriptor, &info->DeviceDescriptor, 18);
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::GetStringDescriptor(const DeviceKey& key, uint8_t index, uint8_t* buffer, uint16_t length) {
  static const char* const kName = "zqi::ZqHubDriver::GetStringDescriptor";
  HANDLE handle = INVALID_HANDLE_VALUE;
  ResultCode result = __DescriptorHandle(key, handle);
  if (IsFailure(result)) return result;
  const UsbDevInfo& usb = *KeyRecord(key);
  const uint16_t wValue = static_cast<uint16_t>(0x0300 | index);
  if (usb.instTarget == INST_TARGET_HID) return __HidControlRead(handle, 0x80, 6, wValue, 0, buffer, length);
  if (usb.instTarget != INST_TARGET_HUB) return ZQ_ERR_NOT_SUPPORT;

  alignas(8) uint8_t request[sizeof(USB_DESCRIPTOR_REQUEST) + kStringRequestData];
  auto* descriptorRequest = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(request);
  uint8_t* data = request + sizeof(USB_DESCRIPTOR_REQUEST);
  DWORD returned = 0;
  BOOL sent = FALSE;
  for (uint32_t attempt = 0;; ++attempt) {
    std::memset(request, 0, sizeof(request));
    descriptorRequest->ConnectionIndex = usb.portNumber;
    descriptorRequest->SetupPacket.bmRequest = 0x80;
    descriptorRequest->SetupPacket.bRequest = USB_REQUEST_GET_DESCRIPTOR;
    descriptorRequest->SetupPacket.wValue = wValue;
    descriptorRequest->SetupPacket.wIndex = 0;
    descriptorRequest->SetupPacket.wLength = kStringRequestData;
    returned = 0;
    sent = DeviceIoControl(handle, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, sizeof(request), request,
                           sizeof(request), &returned, nullptr);
    if (sent || attempt >= retryCount_) break;
    DebugPrint(kLogWarning | kLogConsole, "%s ln:%d failed(%#x)!, DescIdx:%#x Retry times:%d.\n", kName, __LINE__,
               GetLastError(), index, static_cast<int>(attempt + 1));
    Sleep(retryIntervalMs_);
  }
  Sleep(kStringSettleMs);
  if (!sent) {
    DebugPrint(kLogError, "%s, DescIdx:%#x Send IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION failed.\n", kName, index);
    return DEV_ERR_HUB_QUERY_INFO;
  }
  // Only what arrived counts; a reply cut short by the hub leaves zeros, not old bytes.
  size_t received = returned > sizeof(USB_DESCRIPTOR_REQUEST) ? returned - sizeof(USB_DESCRIPTOR_REQUEST) : 0;
  received = std::min<size_t>(received, kStringRequestData);
  if (received < 2 || data[1] != USB_STRING_DESCRIPTOR_TYPE) {
    DebugPrint(kLogError, "%s, DescIdx:%#x bDescriptorType != USB_STRING_DESCRIPTOR_TYPE.\n", kName, index);
    return DEV_ERR_HUB_QUERY_INFO;
  }
  DebugPrint(kLogTrace, "%s success, DescIdx:%#x, nBytesReturned:%u.\n", kName, index, returned);
  size_t copied = std::min<size_t>(received, length);
  std::memcpy(buffer, data, copied);
  std::memset(buffer + copied, 0, length - copied);
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::ControlTransfer(const DeviceKey& key, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                        uint16_t wIndex, void* data, uint16_t wLength) {
  static const char* const kName = "zqi::ZqHubDriver::ControlTransfer";
  auto it = handles_.find(key);
  if (it == handles_.end()) return DEV_ERR_NO_DEVICE;
  if (key.index() != 1) return DEV_ERR_NO_MATCH_DEVICE;
  if (wLength > 0 && !data) return ZQ_ERR_INVALID_PARAM;
  auto* bytes = static_cast<uint8_t*>(data);
  ResultCode result;
  if (!UsesHid(*std::get<1>(key))) {
    const uint32_t* index = std::get_if<uint32_t>(&it->second);
    if (!index) return DEV_ERR_NO_MATCH_DEVICE;
    result = _FilterTransfer(*index, bmRequestType, bRequest, wValue, wIndex, bytes, wLength);
  } else {
    const HANDLE* hid = std::get_if<HANDLE>(&it->second);
    if (!hid) return DEV_ERR_NO_MATCH_DEVICE;
    if (bmRequestType & 0x80) {
      result = __HidControlRead(*hid, bmRequestType, bRequest, wValue, wIndex, bytes, wLength);
    } else if (wLength <= packLimit_ && packWrite_) {
      result = __HidControlWrite_Pack(*hid, bmRequestType, bRequest, wValue, wIndex, bytes, wLength);
    } else {
      result = __HidControlWrite(*hid, bmRequestType, bRequest, wValue, wIndex, bytes, wLength);
    }
  }
  if (IsFailure(result)) LogFailure(kName, __LINE__, result);
  return result;
}

ResultCode ZqHubDriver::_FilterTransfer(uint32_t index, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                        uint16_t wIndex, uint8_t* data, uint16_t wLength) {
  FilterDeviceList* list = g_filterDriver ? g_filterDriver->list() : nullptr;
  if (!list || index >= list->devices.size()) return DEV_ERR_NO_MATCH_DEVICE;
  const DWORD size = DWORD{wLength} + sizeof(ZqUsbRequestHeader);
  std::vector<uint8_t> large;
  uint8_t* request = list->requestBuffer.data();
  if (size > list->requestBuffer.size()) {
    large.resize(size);
    request = large.data();
  }
  const ZqUsbRequestHeader header{list->serialNo, list->devices[index].handle, bmRequestType, bRequest, wValue, wIndex,
                                  wLength};
  std::memcpy(request, &header, sizeof(header));
  DebugPrint(kLogDetail,
             "----SerialNo:%u, ----handle:%u, type:%02hhX, request:%02hhX, value:%04hX, index:%04hX, length:%04hX\n",
             header.serialNo, header.handle, bmRequestType, bRequest, wValue, wIndex, wLength);
  uint8_t* payload = request + sizeof(header);
  const bool in = bmRequestType & 0x80;
  if (in) {
    // The buffer serves every request: an earlier request's data must never pass as a reply.
    std::memset(payload, 0, wLength);
  } else if (wLength) {
    std::memcpy(payload, data, wLength);
    DebugDump(kLogDetail, payload, wLength);
  }
  const uint32_t retries = VendorCommandRetries();
  DWORD returned = 0;
  for (uint32_t attempt = 0;; ++attempt) {
    returned = 0;
    if (DeviceIoControl(g_filterDriver->handle(), ZQ_IOCTL_USB_REQUEST, request, size, request, size, &returned,
                        nullptr))
      break;
    DWORD error = GetLastError();
    if (error != ERROR_GEN_FAILURE || attempt >= retries) {
      DebugPrint(kLogError, "Send ZQ_IOCTL_USB_REQUEST ERROR! %#x\n", error);
      return ISP_ERR_SEND_COMMAND;
    }
    Sleep(kFilterRetryWaitMs);
  }
  if (in && wLength) {
    size_t got = returned > sizeof(header) ? std::min<size_t>(returned - sizeof(header), wLength) : 0;
    if (got < wLength) DebugPrint(kLogWarning, "ZQ_IOCTL_USB_REQUEST short reply: %zu of %u bytes\n", got, wLength);
    std::memcpy(data, payload, got);
    std::memset(data + got, 0, wLength - got);
    DebugDump(kLogDetail, data, wLength);
  }
  return ZQ_NO_ERR;
}

void ZqHubDriver::__PutSetup(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                             uint16_t wLength) {
  std::fill(report_.begin(), report_.end(), 0);
  const uint8_t setup[8] = {bmRequestType,
                            bRequest,
                            static_cast<uint8_t>(wValue),
                            static_cast<uint8_t>(wValue >> 8),
                            static_cast<uint8_t>(wIndex),
                            static_cast<uint8_t>(wIndex >> 8),
                            static_cast<uint8_t>(wLength),
                            static_cast<uint8_t>(wLength >> 8)};
  std::memcpy(&report_[1], setup, sizeof(setup));
}

ResultCode ZqHubDriver::__HidControlWrite_Pack(HANDLE hid, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                               uint16_t wIndex, const uint8_t* data, uint16_t wLength) {
  __PutSetup(bmRequestType, bRequest, wValue, wIndex, wLength);
  if (wLength) std::memcpy(&report_[9], data, wLength);
  ResultCode result = _HidSetFeatureReport(hid);
  if (IsFailure(result)) LogFailure("zqi::ZqHubDriver::__HidControlWrite_Pack", __LINE__, result);
  return result;
}

ResultCode ZqHubDriver::__HidControlWrite(HANDLE hid, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                          uint16_t wIndex, const uint8_t* data, uint16_t wLength) {
  static const char* const kName = "zqi::ZqHubDriver::__HidControlWrite";
  __PutSetup(bmRequestType, bRequest, wValue, wIndex, wLength);
  ResultCode result = _HidSetFeatureReport(hid);
  if (IsFailure(result)) {
    // A hub that missed the setup would take the data reports for commands.
    DebugPrint(kLogError, "%s _HidSetFeatureReport failed.\n", kName);
    return ISP_ERR_SEND_COMMAND;
  }
  // Each data report overwrites only its own bytes: a short last report carries the tail of
  // the one before, as the hub expects.
  for (uint32_t offset = 0; offset < wLength; offset += kReportPayload) {
    uint32_t n = std::min<uint32_t>(kReportPayload, wLength - offset);
    std::memcpy(&report_[1], data + offset, n);
    result = _HidSetFeatureReport(hid);
    if (IsFailure(result)) {
      DebugPrint(kLogError, "%s _HidSetFeatureReport failed at buf offset %#x\n", kName, offset);
      _HidGetFeatureReport(hid);
      return result;
    }
  }
  return _HidGetFeatureReport(hid);
}

ResultCode ZqHubDriver::__HidControlRead(HANDLE hid, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                         uint16_t wIndex, uint8_t* data, uint16_t wLength) {
  static const char* const kName = "zqi::ZqHubDriver::__HidControlRead";
  __PutSetup(bmRequestType, bRequest, wValue, wIndex, wLength);
  ResultCode result = _HidSetFeatureReport(hid);
  if (IsFailure(result)) {
    LogFailure(kName, __LINE__, result);
    return result;
  }
  for (uint32_t offset = 0; offset < wLength; offset += kReportPayload) {
    result = _HidGetFeatureReport(hid);
    if (IsFailure(result)) {
      DebugPrint(kLogError, "%s _HidGetFeatureReport failed at buf offset %#x\n", kName, offset);
      return result;
    }
    std::memcpy(data + offset, &report_[1], std::min<uint32_t>(kReportPayload, wLength - offset));
  }
  return ZQ_NO_ERR;
}

ResultCode ZqHubDriver::_HidSetFeatureReport(HANDLE hid) { return __HidFeatureReport(hid, true); }

ResultCode ZqHubDriver::_HidGetFeatureReport(HANDLE hid) { return __HidFeatureReport(hid, false); }

ResultCode ZqHubDriver::__HidFeatureReport(HANDLE hid, bool set) {
  const char* call = set ? "HidD_SetFeature" : "HidD_GetFeature";
  DebugPrint(kLogDetail, "%p:%s\n", static_cast<void*>(this),
             set ? "zqi::ZqHubDriver::_HidSetFeatureReport" : "zqi::ZqHubDriver::_HidGetFeatureReport");
  if (set) DebugDump(kLogDetail, &report_[1], kReportPayload);
  report_[0] = 0;
  const uint32_t retries = VendorCommandRetries();
  for (uint32_t attempt = 0;; ++attempt) {
    BOOLEAN done =
        set ? HidD_SetFeature(hid, report_.data(), reportSize_) : HidD_GetFeature(hid, report_.data(), reportSize_);
    if (done) break;
    DWORD error = GetLastError();
    if ((error != ERROR_SEM_TIMEOUT && error != ERROR_GEN_FAILURE) || attempt >= retries) {
      DebugPrint(kLogError, "%s error %#x\n", call, error);
      return ISP_ERR_SEND_COMMAND;
    }
    DebugPrint(kLogWarning, "retry %s...\n", call);
  }
  if (!set) DebugDump(kLogDetail, &report_[1], kReportPayload);
  return ZQ_NO_ERR;
}

}  // namespace zqi

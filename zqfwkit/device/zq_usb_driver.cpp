#include "device/zq_usb_driver.h"

#include <windows.h>

#include <setupapi.h>
#include <winusb.h>

#include <algorithm>
#include <cstring>

#include "device/usb_dev_info.h"
#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/setting_bounds.h"

namespace zqi {

namespace {

constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr UCHAR kStringDescriptorType = 3;

void TraceKey(const char* function, const DeviceKey& key) {
  const UsbDevInfo* usb = KeyRecord(key);
  DebugPrint(kLogTrace, "%s:%zu:%016llx\n", function, key.index(),
             static_cast<unsigned long long>(usb ? usb->portLocation : 0));
}

void Release(const ZqUsbDriver::Handles& handles) {
  WinUsb_Free(handles.winusb);
  CloseHandle(handles.file);
}

}  // namespace

ZqUsbDriver& ZqUsbDriver::GetInstance() {
  static ZqUsbDriver instance;
  return instance;
}

ZqUsbDriver::ZqUsbDriver() {
  const HubIniSetting& settings = HubIniSetting::GetInstance();
  retryCount_ = SettingRetries("MpOption", "MaxRetryTimes", settings.MpOption.MaxRetryTimes);
  retryIntervalMs_ = SettingWaitMs("MpOption", "RetryTimeInterval", settings.MpOption.RetryTimeInterval);
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqUsbDriver::ZqUsbDriver");
}

ZqUsbDriver::~ZqUsbDriver() {
  TearDown();
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqUsbDriver::~ZqUsbDriver");
}

ResultCode ZqUsbDriver::SetUp() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqUsbDriver::SetUp");
  return ZQ_NO_ERR;
}

ResultCode ZqUsbDriver::QueryDevice(std::vector<std::shared_ptr<UsbDevInfo>>& devices) {
  static const char* const kName = "zqi::ZqUsbDriver::QueryDevice";
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), kName);
  devices.clear();
  bool listed = ForEachDeviceInterface(
      kUsbDeviceInterface, kName,
      [&](uint32_t, const std::string& path, const std::string& id, const _SP_DEVINFO_DATA* device) {
        auto record = std::make_shared<UsbDevInfo>();
        FillListedRecord(*record, path, id, INST_TARGET_BILLBOARD, device);
        devices.push_back(std::move(record));
      });
  if (!listed) return DEV_ERR_NO_DEVICE;
  DebugPrint(kLogInfo, "%s found %zu possible dev(s)\n", kName, devices.size());
  return devices.empty() ? DEV_ERR_NO_DEVICE : ZQ_NO_ERR;
}

ResultCode ZqUsbDriver::OpenDevice(const DeviceKey& key) {
  const UsbDevInfo* usb = KeyRecord(key);
  if (!usb) return DEV_ERR_NO_DEVICE;
  if (handles_.count(key)) return ZQ_NO_ERR;
  Handles handles;
  handles.file = CreateFileA(usb->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handles.file == INVALID_HANDLE_VALUE) {
    DebugPrint(kLogTrace, "CreateFileA device ERROR! %#x\n", GetLastError());
    return DEV_ERR_OPEN_DEVICE;
  }
  if (!WinUsb_Initialize(handles.file, &handles.winusb)) {
    DebugPrint(kLogTrace, "WinUsb_Initialize device ERROR! %#x\n", GetLastError());
    CloseHandle(handles.file);
    return DEV_ERR_OPEN_DEVICE;
  }
  handles_.emplace(key, handles);
  TraceKey("zqi::ZqUsbDriver::OpenDevice", key);
  return ZQ_NO_ERR;
}

ResultCode ZqUsbDriver::CloseDevice(const DeviceKey& key) {
  static const char* const kName = "zqi::ZqUsbDriver::CloseDevice";
  if (!KeyRecord(key)) {
    DebugPrint(kLogWarning, "%s:DEV_ERR_NO_DEVICE!\n", kName);
    return ZQ_NO_ERR;
  }
  auto it = handles_.find(key);
  if (it == handles_.end()) return ZQ_NO_ERR;
  TraceKey(kName, key);
  Release(it->second);
  handles_.erase(it);
  return ZQ_NO_ERR;
}

ResultCode ZqUsbDriver::TearDown() {
  for (const auto& [key, handles] : handles_) {
    Release(handles);
    TraceKey("zqi::ZqUsbDriver::TearDown", key);
  }
  handles_.clear();
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::ZqUsbDriver::TearDown");
  return ZQ_NO_ERR;
}

WINUSB_INTERFACE_HANDLE ZqUsbDriver::WinUsbHandle(const DeviceKey& key) const {
  auto it = handles_.find(key);
  return it == handles_.end() ? nullptr : it->second.winusb;
}

ResultCode ZqUsbDriver::GetStringDescriptor(const DeviceKey& key, uint8_t index, uint8_t* buffer, uint16_t length) {
  WINUSB_INTERFACE_HANDLE winusb = WinUsbHandle(key);
  if (!winusb) return DEV_ERR_NO_DEVICE;
  // Whatever the device does not send reads as zero, never as an older string.
  std::memset(buffer, 0, length);
  ULONG transferred = 0;
  if (!WinUsb_GetDescriptor(winusb, kStringDescriptorType, index, 0, buffer, length, &transferred)) {
    DebugPrint(kLogError, "WinUsb_GetDescriptor string(%#hhx) ERROR! %#x\n", index, GetLastError());
    return DEV_ERR_QUERY_INFO;
  }
  if (transferred == 0) {
    DebugPrint(kLogWarning, "WinUsb_GetDescriptor string(%#hhx) not support!\n", index);
  }
  return ZQ_NO_ERR;
}

ResultCode ZqUsbDriver::ControlTransfer(const DeviceKey& key, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                        uint16_t wIndex, void* data, uint16_t wLength) {
  WINUSB_INTERFACE_HANDLE winusb = WinUsbHandle(key);
  if (!winusb) return DEV_ERR_NO_DEVICE;
  if (wLength > 0 && !data) return ZQ_ERR_INVALID_PARAM;
  if ((bmRequestType & 0x80) && wLength) std::memset(data, 0, wLength);
  WINUSB_SETUP_PACKET setup{};
  setup.RequestType = bmRequestType;
  setup.Request = bRequest;
  setup.Value = wValue;
  setup.Index = wIndex;
  setup.Length = wLength;
  ULONG transferred = 0;
  if (!WinUsb_ControlTransfer(winusb, setup, static_cast<PUCHAR>(data), wLength, &transferred, nullptr)) {
    DebugPrint(kLogError, "WinUsb_ControlTransfer ERROR! %#x\n", GetLastError());
    return ISP_ERR_SEND_COMMAND;
  }
  return ZQ_NO_ERR;
}

}  // namespace zqi

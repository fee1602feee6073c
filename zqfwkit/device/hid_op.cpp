#include "device/hid_op.h"

#include <cfgmgr32.h>

#include <cstring>
#include <vector>

#include "device/hid_sdk.h"
#include "device/usb_dev_info.h"
#include "foundation/debug_print.h"

namespace zqi {

namespace {

constexpr USHORT kMinFeatureReport = 16;
constexpr char kHidToken[] = "ZQI HID";

// The probe's reply is a string descriptor after the report id; the hub's says "ZQI HID".
bool IsHubToken(const std::vector<uint8_t>& report) {
  const size_t length = report[1];
  if (length < 4 || length > report.size() - 1) return false;
  const size_t bytes = length - 2;
  if (bytes > 2 * (sizeof(kHidToken) - 1)) return false;
  for (size_t i = 0; i < bytes; ++i) {
    const uint8_t expected = (i % 2 == 0) ? static_cast<uint8_t>(kHidToken[i / 2]) : 0;
    if (report[3 + i] != expected) return false;
  }
  return true;
}

std::string NarrowReply(const std::vector<uint8_t>& report) {
  std::string text;
  const size_t length = std::min<size_t>(report[1], report.size() - 1);
  for (size_t i = 3; i < 1 + length; i += 2) text.push_back(static_cast<char>(report[i]));
  return text;
}

}  // namespace

ResultCode HidOp::__QueryHidInst(const GUID& hidClass, HDEVINFO set, DWORD index, const std::string& hubInstanceId,
                                 HANDLE& handle, std::string& path) {
  SP_DEVICE_INTERFACE_DATA interfaceData = {};
  interfaceData.cbSize = sizeof(interfaceData);
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &interfaceData)) {
    return GetLastError() == ERROR_NO_MORE_ITEMS ? DEV_ERR_NO_DEVICE : DEV_ERR_NO_MATCH_DEVICE;
  }
  DWORD required = 0;
  if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &required, nullptr) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    DebugPrint(0x80000000, "%s SetupDiGetDeviceInterfaceDetailA failed(%#x)\n", "zqi::HidOp::__QueryHidInst",
               GetLastError());
    return DEV_ERR_OPEN_DEVICE;
  }
  std::vector<uint8_t> buffer(std::max<size_t>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) + 1);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA deviceData = {};
  deviceData.cbSize = sizeof(deviceData);
  if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, static_cast<DWORD>(buffer.size() - 1), nullptr,
                                        &deviceData)) {
    DebugPrint(0x80000000, "%s SetupDiGetDeviceInterfaceDetailA failed(%#x)\n", "zqi::HidOp::__QueryHidInst",
               GetLastError());
    return DEV_ERR_OPEN_DEVICE;
  }
  DEVINST parent = 0;
  DEVINST grandparent = 0;
  char id[MAX_PATH] = {};
  if (CM_Get_Parent(&parent, deviceData.DevInst, 0) != CR_SUCCESS ||
      CM_Get_Parent(&grandparent, parent, 0) != CR_SUCCESS ||
      CM_Get_Device_IDA(grandparent, id, sizeof(id) - 1, 0) != CR_SUCCESS || hubInstanceId != id) {
    return DEV_ERR_NO_MATCH_DEVICE;
  }
  HANDLE opened = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    DebugPrint(0x80000000, "%s CreateFileA failed(%#x)\n", "zqi::HidOp::__QueryHidInst", GetLastError());
    return DEV_ERR_OPEN_DEVICE;
  }
  handle = opened;
  path = detail->DevicePath;
  return ZQ_NO_ERR;
}

ResultCode HidOp::QueryDevice(const std::shared_ptr<UsbDevInfo>& hub) {
  if (!hub || hub->BcdUsb() >= 0x300) return ZQ_ERR_INVALID_PARAM;
  GUID hidClass;
  HidD_GetHidGuid(&hidClass);
  HDEVINFO set = SetupDiGetClassDevsA(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    DebugPrint(0x80000000, "%s SetupDiGetClassDevsA failed(%#x)\n", "zqi::HidOp::QueryDevice", GetLastError());
    return SD_ERR_GET_CLASS_DEV;
  }
  ResultCode result = DEV_ERR_NO_DEVICE;
  for (DWORD index = 0; index <= 0xFFFF; ++index) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
    const ResultCode opened = __QueryHidInst(hidClass, set, index, hub->instanceId, handle, path);
    if (opened == DEV_ERR_NO_DEVICE) break;
    if (opened != ZQ_NO_ERR) {
      result = opened;
      continue;
    }
    result = DEV_ERR_NO_MATCH_DEVICE;
    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof(attributes);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    HIDP_CAPS caps = {};
    if (HidD_GetAttributes(handle, &attributes) && HidD_GetPreparsedData(handle, &preparsed) &&
        HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS && caps.FeatureReportByteLength >= kMinFeatureReport) {
      // GET_DESCRIPTOR of string 0x80, 64 bytes, behind report id 0.
      std::vector<uint8_t> report(caps.FeatureReportByteLength, 0);
      const uint8_t setup[8] = {0x80, 6, 0x80, 0x03, 0, 0, 64, 0};
      std::memcpy(report.data() + 1, setup, sizeof(setup));
      const ULONG size = static_cast<ULONG>(report.size());
      if (HidD_SetFeature(handle, report.data(), size)) {
        if (!HidD_GetFeature(handle, report.data(), size)) {
          DebugPrint(0x80000000, "Verify HidD_GetFeature error %#x\n", GetLastError());
        } else if (!IsHubToken(report)) {
          DebugPrint(0x80000000, "Verify `ZQI HID` error %s\n", NarrowReply(report).c_str());
        } else {
          auto info = std::make_shared<HidInfo>();
          info->path = path;
          info->inputReportLength = caps.InputReportByteLength;
          info->outputReportLength = caps.OutputReportByteLength;
          info->featureReportLength = caps.FeatureReportByteLength;
          hub->hidInfo = std::move(info);
          result = ZQ_NO_ERR;
        }
      }
    }
    if (preparsed != nullptr) HidD_FreePreparsedData(preparsed);
    CloseHandle(handle);
    if (result == ZQ_NO_ERR) break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

}  // namespace zqi

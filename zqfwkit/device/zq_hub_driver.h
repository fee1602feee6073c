// Transport to hubs built on ZQ hub chips: enumeration of hub interfaces, descriptors read
// through the parent hub, and control transfers through the hub filter driver or as HID
// feature reports. Callers pass records, never handles.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <variant>
#include <vector>

#include "foundation/error_codes.h"

struct _SP_DEVINFO_DATA;

namespace zqi {

class UsbDevInfo;
class ZqHubInfo;
class IspDeviceInfo;

// The record a device was opened for: an enumerated record (alternative 0) or a device record
// (alternative 1). Ordered by alternative, then by the address of the record; holds it alive.
using DeviceKey = std::variant<std::shared_ptr<UsbDevInfo>, std::shared_ptr<IspDeviceInfo>>;

// What the hub transport keeps for an open key: an index into the filter driver's device list
// (alternative 0) or an operating-system handle (alternative 1).
using DeviceHandle = std::variant<uint32_t, HANDLE>;

// The enumerated record behind a key (a device record's usb record); null for an empty key.
UsbDevInfo* KeyRecord(const DeviceKey& key);

// Narrows a string descriptor (bLength, type 3, UTF-16 from byte 2) that arrived with
// `received` bytes: the low byte of each unit, never past what arrived or past bLength, into
// `out` of `outSize` bytes, always terminated. Returns the number of characters written.
size_t NarrowStringDescriptor(const uint8_t* descriptor, size_t received, char* out, size_t outSize);

// Walks the present device interfaces of one interface class: list index, interface path,
// instance id and device node of each. Failing steps are logged in the name of `caller` and
// skipped. False when the class cannot be listed.
using InterfaceVisitor = std::function<void(uint32_t index, const std::string& path, const std::string& instanceId,
                                            const _SP_DEVINFO_DATA* device)>;
bool ForEachDeviceInterface(const GUID& interfaceClass, const char* caller, const InterfaceVisitor& visit);

// Fills a record from what the walk handed over: path, instance id, the target it is listed
// as and its port location.
void FillListedRecord(UsbDevInfo& record, const std::string& path, const std::string& instanceId, uint32_t instTarget,
                      const _SP_DEVINFO_DATA* device);

class ZqHubDriver {
 public:
  static ZqHubDriver& GetInstance();

  ResultCode SetUp();
  ResultCode QueryHidDevice();
  // Lists the hub interfaces, without root hubs and hubs of other makers.
  ResultCode QueryDevice(std::vector<std::shared_ptr<ZqHubInfo>>& hubs);
  ResultCode OpenDevice(const DeviceKey& key);
  ResultCode CloseDevice(const DeviceKey& key);
  ResultCode TearDown();

  // Device descriptor (18 bytes) of an opened enumerated record.
  ResultCode _GetConnectionInfo(const DeviceKey& key, uint8_t* descriptor);
  // String descriptor `index` of an opened enumerated record, as the hub sent it; the rest of
  // the `length` bytes of `buffer` are zero.
  ResultCode GetStringDescriptor(const DeviceKey& key, uint8_t index, uint8_t* buffer, uint16_t length);
  // One control transfer to an opened device record: data is sent when bit 7 of bmRequestType
  // is clear and filled when it is set.
  ResultCode ControlTransfer(const DeviceKey& key, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                             uint16_t wIndex, void* data, uint16_t wLength);

  ~ZqHubDriver();
  ZqHubDriver(const ZqHubDriver&) = delete;
  ZqHubDriver& operator=(const ZqHubDriver&) = delete;

 private:
  ZqHubDriver();

  ResultCode _OpenHid(const UsbDevInfo& usb, DeviceHandle& handle);
  ResultCode _OpenFilter(const UsbDevInfo& usb, DeviceHandle& handle);
  ResultCode _FilterTransfer(uint32_t index, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                             uint8_t* data, uint16_t wLength);
  ResultCode _HidSetFeatureReport(HANDLE hid);
  ResultCode _HidGetFeatureReport(HANDLE hid);
  ResultCode __HidFeatureReport(HANDLE hid, bool set);
  void __PutSetup(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength);
  ResultCode __HidControlWrite(HANDLE hid, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                               const uint8_t* data, uint16_t wLength);
  ResultCode __HidControlWrite_Pack(HANDLE hid, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                    uint16_t wIndex, const uint8_t* data, uint16_t wLength);
  ResultCode __HidControlRead(HANDLE hid, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                              uint8_t* data, uint16_t wLength);
  // The parent-hub or HID handle of an opened enumerated record, checked as the descriptor
  // reads need it.
  ResultCode __DescriptorHandle(const DeviceKey& key, HANDLE& handle) const;

  // The map's nodes come from a pool of the transport's own: every discovery opens and tears
  // down a few per hub, which would otherwise be heap blocks scattered over the whole heap.
  std::pmr::unsynchronized_pool_resource handleNodes_;
  std::pmr::map<DeviceKey, DeviceHandle> handles_{&handleNodes_};
  uint32_t retryCount_ = 0;
  uint32_t retryIntervalMs_ = 0;
  std::vector<uint8_t> report_;
  uint16_t reportSize_ = 65;
  uint16_t packLimit_ = 56;
  bool packWrite_ = true;
};

}  // namespace zqi

#include "engine/hub_records.h"

#include <cstring>

#include "device/isp_device_info.h"

namespace zqi {

void FillHubRecord(IspDeviceInfo& device, UsbHubRecord& record) {
  UsbDevInfo& usb = *device.usb;
  std::memcpy(record.deviceDescriptor, usb.deviceDescriptor, sizeof(record.deviceDescriptor));
  // The host reads these as C strings, whatever the device sent.
  usb.manufacturer[sizeof(usb.manufacturer) - 1] = 0;
  usb.product[sizeof(usb.product) - 1] = 0;
  usb.serialNumber[sizeof(usb.serialNumber) - 1] = 0;
  record.manufacturer = usb.manufacturer;
  record.product = usb.product;
  record.serialNumber = usb.serialNumber;
  record.portPath = usb.portLocation;
  record.handle = &device;
}

ResultCode CountFwItems(const IspDeviceInfo& device, uint32_t kind, uint64_t& count) {
  std::vector<FwItem> items;
  ResultCode code = device.GetFwList(static_cast<int32_t>(kind), items);
  if (IsFailure(code)) return code;
  count = items.size();
  return ZQ_NO_ERR;
}

ResultCode ListFwVersions(const IspDeviceInfo& device, uint32_t kind, std::vector<uint32_t>& versions) {
  std::vector<FwItem> items;
  ResultCode code = device.GetFwList(static_cast<int32_t>(kind), items);
  if (IsFailure(code)) return code;
  versions.clear();
  for (const FwItem& item : items) versions.push_back(item.version);
  return ZQ_NO_ERR;
}

int64_t FindDeviceFor(const std::vector<std::shared_ptr<IspDeviceInfo>>& devices, size_t position,
                      const IspDeviceInfo& named) {
  auto same = [&](const std::shared_ptr<IspDeviceInfo>& d) {
    return d.get() == &named || (d && d->IsSameDevice(named));
  };
  if (position < devices.size() && same(devices[position])) return static_cast<int64_t>(position);
  for (size_t i = 0; i < devices.size(); ++i)
    if (same(devices[i])) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace zqi

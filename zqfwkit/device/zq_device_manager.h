// The process-wide device manager: turns the USB bus into a sorted list of updatable devices,
// and opens and releases the one device that an update talks to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_filter.h"
#include "foundation/callback.h"
#include "foundation/error_codes.h"

namespace zqi {

class IspDeviceInfo;
class UsbDevInfo;
class ZqHubInfo;
class ZqPdInfo;
class ZqHubDriver;
class ZqUsbDriver;
class TargetDeviceChecker;

using DeviceList = std::vector<std::shared_ptr<IspDeviceInfo>>;

class ZqDeviceManager {
 public:
  // The first fetch of the process also sets up logging.
  static ZqDeviceManager& GetInstance();

  virtual ~ZqDeviceManager();
  ZqDeviceManager(const ZqDeviceManager&) = delete;
  ZqDeviceManager& operator=(const ZqDeviceManager&) = delete;

  // The devices the filter asks for, sorted by port location; DEV_ERR_NO_DEVICE when none is left.
  ResultCode AcquireDevice(const DeviceFilter& filter, DeviceList& devices);

  // Opens the device in its transport and, on a code-sign hub, proves it genuine; the device
  // is then remembered as the open one.
  ResultCode PreProcessIsp(const std::shared_ptr<IspDeviceInfo>& device);
  ResultCode PostProcessIsp(const std::shared_ptr<IspDeviceInfo>& device);
  // Forgets the open device and closes every handle of both transports.
  ResultCode ReleaseDevice();

  // Where controllers' progress and messages reach the host.
  CallbackDebug& callback() { return callback_; }
  const std::shared_ptr<IspDeviceInfo>& openDevice() const { return openDevice_; }

  // Short chip name of discovery's logs.
  static const char* ShortChipName(uint32_t chipId);

 private:
  ZqDeviceManager(ZqHubDriver& hubDriver, ZqUsbDriver& usbDriver, TargetDeviceChecker& checker);

  ResultCode _AcquireHubDevice(const DeviceFilter& filter, DeviceList& devices);
  ResultCode _QueryZqHubInfo(const DeviceFilter& filter, std::vector<std::shared_ptr<ZqHubInfo>>& hubs);
  ResultCode _GetHubStrings(const std::shared_ptr<ZqHubInfo>& hub);
  void _DumpHubStrings(const uint8_t* basic, const uint8_t* dynamic, const uint8_t* vendor) const;
  ResultCode _AcquireBillboardDevice(const DeviceFilter& filter, DeviceList& devices);
  ResultCode _QueryZqBillboardInfo(const DeviceFilter& filter, std::vector<std::shared_ptr<ZqPdInfo>>& pds);
  ResultCode _GetDeviceDescriptor(const std::shared_ptr<UsbDevInfo>& record);
  ResultCode _GetBillboardStrings(const std::shared_ptr<UsbDevInfo>& record, ZqPdInfo* pd);
  void _SortDevices(DeviceList& devices, size_t first, size_t last) const;

  ZqHubDriver* hubDriver_;
  ZqUsbDriver* usbDriver_;
  TargetDeviceChecker* checker_;
  CallbackDebug callback_;
  std::shared_ptr<IspDeviceInfo> openDevice_;
};

}  // namespace zqi

// The SDK object behind the exported functions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_filter.h"
#include "engine/callback.h"
#include "engine/update_request.h"
#include "foundation/error_codes.h"

namespace zqi {

class DeviceAgent;
class HubVendorCommand;
class IspDeviceInfo;

// The discovery filter the settings ask for: [DevOption] InstTarget and FwTarget, and the speed
// selector from [ZQHub] WQWIsp.
DeviceFilter MakeDiscoveryFilter(uint32_t flags);

class LibBase {
 public:
  LibBase();
  virtual ~LibBase();

  DeviceAgent* agent = nullptr;
  HubVendorCommand* vendorCommand = nullptr;
  CallbackDebug debug;
  std::vector<std::shared_ptr<IspDeviceInfo>> devices;
  bool acquired = false;

  void ReleaseDevices();
};

class HubUpdateLib {
 public:
  HubUpdateLib();
  virtual ~HubUpdateLib();
  HubUpdateLib(const HubUpdateLib&) = delete;
  HubUpdateLib& operator=(const HubUpdateLib&) = delete;

  ResultCode ManualUpdateFW(const UpdateRequest& request);
  ResultCode ResetDevice(const UpdateRequest& request);
  ResultCode SendUsbSetupPacket(int32_t hubIndex, UsbControlRequest& request);
  ResultCode CloseDevice(int32_t hubIndex);
  ResultCode InstallDeviceFilterHubDriver(bool install);
  ResultCode _CheckDeviceIndex(int32_t hubIndex);

  // Discovery into the device list; the acquisition's own code is not looked at.
  void Acquire(const DeviceFilter& filter);
  // Clears every process-wide object's copy of the progress record.
  void DetachCallback();

  LibBase* base() { return base_; }
  CallbackInfo* callbackInfo() { return callbackInfo_; }
  CallbackInfo* EnsureCallbackInfo();

 private:
  ResultCode CheckHubIndex(int32_t hubIndex, const char* function, int line);

  LibBase* base_ = nullptr;
  CallbackInfo* callbackInfo_ = nullptr;
  bool upgradeOnly_ = false;
};

}  // namespace zqi

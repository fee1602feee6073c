// The SDK object behind the exported functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "foundation/callback.h"
#include "engine/update_request.h"
#include "foundation/error_codes.h"

namespace zqi {

class DeviceAgent;
class HubVendorCommand;
class HubIniSetting;
class IspDeviceInfo;
class ZqDeviceManager;
struct FwImage;

// The discovery filter the settings ask for: [DevOption] InstTarget and FwTarget, and the speed
// selector from [ZQHub] WQWIsp.
DeviceFilter MakeDiscoveryFilter(uint32_t flags);

// Alters a hub image for its device before it is written: the serial number when the request
// carries one, then the container id, tool and date strings and the checksum. `serialStep` is set
// when a failure belongs to the serial-number step. The hub room provides it
// (BuiltInHubImageStamper); without one, hub images are written as loaded.
struct HubImageStamper {
  std::function<ResultCode(const std::shared_ptr<IspDeviceInfo>&, const std::shared_ptr<FwImage>&,
                           const std::string& serialNumber, bool& serialStep)>
      alterFwContent;
};
HubImageStamper BuiltInHubImageStamper();

class LibBase {
 public:
  LibBase();
  virtual ~LibBase();
  LibBase(const LibBase&) = delete;
  LibBase& operator=(const LibBase&) = delete;

  // Drops the acquired devices and closes every transport handle.
  void ReleaseDevices();

  DeviceAgent* agent = nullptr;
  ZqDeviceManager* deviceManager = nullptr;
  HubIniSetting* settings = nullptr;
  HubVendorCommand* vendorCommand = nullptr;
  CallbackDebug debug;
  std::vector<std::shared_ptr<IspDeviceInfo>> devices;
  bool acquired = false;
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

// Everything that touches one device around the controllers: discovery with version reads,
// the update run with its retries, resets and validation.
#pragma once

#include <memory>
#include <vector>

#include "device/device_filter.h"
#include "engine/callback.h"
#include "engine/update_package.h"
#include "foundation/error_codes.h"

namespace zqi {

class IspDeviceInfo;
struct FwItem;

class DeviceAgent {
 public:
  DeviceAgent();
  virtual ~DeviceAgent();

  ResultCode AcquireDevice(const DeviceFilter& filter, std::vector<std::shared_ptr<IspDeviceInfo>>& devices);
  // Hands the progress record to the agent and everything that reports below it; null detaches.
  void SetCallback(const CallbackInfo* info);
  ResultCode UpdateFw(std::shared_ptr<IspDeviceInfo>& device, std::shared_ptr<UpdatePackage> package);
  ResultCode ResetDevice(std::shared_ptr<IspDeviceInfo> device, const FwItem& key);

 private:
  const CallbackInfo* callback_ = nullptr;
  CallbackDebug debug_;
};

}  // namespace zqi

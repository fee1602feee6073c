#include "engine/device_agent.h"

namespace zqi {

DeviceAgent::DeviceAgent() = default;
DeviceAgent::~DeviceAgent() = default;

// Discovery and the update run arrive with the device manager and the controllers.
ResultCode DeviceAgent::AcquireDevice(const DeviceFilter&, std::vector<std::shared_ptr<IspDeviceInfo>>& devices) {
  devices.clear();
  return ZQ_ERR_NOT_SUPPORT;
}

void DeviceAgent::SetCallback(const CallbackInfo* info) {
  callback_ = info;
  debug_.SetCallbackRecord(info);
}

ResultCode DeviceAgent::UpdateFw(std::shared_ptr<IspDeviceInfo>&, std::shared_ptr<UpdatePackage>) {
  return ZQ_ERR_NOT_SUPPORT;
}

ResultCode DeviceAgent::ResetDevice(std::shared_ptr<IspDeviceInfo>, const FwItem&) { return ZQ_ERR_NOT_SUPPORT; }

}  // namespace zqi

#include "device/hub_vendor_command.h"

namespace zqi {

HubVendorCommand::HubVendorCommand() = default;
HubVendorCommand::~HubVendorCommand() = default;

ResultCode HubVendorCommand::SetDevice(std::shared_ptr<IspDeviceInfo> device) {
  device_ = std::move(device);
  return ZQ_NO_ERR;
}

// Requests travel once the hub transport lands.
ResultCode HubVendorCommand::SendVendorRequest(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint32_t) {
  return ZQ_ERR_NOT_SUPPORT;
}

}  // namespace zqi

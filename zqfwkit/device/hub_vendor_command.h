// The hub's vendor-request set, bound to one target device.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/error_codes.h"

namespace zqi {

class IspDeviceInfo;

class HubVendorCommand {
 public:
  HubVendorCommand();
  virtual ~HubVendorCommand();

  ResultCode SetDevice(std::shared_ptr<IspDeviceInfo> device);
  ResultCode SendVendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                               uint8_t* data, uint32_t wLength);

 private:
  std::shared_ptr<IspDeviceInfo> device_;
};

}  // namespace zqi

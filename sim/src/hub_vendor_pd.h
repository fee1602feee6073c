// The hub chip's side of its request 0xA8 to the ZQ8373 PDs on its I2C bus, called by its
// dispatcher (sim/zq8373_pd.h).
#pragma once

#include "sim/hub_vendor.h"

namespace sim {

constexpr uint8_t kPdBridgeRequest = 0xA8;
constexpr uint8_t kPdBridgeCodes[] = {kPdBridgeRequest};

usb::Reply AnswerPdBridge(HubVendor& hub, const usb::Request& request);

}  // namespace sim

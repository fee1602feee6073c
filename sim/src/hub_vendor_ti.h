// The hub chip's bridge to a TI PD behind it (request 0xAD), called by its dispatcher.
#pragma once

#include "sim/hub_vendor.h"

namespace sim {

constexpr uint8_t kTiPdBridge = 0xAD;

usb::Reply AnswerTiPdBridge(HubVendor& hub, const usb::Request& request);

}  // namespace sim

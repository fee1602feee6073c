// The hub chip's side of its Nuvoton relay (sim/nuvoton_mcu.h), called by its dispatcher.
#pragma once

#include "sim/hub_vendor.h"

namespace sim {

// Whether a request of 0xB4, 0xB5 or 0xB6 is the relay's form (OUT 0xB4, IN 0xB5, OUT 0xB6)
// rather than the PD bridge's opposite one.
bool IsNuvotonRelayForm(const usb::Setup& setup);
usb::Reply AnswerNuvotonRelay(HubVendor& hub, const usb::Request& request);

}  // namespace sim

// What the hub's register relay 0xC6 needs to know of the hub for the remote-control MCU.
#pragma once

#include "sim/usb_zq.h"

namespace sim {

// Whether the hub moves register blocks above 4 bytes in one relay request: bit 7 of vendor
// string byte 18 (a digit there reads as its value, any other byte as it stands).
bool MovesRegisterBursts(const usb::HubStrings& strings);

}  // namespace sim

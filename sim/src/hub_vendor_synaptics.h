// What the hub's register relay 0xC6 needs to know of the hub for the remote-control MCU.
#pragma once

#include "sim/usb_zq.h"

namespace sim {

// Whether the hub refuses register blocks above 4 bytes in one relay request: it lists the
// remote-control MCU (bit 0 of vendor string byte 18) but not bursts (bit 7). A digit or letter
// there reads as its value 0-35, any other byte as it stands. Hubs that do not list the MCU keep
// moving whatever they are given (the register MCU's docks rely on it).
bool RefusesRegisterBursts(const usb::HubStrings& strings);

}  // namespace sim

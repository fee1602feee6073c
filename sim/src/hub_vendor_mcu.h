// The hub chip's side of its MCU packet pair, called by its dispatcher: 0xC4 (OUT) writes the
// request's data to the I2C address in wValue's low byte, 0xC3 (IN) reads wLength bytes from it.
#pragma once

#include "sim/hub_vendor.h"

namespace sim {

constexpr uint8_t kMcuPacketWrite = 0xC4, kMcuPacketRead = 0xC3;
constexpr uint8_t kMcuPacketCodes[] = {kMcuPacketWrite, kMcuPacketRead};

usb::Reply AnswerMcuPacket(HubVendor& hub, const usb::Request& request);

}  // namespace sim

// The hub's path to a scaler that takes its commands from the hub itself rather than over DDC/CI.
// The hub chip's requests leave this path open; the model defines it so:
// - OUT 0x40/0x78 (wValue 1 enter, 2 leave ISP mode) reaches the scaler as an ISP-mode request.
// - OUT 0x40/0x79 reaches the scaler as a command (wValue, wIndex and data as they came), except
//   wValue 0x0110, a raw bus write: its first data byte is the I2C address, the rest is written
//   to that address on the hub's I2C bus (a NACK stalls the request).
// - IN 0xC0/0x80 reaches the scaler as a request for the answer to its last command, except
//   wValue 0x0F, which reads wLength bytes (one, as hosts ask) from the address of the last
//   raw write (none yet: stall).
// - A hub with no scaler connected stalls 0x78, 0x79 commands and 0x80 answers; requests of the
//   wrong direction stall.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "sim/usb.h"

namespace sim {

class HubVendor;

// The scaler end of the path.
class SIM_API HubScalerPort {
 public:
  virtual ~HubScalerPort();
  // False stalls the request.
  virtual bool IspMode(const usb::Setup& setup) = 0;
  virtual bool Command(const usb::Setup& setup, std::span<const uint8_t> data) = 0;
  // The answer's bytes (the bus cuts them to wLength); empty stalls the request.
  virtual std::optional<usb::Bytes> Answer(const usb::Setup& setup) = 0;
};

// Connects the scaler to the hub's path (replacing one connected before).
SIM_API void ConnectScalerPort(HubVendor& hub, std::shared_ptr<HubScalerPort> port);
// The same for a machine that is being built (a description's loader).
SIM_API void ConnectScalerPort(Machine& machine, HubVendor& hub, std::shared_ptr<HubScalerPort> port);
// The address of the hub's last raw bus write, if any.
SIM_API std::optional<uint8_t> LastRawWriteAddress(const HubVendor& hub);

}  // namespace sim

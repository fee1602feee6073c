// The MCU packet pair of the hub chip. Each request is one plain I2C transaction: the host's
// packet already carries the MCU's framing, so the hub adds nothing to it. wValue's high byte
// (the host puts the packet's command byte there) is not sent on the bus; the chip has no use
// for it that the host relies on, so the model takes it and drops it.
#include "hub_vendor_mcu.h"

#include <vector>

namespace sim {

usb::Reply AnswerMcuPacket(HubVendor& hub, const usb::Request& r) {
  const usb::Setup& s = r.setup;
  const uint8_t address = static_cast<uint8_t>(s.wValue);
  if (s.bRequest == kMcuPacketWrite) {
    // An OUT packet without data has nothing to forward: the hub refuses it.
    if (s.In() || r.data.empty()) return usb::Reply::Stall();
    return hub.i2c().Write(address, r.data) ? usb::Reply::Ack() : usb::Reply::Stall();
  }
  if (!s.In() || s.wLength == 0) return usb::Reply::Stall();
  std::vector<uint8_t> data(s.wLength);
  return hub.i2c().Read(address, data) ? usb::Reply::Ack(std::move(data)) : usb::Reply::Stall();
}

}  // namespace sim

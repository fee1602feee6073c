// The I2C master's own status, as the hub's diagnostic request 0xD8 reports it.
#include <algorithm>

#include "sim/hub_vendor.h"

namespace sim {

namespace {
constexpr uint8_t kAcked = 1, kNacked = 3;  // the ping-status values
uint16_t Saturated(uint16_t n) { return n == 0xFFFF ? n : static_cast<uint16_t>(n + 1); }
}  // namespace

void HubVendor::NoteI2c(uint8_t address, std::span<const uint8_t> head, bool read, bool acked) {
  i2cStatus_.address = address & 0xFE;
  i2cStatus_.reg = head.empty() ? 0 : head[0];
  i2cStatus_.result = acked ? kAcked : kNacked;
  i2cStatus_.read = read ? 1 : 0;
  i2cStatus_.transactions = Saturated(i2cStatus_.transactions);
  if (!acked) i2cStatus_.nacks = Saturated(i2cStatus_.nacks);
}

// Ten bytes whose meaning is the model's own: the last transaction's slave (write form), its
// first byte (the register), 1 acknowledged or 3 not, 0 write or 1 read; the transactions and
// the unacknowledged ones since power-on (u16 each, low byte first, held at 0xFFFF); ISP mode;
// the flash lock state.
usb::Reply HubVendor::I2cDiagnostic() const {
  const I2cStatus& s = i2cStatus_;
  return usb::Reply::Ack({s.address, s.reg, s.result, s.read, static_cast<uint8_t>(s.transactions),
                          static_cast<uint8_t>(s.transactions >> 8), static_cast<uint8_t>(s.nacks),
                          static_cast<uint8_t>(s.nacks >> 8), static_cast<uint8_t>(isp_ ? 1 : 0), lockState_});
}

}  // namespace sim

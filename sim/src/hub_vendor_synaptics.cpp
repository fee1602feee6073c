#include "hub_vendor_synaptics.h"

namespace sim {

bool MovesRegisterBursts(const usb::HubStrings& strings) {
  if (strings.vendor.size() <= 18) return false;
  uint8_t raw = strings.vendor[18];
  // Digits and letters stand for 0-35 and so never have bit 7.
  bool alnum = (raw >= '0' && raw <= '9') || (raw >= 'a' && raw <= 'z') || (raw >= 'A' && raw <= 'Z');
  return !alnum && (raw & 0x80) != 0;
}

}  // namespace sim

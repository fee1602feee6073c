#include "hub_vendor_synaptics.h"

namespace sim {

bool RefusesRegisterBursts(const usb::HubStrings& strings) {
  if (strings.vendor.size() <= 18) return false;
  uint8_t raw = strings.vendor[18];
  uint8_t value = raw >= '0' && raw <= '9'   ? raw - '0'
                  : raw >= 'a' && raw <= 'z' ? raw - 'a' + 10
                  : raw >= 'A' && raw <= 'Z' ? raw - 'A' + 10
                                             : raw;
  return (value & 0x01) != 0 && (value & 0x80) == 0;
}

}  // namespace sim

#include "device/usb_dev_info.h"

namespace zqi {

uint32_t PortNumberOf(uint64_t portLocation) {
  for (int i = 0; i < 7; ++i) {
    uint32_t port = static_cast<uint32_t>((portLocation >> (8 * i)) & 0xFF);
    if (port != 0) return port;
  }
  return 0;
}

void UsbDevInfo::SetPortLocation(uint64_t location) {
  portLocation = location;
  portNumber = PortNumberOf(location);
}

ZqHubInfo::ZqHubInfo() {}

ZqHubInfo::~ZqHubInfo() {}

ZqPdInfo::ZqPdInfo() {}

ZqPdInfo::~ZqPdInfo() {}

}  // namespace zqi

// What the host asks for: the firmware items of one hub to update, and raw control requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text.h"

namespace zqi {

struct UpdateItem {
  uint32_t kind = 0;
  uint32_t index = 0;
  uint32_t updateType = 0;  // 0 chooses automatically
  WideString path;          // relative paths are taken from the library's folder
};

struct UpdateRequest {
  uint32_t hubIndex = 0;
  std::vector<UpdateItem> items;
  std::string serialNumber;  // written into a hub image when not empty
  std::string reserved;
  uint32_t resetMode = 1;
};

struct UsbControlRequest {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  std::vector<uint8_t> data;
};

}  // namespace zqi

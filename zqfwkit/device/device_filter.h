// What a discovery run looks for.
#pragma once

#include <cstdint>

namespace zqi {

struct DeviceFilter {
  uint32_t instTarget = 0;
  uint32_t fwKind = 8;    // kind that must be present, 8 any
  uint32_t speed = 0;     // 0 all, 4 SuperSpeed only, 5 below SuperSpeed only
  uint32_t flags = 0;     // bit 0 keep the transports open, bit 1 skip the per-device open
  uint32_t ruleMode = 0;  // 0 applies "TargetDevice.ini"; 2 keeps only billboards on `port`
  uint32_t port = 0;
};

// The speed selector the settings ask for: [ZQHub] WQWIsp 1 lists every device, 2 only
// SuperSpeed ones, anything else only those below SuperSpeed.
uint32_t SpeedSelectorFromSettings();

}  // namespace zqi

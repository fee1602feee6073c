#include "device/device_filter.h"

#include "foundation/ini_setting.h"

namespace zqi {

uint32_t SpeedSelectorFromSettings() {
  const int32_t wqw = HubIniSetting::GetInstance().ZQHub.WQWIsp;
  return wqw == 1 ? 0 : wqw == 2 ? 4 : 5;
}

}  // namespace zqi

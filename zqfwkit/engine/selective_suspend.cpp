#include "engine/selective_suspend.h"

#include <string>
#include <vector>

#include "device/power_manager.h"
#include "device/usb_dev_info.h"
#include "device/zq_hub_driver.h"
#include "engine/hub_update_lib.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/setting_bounds.h"

namespace zqi {

ResultCode SelectiveSuspend(HubUpdateLib& lib, bool enable) {
  CallbackDebug& debug = lib.base()->debug;
  const char* word = enable ? "Enable" : "Disable";
  debug.PrintMessage(0x10001, "{LIB} %s Usb Selective Suspend!", word);

  // Before Windows 8 each hub's own registry value is switched too.
  std::vector<std::string> hubIds;
  if (!IsWindows8OrLater()) {
    std::vector<std::shared_ptr<ZqHubInfo>> hubs;
    ResultCode code = ZqHubDriver::GetInstance().QueryDevice(hubs);
    if (IsFailure(code)) {
      LogFailure("zqi::UsbSelectiveSuspend", 180, code);
      debug.PrintMessage(0x80000001, "{LIB} %s Usb Selective Suspend fail!", word);
      return code;
    }
    for (const auto& hub : hubs) hubIds.push_back(hub->instanceId);
  }

  std::shared_ptr<IPowerManager> power = PowerManagerUsbHub::GetInstance();
  power->SetOptions(true, false);
  ResultCode code = power->UsbSelectiveSuspend(hubIds, enable);
  if (IsFailure(code)) {
    debug.PrintMessage(0x80000001, "{LIB} %s Usb Selective Suspend fail!", word);
    return code;
  }
  debug.PrintMessage(0x10001, "{LIB} %s Usb Selective Suspend success.", word);
  const uint32_t pause =
      SettingWaitMs("DevOption", "EventCompressPeriodMs", HubIniSetting::GetInstance().DevOption.EventCompressPeriodMs);
  if (pause > 0) Sleep(pause);
  return code;
}

}  // namespace zqi

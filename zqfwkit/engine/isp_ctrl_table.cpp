// The controllers the factory hands out. A controller class joins by including its header here
// and adding its row, for example
//   MakeCtrlRow<ZqHubCtrl>(FW_VENDOR_ZQ, FW_KIND_DEV, 0, ctrl_rule::DeviceGiven()),
// Rows are tried in order; the first whose vendor, kind and condition match is taken.
#include "engine/isp_ctrl_manager.h"
#include "mcu/script/mcu_script_isp_ctrl.h"

namespace zqi {

std::vector<CtrlRow> BuiltInCtrlRows() {
  return {
      MakeCtrlRow<McuScriptIspCtrl>(FW_VENDOR_SCRIPT, FW_KIND_MCU, 7),
  };
}

}  // namespace zqi

// The controllers the factory hands out. A controller class joins by including its header here
// and adding its row, for example
//   MakeCtrlRow<ZqHubCtrl>(FW_VENDOR_ZQ, FW_KIND_DEV, 0, ctrl_rule::DeviceGiven()),
// Rows are tried in order; the first whose vendor, kind and condition match is taken.
#include "engine/isp_ctrl_manager.h"
#include "hub/zq_hub_ctrl.h"
#include "mcu/mt905x/mt905x_mcu_ctrl.h"
#include "mcu/nuvoton/nuvoton_mcu_ctrl.h"
#include "mcu/parade/parade_mcu_ctrl.h"
#include "mcu/script/mcu_script_isp_ctrl.h"
#include "mcu/synaptics/synaptics_mcu_ctrl.h"
#include "mcu/ti/ti_mcu_ctrl.h"
#include "pd/realtek/realtek_pd_ctrl.h"
#include "pd/ti/ti_pd_ctrl.h"
#include "pd/zq8372/zq_pd_ctrl.h"
#include "pd/zq8373/zq_pd8373_ctrl.h"
#include "scaler/mstar/mstar_scaler_ctrl.h"
#include "scaler/novatek/novatek_scaler_ctrl.h"
#include "scaler/realtek/realtek_scaler_ctrl.h"

namespace zqi {

std::vector<CtrlRow> BuiltInCtrlRows() {
  return {
      MakeCtrlRow<ZqHubCtrl>(FW_VENDOR_ZQ, FW_KIND_HUB, 0),
      MakeCtrlRow<ZqHubCtrl>(FW_VENDOR_ZQ, FW_KIND_DEV, 0, ctrl_rule::DeviceGiven()),
      MakeCtrlRow<ZqHubCtrl>(FW_VENDOR_ZQ, FW_KIND_SD, 0, ctrl_rule::DeviceGiven()),
      MakeCtrlRow<ZqHubCtrl>(FW_VENDOR_ZQ, FW_KIND_SIM, 0, ctrl_rule::DeviceGiven()),
      MakeCtrlRow<ZqHubCtrl>(FW_VENDOR_ZQ, FW_KIND_PD, 0, ctrl_rule::ReachedAsHub()),
      MakeCtrlRow<ZqPdCtrl>(FW_VENDOR_ZQ, FW_KIND_PD, 2, ctrl_rule::BillboardChip(CHIP_ZQ8372)),
      MakeCtrlRow<ZqPdCtrl>(FW_VENDOR_ZQ, FW_KIND_EPD, 3, ctrl_rule::PdEntryChip(CHIP_ZQ8372)),
      MakeCtrlRow<zq8373::ZqPd8373Ctrl>(FW_VENDOR_ZQ, FW_KIND_PD, 2, ctrl_rule::BillboardChip(CHIP_ZQ8373)),
      MakeCtrlRow<zq8373::ZqPd8373Ctrl>(FW_VENDOR_ZQ, FW_KIND_EPD, 3, ctrl_rule::PdEntryChip(CHIP_ZQ8373)),
      MakeCtrlRow<RealtekPdCtrl>(FW_VENDOR_REALTEK, FW_KIND_EPD, 3),
      MakeCtrlRow<McuScriptIspCtrl>(FW_VENDOR_SCRIPT, FW_KIND_MCU, 7),
      MakeCtrlRow<NuvotonMcuCtrl>(FW_VENDOR_NUVOTON, FW_KIND_MCU, 7),
      MakeCtrlRow<MT905xMcuCtrl>(FW_VENDOR_MSTAR, FW_KIND_MCU, 7),
      MakeCtrlRow<TiMcuCtrl>(FW_VENDOR_TI, FW_KIND_MCU, 7),
      MakeCtrlRow<SynapticsMcuCtrl>(FW_VENDOR_SYNAPTICS, FW_KIND_MCU, 7),
      MakeCtrlRow<ParadeMcuCtrl>(FW_VENDOR_PARADE, FW_KIND_MCU, 7),
      MakeCtrlRow<CMStarScalerCtrl>(FW_VENDOR_MSTAR, FW_KIND_SCALER, 6),
      MakeCtrlRow<RealtekScalerCtrl>(FW_VENDOR_REALTEK, FW_KIND_SCALER, 6),
      MakeCtrlRow<NovaTekScalerCtrl>(FW_VENDOR_NOVATEK, FW_KIND_SCALER, 6),
      MakeCtrlRow<TiPdCtrl>(FW_VENDOR_TI, FW_KIND_EPD, 3),
  };
}

}  // namespace zqi

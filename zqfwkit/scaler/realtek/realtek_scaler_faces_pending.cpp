// Placeholder answers of the monitor and console faces until their own sources land.
#include "scaler/realtek/realtek_scaler_ctrl.h"

namespace zqi {

ResultCode RealtekScalerCtrl::GetI2cConfig(DevicePtr, I2cConfig&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::GetCmdList(DevicePtr, std::vector<I2cCmdRow>&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::SendCmd(DevicePtr, I2cCommand&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::GetModelName(DevicePtr, std::string&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::GetCombinationID(DevicePtr, uint32_t&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::GetSerialNumber(DevicePtr, std::string&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::GetFwPacketVersion(DevicePtr, uint32_t&, std::string&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::GetMntFwPacketVersion(DevicePtr, uint32_t&, std::string&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::SetMntFwPacketVersion(DevicePtr, uint32_t) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::SetScheduleUpdateConfig(DevicePtr, int32_t, uint8_t) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode RealtekScalerCtrl::GetScheduleUpdateHeaderInfo(DevicePtr, std::shared_ptr<FwImage>,
                                                          std::array<uint8_t, kScheduleHeaderSize>&) {
  return ZQ_ERR_NOT_SUPPORT;
}
ResultCode RealtekScalerCtrl::GetPartNumber(DevicePtr, std::string&) { return ZQ_ERR_NOT_SUPPORT; }

}  // namespace zqi

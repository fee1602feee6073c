// Monitor and local-dimming module information over DDC/CI. Placeholder answers until the
// DDC/CI exchanges land in this file.
#include "scaler/mstar/mstar_scaler_ctrl.h"

namespace zqi {

bool CMStarScalerCtrl::__GetMTKScalerDDCCIData(const std::array<uint8_t, 3>&, std::array<uint8_t, 64>&) {
  return false;
}
bool CMStarScalerCtrl::__SetMTKScalerDDCCIData(const std::array<uint8_t, 3>&, const uint8_t*, size_t) { return false; }
uint32_t CMStarScalerCtrl::__QueryMTKScalerState() { return 0; }

ResultCode CMStarScalerCtrl::GetModelName(DevicePtr, std::string&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetCombinationID(DevicePtr, uint32_t&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetSerialNumber(DevicePtr, std::string&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetFwPacketVersion(DevicePtr, uint32_t&, std::string&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetMntFwPacketVersion(DevicePtr, uint32_t&, std::string&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::SetMntFwPacketVersion(DevicePtr, uint32_t) { return NotSupported(); }
ResultCode CMStarScalerCtrl::SetScheduleUpdateConfig(DevicePtr, int32_t, uint8_t) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetPartNumber(DevicePtr, std::string&) { return NotSupported(); }

ResultCode CMStarScalerCtrl::GetLadmFwVersion(DevicePtr, std::string&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetLadmHardwareType(DevicePtr, uint8_t&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetLadmModelName(DevicePtr, std::string&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetLadmOsdId(DevicePtr, uint8_t&, uint8_t&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::GetLadmSerialNumber(DevicePtr, std::string&) { return NotSupported(); }
ResultCode CMStarScalerCtrl::SetLadmOsdId(DevicePtr, uint8_t, uint8_t) { return NotSupported(); }

}  // namespace zqi

#include "engine/hub_records.h"

namespace zqi {

// Device records reach the export layer with discovery; until then no hub list is ever issued,
// so these are not reached.
void FillHubRecord(const IspDeviceInfo&, UsbHubRecord&) {}
ResultCode CountFwItems(const IspDeviceInfo&, uint32_t, uint64_t&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode ListFwVersions(const IspDeviceInfo&, uint32_t, std::vector<uint32_t>&) { return ZQ_ERR_NOT_SUPPORT; }
ResultCode SelectiveSuspend(HubUpdateLib&, bool) { return ZQ_ERR_NOT_SUPPORT; }

}  // namespace zqi

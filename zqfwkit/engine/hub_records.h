// What the export layer reads from a device record.
#pragma once

#include <zqfwkit.h>

#include <cstdint>
#include <vector>

#include "foundation/error_codes.h"

namespace zqi {

class IspDeviceInfo;
class HubUpdateLib;

void FillHubRecord(const IspDeviceInfo& device, UsbHubRecord& record);
ResultCode CountFwItems(const IspDeviceInfo& device, uint32_t kind, uint64_t& count);
// The versions of the device's items of one kind, in list order.
ResultCode ListFwVersions(const IspDeviceInfo& device, uint32_t kind, std::vector<uint32_t>& versions);
ResultCode SelectiveSuspend(HubUpdateLib& lib, bool enable);

}  // namespace zqi

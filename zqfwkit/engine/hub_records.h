// What the export layer reads from a device record.
#pragma once

#include <zqfwkit.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/error_codes.h"

namespace zqi {

class IspDeviceInfo;

void FillHubRecord(IspDeviceInfo& device, UsbHubRecord& record);
ResultCode CountFwItems(const IspDeviceInfo& device, uint32_t kind, uint64_t& count);
// The versions of the device's items of one kind, in list order.
ResultCode ListFwVersions(const IspDeviceInfo& device, uint32_t kind, std::vector<uint32_t>& versions);
// The position in `devices` of the device a host handle names: the record at the handle's own
// position when it is that record or the same device, else the first such record anywhere, else -1.
// A later discovery may have moved or removed the hub the host still holds.
int64_t FindDeviceFor(const std::vector<std::shared_ptr<IspDeviceInfo>>& devices, size_t position,
                      const IspDeviceInfo& named);

}  // namespace zqi

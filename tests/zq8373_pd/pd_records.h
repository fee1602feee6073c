// Device records of ZQ8373 PDs made for a test, as discovery would fill them.
#pragma once

#include <cstring>
#include <memory>

#include "device/isp_device_info.h"

namespace pdtest {

// A billboard ZQ8373 whose dynamic string announces `slave`: code-sign letter '_' for none, an
// odd letter for a hidToolCodesign chip; run state '0' mask ROM, '1' bank 0.
inline std::shared_ptr<zqi::IspDeviceInfo> PdDevice(uint8_t slave, char codesign, char runState = '1') {
  auto pd = std::make_shared<zqi::ZqPdInfo>();
  pd->deviceDescriptor[4] = 0x11;
  pd->instTarget = zqi::INST_TARGET_BILLBOARD;
  std::memcpy(pd->strings[zqi::ZqPdInfo::STATIC], "ZQI-PD008373A1", 14);
  std::memcpy(pd->strings[zqi::ZqPdInfo::FIRMWARE], "1.02", 4);
  uint8_t* dyn = pd->strings[zqi::ZqPdInfo::DYNAMIC];
  dyn[0] = static_cast<uint8_t>(runState);
  dyn[1] = static_cast<uint8_t>('0' + (slave >> 4));
  dyn[2] = static_cast<uint8_t>('0' + (slave & 15));
  dyn[3] = static_cast<uint8_t>(codesign);
  return std::make_shared<zqi::IspDeviceInfo>(pd);
}

}  // namespace pdtest

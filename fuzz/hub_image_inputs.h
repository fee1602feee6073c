// What one fuzz input is: a selector byte, then the bytes of an image file. The selector picks
// the firmware kind asked for (bits 0-2), the device the file is read for (bits 3-6, 0 none) and
// whether the file is a ".rom" (bit 7). The seed maker and the fuzz target share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/hub_image.h"

namespace hubfuzz {

struct DeviceChip {
  sim::hub::ChipId chip;
  const char* number;  // as the hub reports it; none for the ZQ472x
  int revision;
  uint8_t bonding;
};

// Devices 1..N; the chips and revisions whose layouts differ.
inline constexpr DeviceChip kDevices[] = {
    {sim::hub::ChipId::kZq4710, "4710", 3, 0},     {sim::hub::ChipId::kZq4710, "4710", 5, 0},
    {sim::hub::ChipId::kZq472x, "", 0, 0},         {sim::hub::ChipId::kZq4723, "4723", 20, 0x0A},
    {sim::hub::ChipId::kZq4723, "4723", 50, 0x0A}, {sim::hub::ChipId::kZq4723v60, "4723", 60, 0x0A},
    {sim::hub::ChipId::kZq4796, "4796", 20, 105},  {sim::hub::ChipId::kZq4796, "4796", 50, 105},
    {sim::hub::ChipId::kZq4797, "4797", 10, 3},    {sim::hub::ChipId::kZq5300, "5300", 10, 0},
    {sim::hub::ChipId::kZq4725, "4725", 20, 0x90}, {sim::hub::ChipId::kZq4725, "4725", 30, 0x90},
};
inline constexpr size_t kDeviceCount = sizeof(kDevices) / sizeof(kDevices[0]);
static_assert(kDeviceCount < 16);

inline uint8_t Selector(uint32_t kind, size_t device, bool rom) {
  return static_cast<uint8_t>((kind & 7) | (device << 3) | (rom ? 0x80 : 0));
}

}  // namespace hubfuzz

// APROM images of the simulated Nuvoton MCU (sim/nuvoton_mcu.h), built by code: pseudo-random
// bytes with the firmware's version at 0x100 (our convention; the boot loader's 0xA6 answers
// that byte). An image of 0x100 bytes or fewer has no version byte.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct NuvotonApromRecipe {
  uint8_t version = 0x21;
  size_t size = 0x4000;
  uint32_t seed = 1;
};

inline constexpr size_t kNuvotonVersionAt = 0x100;

SIM_API std::vector<uint8_t> BuildNuvotonAprom(const NuvotonApromRecipe& recipe = {});

}  // namespace sim

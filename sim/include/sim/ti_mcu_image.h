// Images of the dock's TI MCUs, built by code: "IFBD" takes 0x8000 bytes, "FAN" 0x4000. The
// version is the big-endian u32 at offset 8; the rest is filler drawn from the seed (never a
// whole row of 0xFF, so each write packet changes the flash).
//
// Where the loader puts an image: IFBD's first 0x3C00 bytes at 0x4400, the other 0x4400 at
// 0x10000; FAN's whole image at 0x8000 (TiMcuImagePlaces).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine.h"

namespace sim {

enum class TiMcuTarget { Ifbd, Fan };

// One piece of an image in the MCU's flash.
struct TiMcuPlace {
  uint32_t imageOffset;
  uint32_t flashAddress;
  uint32_t size;
};

SIM_API uint32_t TiMcuImageSize(TiMcuTarget target);
SIM_API std::vector<TiMcuPlace> TiMcuImagePlaces(TiMcuTarget target);
SIM_API std::vector<uint8_t> BuildTiMcuImage(TiMcuTarget target, uint32_t version, uint32_t seed = 1);

}  // namespace sim

// Images of the dock's TI MCUs (sim/include/sim/ti_mcu_image.h).
#include "sim/ti_mcu_image.h"

#include <random>

namespace sim {

uint32_t TiMcuImageSize(TiMcuTarget target) { return target == TiMcuTarget::Ifbd ? 0x8000 : 0x4000; }

std::vector<TiMcuPlace> TiMcuImagePlaces(TiMcuTarget target) {
  if (target == TiMcuTarget::Ifbd) return {{0, 0x4400, 0x3C00}, {0x3C00, 0x10000, 0x4400}};
  return {{0, 0x8000, 0x4000}};
}

std::vector<uint8_t> BuildTiMcuImage(TiMcuTarget target, uint32_t version, uint32_t seed) {
  std::vector<uint8_t> image(TiMcuImageSize(target));
  std::minstd_rand random(seed);
  // Values 0x00-0xFE only: no byte is left erased.
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random() % 0xFF);
  for (int i = 0; i < 4; ++i) image[8 + i] = static_cast<uint8_t>(version >> (24 - 8 * i));
  return image;
}

}  // namespace sim

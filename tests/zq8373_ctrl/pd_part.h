// A ZQ8373 part recipe by the fields the suites vary.
#pragma once

#include <cstdint>

#include "sim/zq8373_image.h"

namespace pdtest {

inline sim::pd::Part PartOf(uint32_t kind, uint8_t slave, uint16_t version, uint8_t seed, uint32_t size = 0x10000) {
  sim::pd::Part part;
  part.kind = kind;
  part.slave = slave;
  part.version = version;
  part.seed = seed;
  part.size = size;
  return part;
}

}  // namespace pdtest

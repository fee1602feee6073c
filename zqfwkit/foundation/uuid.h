// Random (version 4) UUIDs: container ids of hub images and the number in logger names.
#pragma once

#include <array>
#include <cstdint>

namespace zqi {

struct Uuid {
  std::array<uint8_t, 16> bytes{};
};

// Drawn from a ranlux48_base engine seeded once per process through a seed sequence of six
// values of the system's random source.
Uuid NewRandomUuid();

// The first and the last 8 bytes, each read big-endian, combined by exclusive or.
uint64_t UuidNumber(const Uuid& uuid);

}  // namespace zqi

#include "foundation/uuid.h"

#include <mutex>
#include <random>

namespace zqi {

Uuid NewRandomUuid() {
  static std::mutex mutex;
  static std::ranlux48_base engine = [] {
    std::random_device source;
    std::seed_seq seeds{source(), source(), source(), source(), source(), source()};
    return std::ranlux48_base(seeds);
  }();
  Uuid uuid;
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::uniform_int_distribution<uint32_t> word;
    for (size_t i = 0; i < uuid.bytes.size(); i += 4) {
      uint32_t w = word(engine);
      for (size_t k = 0; k < 4; ++k) uuid.bytes[i + k] = static_cast<uint8_t>(w >> (8 * k));
    }
  }
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

uint64_t UuidNumber(const Uuid& uuid) {
  uint64_t high = 0, low = 0;
  for (size_t i = 0; i < 8; ++i) {
    high = high << 8 | uuid.bytes[i];
    low = low << 8 | uuid.bytes[8 + i];
  }
  return high ^ low;
}

}  // namespace zqi

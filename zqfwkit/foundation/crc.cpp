#include "foundation/crc.h"

#include <array>

namespace zqi {

namespace {

std::array<uint8_t, 256> MakeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    auto c = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    table[i] = c;
  }
  return table;
}

}  // namespace

uint8_t Crc8(std::span<const uint8_t> data) {
  static const std::array<uint8_t, 256> table = MakeCrc8Table();
  uint8_t crc = 0;
  for (uint8_t byte : data) crc = table[crc ^ byte];
  return crc;
}

uint16_t Crc16(std::span<const uint8_t> data, uint16_t polynomial, uint16_t start) {
  uint16_t crc = start;
  for (uint8_t byte : data) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ polynomial) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

}  // namespace zqi

// The CRCs the chips check their transfers and flash by: most significant bit first, no
// reflection, no final XOR.
#pragma once

#include <cstdint>
#include <span>

namespace zqi {

// CRC-8 with polynomial 0x07 and start 0 (CRC-8/SMBUS); table-driven, for whole flash chunks.
uint8_t Crc8(std::span<const uint8_t> data);
// CRC-16 with the given polynomial and start value: 0x1021 / 0xFFFF is CRC-16/CCITT-FALSE,
// 0x8005 / 0 is CRC-16/UMTS.
uint16_t Crc16(std::span<const uint8_t> data, uint16_t polynomial, uint16_t start);

}  // namespace zqi

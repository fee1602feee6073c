// The authenticity challenge of code-sign ZQ8373 billboard PDs (zqfwkit/device/codesign_exchange.md):
// a CRC-8 over two positions drawn inside the PD's static and firmware strings and the
// characters found there. Real PDs need their maker's rule in place of this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zqi::zq8373 {

// CRC-8 with polynomial 0x07, initial value 0, no reflection, no final XOR.
uint8_t Crc8(const uint8_t* data, size_t length);

// The text of a narrowed string block up to its first 0 byte (at most `size` bytes).
std::string_view BlockText(const uint8_t* block, size_t size);

// The challenge byte for positions i in `staticText` and j in `firmwareText`; both must lie
// inside their strings.
uint8_t PdCodesignChallenge(std::string_view staticText, std::string_view firmwareText, uint8_t i, uint8_t j);

inline constexpr uint8_t kPdCodesignGenuine = 0x01;

}  // namespace zqi::zq8373

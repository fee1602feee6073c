// A fixed-length byte key written in a setting as hex digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zqi {

// Fills `key` from 2 * key.size() hex digits (blanks ignored); false, leaving `key` alone, for
// any other text.
bool ParseHexKey(std::string text, std::span<uint8_t> key);

}  // namespace zqi

#include "foundation/hex_key.h"

#include <algorithm>
#include <cctype>

namespace zqi {

bool ParseHexKey(std::string text, std::span<uint8_t> key) {
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
             text.end());
  if (text.size() != 2 * key.size()) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return true;
}

}  // namespace zqi

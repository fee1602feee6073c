#include "pd/zq8373/pd_codesign_challenge.h"

#include <cstring>

#include "foundation/crc.h"

namespace zqi::zq8373 {

uint8_t Crc8(const uint8_t* data, size_t length) { return zqi::Crc8({data, length}); }

std::string_view BlockText(const uint8_t* block, size_t size) {
  const void* end = std::memchr(block, 0, size);
  const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - block) : size;
  return {reinterpret_cast<const char*>(block), length};
}

uint8_t PdCodesignChallenge(std::string_view staticText, std::string_view firmwareText, uint8_t i, uint8_t j) {
  const uint8_t message[4] = {i, j, static_cast<uint8_t>(staticText[i]), static_cast<uint8_t>(firmwareText[j])};
  return Crc8(message, sizeof(message));
}

}  // namespace zqi::zq8373

// Firmware images of MStar/MTK scalers, built by code for tests and the sample dock: a body
// of pattern bytes and, in the last 256 bytes, the trailer block. The trailer reads
// "MTK_RSA_HEADER" at offset 0 and the firmware version (big-endian u32) at offset 104, the
// rest zero, and is stored scrambled: byte i XORed with key[i % 5].
//
//   sim::MStarImageRecipe recipe;
//   recipe.size = 0x12345;
//   recipe.version = 0x01020304;
//   std::vector<uint8_t> image = sim::BuildMStarImage(recipe);
//   sim::MStarTrailerVersion(image, recipe.key);  // 0x01020304
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "sim/machine.h"

namespace sim {

using MStarKey = std::array<uint8_t, 5>;
// The trailer key of our own images (real monitors use their maker's).
inline constexpr MStarKey kMStarTrailerKey = {0x5A, 0x51, 0x54, 0x52, 0x4C};
inline constexpr size_t kMStarTrailerBytes = 256;
inline constexpr size_t kMStarVersionOffset = 104;

struct MStarImageRecipe {
  size_t size = 0x10000;  // the whole file, trailer included; under 256 bytes: body only
  uint32_t version = 0x01000000;
  MStarKey key = kMStarTrailerKey;
  bool magic = true;  // false: the trailer's first bytes do not read "MTK_RSA_HEADER"
  uint32_t seed = 1;  // the body's pattern (no run of 0xFF, so every sector has to be written)
};

SIM_API std::vector<uint8_t> BuildMStarImage(const MStarImageRecipe& recipe);
// Writes the image to a file; false when it cannot be written.
SIM_API bool WriteMStarImage(const std::filesystem::path& file, const MStarImageRecipe& recipe);
// The version of a trailer block (256 bytes or more: the last 256 count) under `key`; empty
// when the block does not read "MTK_RSA_HEADER" or is too short.
SIM_API std::optional<uint32_t> MStarTrailerVersion(std::span<const uint8_t> image, const MStarKey& key);

}  // namespace sim

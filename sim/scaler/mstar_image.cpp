// MStar/MTK scaler images built by code (sim/include/sim/mstar_image.h).
#include "sim/mstar_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace sim {

namespace {
constexpr char kMagic[] = "MTK_RSA_HEADER";
constexpr size_t kMagicBytes = sizeof kMagic - 1;
}  // namespace

std::vector<uint8_t> BuildMStarImage(const MStarImageRecipe& recipe) {
  std::vector<uint8_t> image(recipe.size);
  uint32_t state = recipe.seed * 2654435761u + 0x9E3779B9u;
  for (uint8_t& b : image) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state % 0xFF);  // never 0xFF
  }
  if (recipe.size < kMStarTrailerBytes) return image;
  uint8_t trailer[kMStarTrailerBytes] = {};
  std::memcpy(trailer, kMagic, kMagicBytes);
  if (!recipe.magic) trailer[0] = 'X';
  for (int i = 0; i < 4; ++i) trailer[kMStarVersionOffset + i] = static_cast<uint8_t>(recipe.version >> (24 - 8 * i));
  uint8_t* out = image.data() + recipe.size - kMStarTrailerBytes;
  for (size_t i = 0; i < kMStarTrailerBytes; ++i) out[i] = trailer[i] ^ recipe.key[i % recipe.key.size()];
  return image;
}

bool WriteMStarImage(const std::filesystem::path& file, const MStarImageRecipe& recipe) {
  std::vector<uint8_t> image = BuildMStarImage(recipe);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return static_cast<bool>(out.flush());
}

std::optional<uint32_t> MStarTrailerVersion(std::span<const uint8_t> image, const MStarKey& key) {
  if (image.size() < kMStarTrailerBytes) return std::nullopt;
  std::span<const uint8_t> block = image.last(kMStarTrailerBytes);
  uint8_t plain[kMStarTrailerBytes];
  for (size_t i = 0; i < kMStarTrailerBytes; ++i) plain[i] = block[i] ^ key[i % key.size()];
  if (std::memcmp(plain, kMagic, kMagicBytes) != 0) return std::nullopt;
  const uint8_t* v = plain + kMStarVersionOffset;
  return uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3];
}

}  // namespace sim

// ZQ8372 PD images, built by code for tests and benchmarks, and the image rule the PD's own
// boot code applies. One image is one bank:
// - bytes 249-255: the tag, 'D' or 'S', "SPI", then "32K", "48K" or "64K"; the two digits give
//   the image size S in KiB;
// - bytes S-2 and S-1: the 16-bit additive sum of the S-2 bytes before them, high byte first;
// - bytes 0x7FD0-0x7FD1: the version, high byte first; byte 0x7FD2: the I2C slave address the
//   image is built for (0x21 the PD in slot 0, 0x61 slot 1).
//
//   Bytes image = sim::zq8372::Image({.kib = 64, .version = 0x0106, .seed = 7});
//   Bytes broken = sim::zq8372::Broken(image, sim::zq8372::Break::kSum);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/machine.h"

namespace sim::zq8372 {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTagOffset = 249, kTagSize = 7;
constexpr size_t kVersionOffset = 0x7FD0, kSlaveOffset = 0x7FD2;
constexpr uint8_t kSlot0Slave = 0x21, kSlot1Slave = 0x61;

struct ImageRecipe {
  unsigned kib = 32;          // 32, 48 or 64 (the tag says so; other values make a bad tag)
  char lead = 'D';            // 'D' or 'S'
  uint16_t version = 0x0105;  // raw, high byte first at 0x7FD0
  uint8_t slave = kSlot0Slave;
  uint32_t seed = 0;  // 0: the body is zeros; else a pattern from this seed
};

// The image, S bytes long, its sum in place.
SIM_API Bytes Image(const ImageRecipe& recipe);

// Broken variants of a good image.
enum class Break {
  kTag,      // the tag's "SPI" reads "SPX"
  kSizeTag,  // the size reads "16K"
  kSum,      // the stored sum is one off
  kShort,    // the file stops 64 bytes before S
  kTiny,     // the file is 200 bytes (less than a tag's end)
  kBody,     // one byte of the body changed after the sum was made
};
SIM_API Bytes Broken(std::span<const uint8_t> image, Break how);

// The image size S that a tag names (the 7 bytes at 249), or none for a tag the PD refuses.
SIM_API std::optional<size_t> TagSize(std::span<const uint8_t> tag);
// The 16-bit additive sum of the bytes.
SIM_API uint16_t Sum(std::span<const uint8_t> bytes);
// Whether the bytes (a bank, or a file) begin with a valid image: tag, length, sum.
SIM_API bool Valid(std::span<const uint8_t> bytes);
// The raw version at 0x7FD0 (high byte first); 0 when the bytes are too short.
SIM_API uint16_t RawVersion(std::span<const uint8_t> bytes);

}  // namespace sim::zq8372

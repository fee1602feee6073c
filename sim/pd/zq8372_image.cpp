// ZQ8372 PD images built by code, and the PD's own image rule (sim/zq8372_image.h).
#include "sim/zq8372_image.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim::zq8372 {

namespace {

// Puts the sum in the last two bytes, high byte first, and leaves those two out of it. It has to
// run after all other bytes are final.
void StoreSum(Bytes& image) {
  uint16_t sum = Sum(std::span<const uint8_t>(image).first(image.size() - 2));
  image[image.size() - 2] = static_cast<uint8_t>(sum >> 8);
  image[image.size() - 1] = static_cast<uint8_t>(sum);
}

}  // namespace

// Fills the body first and then lays tag, version and slave address over it. The sum comes last
// because it covers them all.
Bytes Image(const ImageRecipe& recipe) {
  // Sizes the tag cannot name still get room for the version bytes, so a bad-size image stays
  // readable where the PD's version sits.
  size_t size = std::max<size_t>(recipe.kib * 1024u, kSlaveOffset + 3);
  Bytes image(size, 0);
  // Seed 0 keeps the body all zero. Other seeds give a repeatable pattern.
  if (recipe.seed != 0) {
    uint32_t x = recipe.seed;
    for (auto& b : image) {
      x = x * 1103515245u + 12345u;
      // Taken from bits 16 to 23, since the lowest bits of such a generator repeat after very few
      // steps.
      b = static_cast<uint8_t>(x >> 16);
    }
  }
  // Lead D and 64 KiB give DSPI64K. The resize pads a shorter tag, such as DSPI8K, with spaces to
  // the fixed size.
  std::string tag = std::string(1, recipe.lead) + "SPI" + std::to_string(recipe.kib % 100) + "K";
  tag.resize(kTagSize, ' ');
  std::memcpy(image.data() + kTagOffset, tag.data(), kTagSize);
  image[kVersionOffset] = static_cast<uint8_t>(recipe.version >> 8);
  image[kVersionOffset + 1] = static_cast<uint8_t>(recipe.version);
  image[kSlaveOffset] = recipe.slave;
  StoreSum(image);
  return image;
}

// Works on a copy and does not recompute the sum. The image must be long enough for the bytes each
// case touches.
Bytes Broken(std::span<const uint8_t> image, Break how) {
  Bytes out(image.begin(), image.end());
  switch (how) {
    case Break::kTag:
      out[kTagOffset + 3] = 'X';
      break;
    case Break::kSizeTag:
      // Makes the tag read 16K, a size TagSize does not accept.
      out[kTagOffset + 4] = '1';
      out[kTagOffset + 5] = '6';
      break;
    case Break::kSum:
      out[out.size() - 1] ^= 0x01;
      break;
    case Break::kShort:
      // The tag still names the full size, so an image without spare bytes is now too short for
      // it.
      out.resize(out.size() - 64);
      break;
    case Break::kTiny:
      out.resize(200);
      break;
    case Break::kBody:
      // Changes the byte sum by 128, up or down, while the stored sum stays.
      out[0x100] ^= 0x80;
      break;
  }
  return out;
}

// Accepts lead D or S, then SPI, then 32, 48 or 64 and K. Anything else has no size.
std::optional<size_t> TagSize(std::span<const uint8_t> tag) {
  if (tag.size() < kTagSize) return std::nullopt;
  if ((tag[0] != 'D' && tag[0] != 'S') || tag[1] != 'S' || tag[2] != 'P' || tag[3] != 'I' || tag[6] != 'K')
    return std::nullopt;
  if (tag[4] == '3' && tag[5] == '2') return 32 * 1024;
  if (tag[4] == '4' && tag[5] == '8') return 48 * 1024;
  if (tag[4] == '6' && tag[5] == '4') return 64 * 1024;
  return std::nullopt;
}

// Adds modulo 65536: 300 bytes of 0xFF make 76500, which comes out as 10964.
uint16_t Sum(std::span<const uint8_t> bytes) {
  uint16_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint16_t>(sum + b);
  return sum;
}

// The size comes from the tag and not from the span, so a whole bank can be passed with unused
// space behind the image. For a 32K tag the sum covers 32766 bytes and is compared with the next
// two.
bool Valid(std::span<const uint8_t> bytes) {
  if (bytes.size() < kTagOffset + kTagSize) return false;
  auto size = TagSize(bytes.subspan(kTagOffset, kTagSize));
  if (!size || bytes.size() < *size) return false;
  uint16_t stored = static_cast<uint16_t>(bytes[*size - 2] << 8 | bytes[*size - 1]);
  return Sum(bytes.first(*size - 2)) == stored;
}

// Reads the field without checking tag or sum, so it also returns a number for an invalid image.
// Too few bytes give 0.
uint16_t RawVersion(std::span<const uint8_t> bytes) {
  if (bytes.size() < kVersionOffset + 2) return 0;
  return static_cast<uint16_t>(bytes[kVersionOffset] << 8 | bytes[kVersionOffset + 1]);
}

}  // namespace sim::zq8372

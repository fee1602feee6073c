// Images of the simulated Realtek PD and the record its boot choice reads.
#include "sim/realtek_pd_image.h"

#include <algorithm>

namespace sim {

namespace {

// Builds bank images for the simulated PD and decides whether a bank holds a valid one. Both sides
// share the record at kRealtekPdRecord: marker first, little-endian length at +4, little-endian
// CRC at +12, with the version at kRealtekPdVersionAt. BuildRealtekPdImage fills the code, stamps
// the record and computes the CRC once the other fields are in place; RealtekPdValidVersion reads
// them back, so a layout change has to reach both.
constexpr uint8_t kMarker[4] = {0x52, 0x50, 0x44, 0x46};
constexpr size_t kRecordEnd = kRealtekPdRecord + 16, kCrcAt = kRealtekPdRecord + 12;
constexpr size_t kMaxLength = 0x20000;

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t CrcStep(uint32_t crc, uint8_t byte) {
  crc ^= byte;
  // Negating the low bit gives a mask of all ones or all zeros, so the polynomial is applied only
  // when a one is shifted out.
  for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  return crc;
}

// The CRC of a bank's code with the CRC field itself read as zeros.
uint32_t CodeCrc(std::span<const uint8_t> bytes, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) crc = CrcStep(crc, i >= kCrcAt && i < kCrcAt + 4 ? 0 : bytes[i]);
  return ~crc;
}

}  // namespace

uint32_t RealtekPdCrc(std::span<const uint8_t> bytes) { return CodeCrc(bytes, bytes.size()); }

std::vector<uint8_t> BuildRealtekPdImage(const RealtekPdImageRecipe& recipe) {
  std::vector<uint8_t> image(recipe.size, 0xFF);
  if (recipe.broken == RealtekPdImageRecipe::Broken::Blank) return image;
  // Xorshift never leaves zero, so seed 0 is replaced and gives the same image as seed 1.
  uint32_t x = recipe.seed ? recipe.seed : 1;
  for (auto& b : image) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;  // xorshift: code that is neither blank nor regular
    b = static_cast<uint8_t>(x);
  }
  for (size_t i = recipe.blankAt; i < recipe.blankAt + recipe.blankLength && i < image.size(); ++i) image[i] = 0xFF;
  if (image.size() < kRecordEnd) return image;  // too small to hold the record
  std::copy(std::begin(kMarker), std::end(kMarker), image.begin() + kRealtekPdRecord);
  size_t length = recipe.codeLength ? recipe.codeLength : recipe.size;
  if (recipe.broken == RealtekPdImageRecipe::Broken::Length) length = kMaxLength + 1;  // past any bank
  PutLe32(image, kRealtekPdRecord + 4, static_cast<uint32_t>(length));
  image[kRealtekPdRecord + 8] = 0;
  image[kRealtekPdVersionAt] = static_cast<uint8_t>(recipe.version >> 8);
  image[kRealtekPdVersionAt + 1] = static_cast<uint8_t>(recipe.version);
  image[kRealtekPdRecord + 11] = 0;
  // The length field may claim more than the image holds, so the CRC stops at the image's end.
  uint32_t crc = CodeCrc(image, std::min(length, image.size()));
  if (recipe.broken == RealtekPdImageRecipe::Broken::Checksum) crc ^= 1;
  PutLe32(image, kCrcAt, crc);
  if (recipe.broken == RealtekPdImageRecipe::Broken::Marker) image[kRealtekPdRecord] ^= 0xFF;
  return image;
}

std::optional<uint16_t> RealtekPdValidVersion(std::span<const uint8_t> bank) {
  if (bank.size() < kRecordEnd || !std::equal(std::begin(kMarker), std::end(kMarker), bank.begin() + kRealtekPdRecord))
    return std::nullopt;
  size_t length = Le32(bank, kRealtekPdRecord + 4);
  // The length must cover the whole record and stay inside the bank, which also keeps CodeCrc
  // within its span.
  if (length < kRecordEnd || length > kMaxLength || length > bank.size()) return std::nullopt;
  if (CodeCrc(bank, length) != Le32(bank, kCrcAt)) return std::nullopt;
  // The version is stored high byte first: 0x01, 0x02 reads as 0x0102.
  return static_cast<uint16_t>(bank[kRealtekPdVersionAt] << 8 | bank[kRealtekPdVersionAt + 1]);
}

}  // namespace sim

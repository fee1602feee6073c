// Firmware images of the simulated Realtek PD (sim/realtek_pd.h), built by code. The PD's own
// record, which its validation and boot choice read, lies at 0x7EF0 of a bank (16 bytes):
//   0x7EF0  marker 52 50 44 46
//   0x7EF4  code length, u32 little-endian: the bytes the CRC covers (0x7F00 to 0x20000)
//   0x7EF8  0
//   0x7EF9  version, high byte then low byte (where a host reads an image file's version)
//   0x7EFB  0
//   0x7EFC  CRC-32 (reflected, polynomial 0xEDB88320) of bytes 0 to length - 1, with these
//           four bytes taken as 0; little-endian
// The record is ours: a real PD's firmware has its maker's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct RealtekPdImageRecipe {
  enum class Broken { None, Marker, Checksum, Length, Blank };
  uint16_t version = 0x0102;
  size_t size = 0x8000;   // the file's size; 0x8000, 0x18000 and 0x20000 are the usual ones
  size_t codeLength = 0;  // the record's length; 0: the size
  uint32_t seed = 1;      // the pseudo-random code bytes
  // A run of 0xFF code bytes (whole 29-byte chunks fall inside it), as the padding of a real
  // image; a length of 0 leaves none.
  size_t blankAt = 0x1000, blankLength = 0x200;
  Broken broken = Broken::None;  // Length: the record claims more than a bank holds
};

inline constexpr size_t kRealtekPdRecord = 0x7EF0;
inline constexpr size_t kRealtekPdVersionAt = 0x7EF9;

SIM_API std::vector<uint8_t> BuildRealtekPdImage(const RealtekPdImageRecipe& recipe = {});
// The version a bank (or image) holds when its record is valid by the PD's rule.
SIM_API std::optional<uint16_t> RealtekPdValidVersion(std::span<const uint8_t> bank);
SIM_API uint32_t RealtekPdCrc(std::span<const uint8_t> bytes);

}  // namespace sim

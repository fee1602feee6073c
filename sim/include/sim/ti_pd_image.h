// Files for the TI PD (sim/ti_pd.h), made by code: region images, whole flash images, the
// PD's factory flash, a 4-byte-prefixed image and broken variants.
//
//   sim::tipd::RegionRecipe recipe;
//   recipe.version = 0x00020000;
//   auto region = sim::tipd::MakeRegion(recipe);        // a region image file
//   auto flash = sim::tipd::MakeFlash({});              // 1 MiB: boot area and two regions
//
// A region: the 80-byte header (u32 low byte first: 0 magic 0xACE00001, 4 check word, 8 patch
// code offset, 12 patch code length, 68 configuration length, 72 configuration offset; the
// other header bytes 0), 0xFF up to the configuration, the configuration (seeded bytes with
// the settings records at settingsOffset: `records`, then the version record 0x070006xx with
// 8 data bytes, the version first), 0xFF up to the patch code, the patch code (seeded bytes).
// Its length is patch offset + patch length. The check word is the CRC-32 of bytes 80 to the
// length, the PD's rule for a region it runs.
// The boot area (8 KiB): region 0's address is u32@0 + u32@4092, region 1's u32@4096 + u32@8188;
// the second word of each pair is the recipe's split (0 and 0x1000 by default), the first the
// address less it. A whole image holds region 0 at 8192.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "sim/machine.h"

namespace sim::tipd {

constexpr uint32_t kMagic = 0xACE00001;
constexpr size_t kHeaderBytes = 80;
constexpr size_t kBootAreaBytes = 8192;
constexpr size_t kFlashBytes = 1u << 20;
constexpr uint32_t kRegion0Address = 0x2000;
constexpr uint32_t kRegion1Address = 0x81000;
constexpr uint32_t kVersionRecord = 0x07000600;  // bits 8-31 of the version record's header

// A settings record: its header and (header >> 24) + 1 data bytes.
struct Record {
  uint32_t header;
  std::vector<uint8_t> data;
};

enum class RegionFault {
  None,
  NoMagic,            // u32@0 is not the magic
  InvalidKind,        // a record before the version record has bits 0-7 of 16
  InvalidGroup,       // a record before the version record has bits 8-15 of 7
  CutInRecords,       // the file ends inside the records, before the version record
  LengthBeyondImage,  // the file ends 64 bytes before patch offset + patch length
  LengthBelowHeader,  // patch offset + patch length is below 80 (the bytes stay laid out)
  BadCheckWord,       // the check word does not match
};

struct RegionRecipe {
  uint32_t version = 0x00010000;
  uint32_t configOffset = 0x100;
  uint32_t configLength = 0x200;
  uint32_t settingsOffset = 0x24;  // where the records begin within the configuration
  uint32_t patchOffset = 0x1000;
  uint32_t patchLength = 0x2000;
  uint32_t seed = 1;
  // Records before the version record; empty: two of our own.
  std::vector<Record> records;
  RegionFault fault = RegionFault::None;
};

SIM_API std::vector<uint8_t> MakeRegion(const RegionRecipe& recipe);
// CRC-32 (zlib's) of a region's bytes 80 to its length (patch offset + patch length, cut to
// the bytes there are); 0 when shorter than the header.
SIM_API uint32_t CheckWord(std::span<const uint8_t> region);
// Writes the check word for the bytes as they stand (after a test changed them).
SIM_API void Seal(std::vector<uint8_t>& region);

struct FlashRecipe {
  RegionRecipe region0;
  RegionRecipe region1;
  uint32_t region0Address = kRegion0Address;
  uint32_t region1Address = kRegion1Address;
  // The second word of each pointer pair (u32@4092, u32@8188); the first is the address less it.
  uint32_t split0 = 0;
  uint32_t split1 = 0x1000;
};

SIM_API std::vector<uint8_t> MakeBootArea(const FlashRecipe& recipe);
// Boot area, region 0 and region 1 at their addresses, 0xFF between, through region 1's end.
SIM_API std::vector<uint8_t> MakeWholeImage(const FlashRecipe& recipe);
// The same in a whole 1 MiB flash (0xFF past it).
SIM_API std::vector<uint8_t> MakeFlash(const FlashRecipe& recipe);
// `image` behind a 4-byte prefix (u32 `prefix`).
SIM_API std::vector<uint8_t> Prefixed(std::span<const uint8_t> image, uint32_t prefix = 0);

SIM_API bool WriteFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);

}  // namespace sim::tipd

// Fixtures of the ZQ8373 PD, built by code from the chip's side: the flash parts a PD board
// is fitted with (with the 28-byte records of a flash-part table file that name them), and PD
// firmware images: ".bin" files of parts with or without a record table, with an 896-byte
// (RSA) or 160-byte (ECDSA) code-sign tail signed with a key OpenSSL makes, ".rom" copies of
// the PD's flash, and the broken files a host must refuse.
//
//   auto parts = sim::pd::FlashParts();                  // plain, 256 KiB, 32 KiB blocks, ...
//   WriteText(folder / "ZqFlash_v1.fl", sim::pd::FlashTableText(parts));
//   sim::hub::RsaSigner vendor;
//   sim::pd::ImageRecipe recipe;                             // one PRDY part of 64 KiB for 0x60
//   recipe.tail = sim::pd::Tail::kRsa896;
//   sim::pd::Image image = sim::pd::BuildImage(recipe, &vendor);
//
// A part (256 bytes at least) carries the check byte at 250 (size byte + the kind's addend +
// the fixed addend, low byte; the hub image format's addends), the size in KiB at 251, the tag
// at 252 ("XROM", "HOST", "PRDY" for 2 and 3, "RDSD", "RDSC"), the PD slave address at 256, the
// version at 257 (high byte first) and the 16-bit sum of all earlier bytes in its last two
// bytes (high byte first). The rest is a pattern of the part's seed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/hub_image.h"
#include "sim/hub_sign.h"
#include "sim/spi_flash.h"

namespace sim::pd {

using Bytes = std::vector<uint8_t>;

// One flash part: its record in the flash-part table (28 parameter bytes) and the part itself.
struct FlashPartEntry {
  std::string name;  // lower case, as the table's reader keeps it
  std::array<uint8_t, 28> p{};
  SpiFlashPart part;
};

// Real parts with their JEDEC ids: "w25q80dv" (plain, 1 MiB), "mx25l2006e" (256 KiB),
// "gd25q80c" (32 KiB blocks), "m25p80" (erase by 64 KiB blocks), "sst25vf080b" (AAI, word
// program 0xAD; powers up protected), "sst26vf016b" (unprotect key 0x98; status writes do not
// lift its protection), "w25q256jv" (32 MiB, class 5: 4-byte mode by 0xB7 shown in bit 0 of
// status register 3), "m25p10" (no JEDEC id: read by 0xAB with 3 dummy bytes, dummy flag 3).
SIM_API std::vector<FlashPartEntry> FlashParts();
SIM_API std::optional<FlashPartEntry> FindFlashEntry(const std::string& name);
SIM_API std::optional<SpiFlashPart> FindFlashPart(const std::string& name);
// The text of a flash-part table file: one section, one key per part.
SIM_API std::string FlashTableText(const std::vector<FlashPartEntry>& parts, const std::string& section = "parts");

struct Part {
  uint32_t kind = 2;
  uint16_t version = 0x0102;
  uint8_t slave = 0x60;
  uint32_t size = 0x10000;  // bytes; the size byte is size / 1024
  uint8_t seed = 1;
  // Broken variants; each changes only the bytes it names.
  std::optional<uint8_t> sizeByte;   // byte 251
  std::optional<std::string> tag;    // bytes 252-255
  std::optional<uint8_t> checkByte;  // byte 250
  std::optional<uint16_t> sum;       // the last two bytes
  // ".rom": the bank the part fills (0 at 0, 1 at 0x10000).
  uint32_t bank = 0;
};

enum class Tail {
  kNone,
  kRsa896,    // the 530-byte text key, the RSA signature over the first part, 0xFF to 896 bytes
  kEcdsa160,  // 32 zero bytes, the 64-byte raw key, the ECDSA signature over the first part
  kRaw,       // rawTail as it is
};

struct ImageRecipe {
  std::vector<Part> parts{Part{}};
  Tail tail = Tail::kNone;
  Bytes rawTail;
  bool trailer = false;                               // ".bin": a 64-byte record per part at the end of the file
  std::vector<std::optional<uint8_t>> recordSizeKiB;  // per part, over the part's size byte
  std::vector<std::optional<std::string>> recordTag;  // per part, over the part's tag
  bool rom = false;                // a ".rom" copy of the flash: parts at their banks, 0xFF elsewhere
  uint32_t romSize = 0x20000;      // the ".rom" file's size
  std::optional<size_t> fileSize;  // cut to, or padded with 0xFF to, this many bytes
};

struct Image {
  Bytes file;
  // The regions a reader finds: ".bin" each part {offset, size, kind} (parts after the first by
  // their tag, so "PRDY" reads as 2), then the tail and record table as one region of kind 9;
  // ".rom" the bank parts. Versions from 257 (kind 9: 0xFFFFFFFF).
  std::vector<hub::PlacedRegion> regions;
  Bytes key;  // the tail's key (text or raw), empty without a signed tail
};

// The bytes of one part as the recipe gives it.
SIM_API Bytes PartBytes(const Part& part);
// The image; a signed tail needs its signer (throws std::invalid_argument without one).
SIM_API Image BuildImage(const ImageRecipe& recipe, const hub::RsaSigner* rsa = nullptr,
                         const hub::EcdsaSigner* ecdsa = nullptr);
// The check byte of a part of `kind` with `sizeByte`.
SIM_API uint8_t CheckByte(uint32_t kind, uint8_t sizeByte);

// Named recipes of the usual and the broken files, for tables of cases and fuzz seeds: "one-part",
// "rsa-tail", "ecdsa-tail", "two-parts", "record-table", "rom-two-banks", "rom-one-bank",
// "kind-3", "slave-0x62", and the broken "size-byte-0", "size-byte-65", "part-past-end",
// "unknown-tag", "wrong-check-byte", "wrong-sum", "record-size-0", "record-of-other-kind",
// "record-past-end", "rom-no-tag", "rom-bank-1-past-end", "too-short". A recipe with a signed
// tail needs the signers of BuildImage.
struct NamedRecipe {
  std::string name;
  ImageRecipe recipe;
};
SIM_API std::vector<NamedRecipe> NamedRecipes();

}  // namespace sim::pd

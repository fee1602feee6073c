// Region images, whole images and factory flashes of the TI PD (sim/ti_pd_image.h).
#include "sim/ti_pd_image.h"

#include <algorithm>
#include <fstream>

namespace sim::tipd {

namespace {

// Stores the value lowest byte first: 0x03000102 becomes 02 01 00 03. There is no bounds check, so
// at + 4 must lie within the bytes.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Inverse of Put32. It starts at the highest byte, so byte 0 ends up in the low bits.
uint32_t Get32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// Seeded bytes that are never a run of 0xFF.
void Fill(std::vector<uint8_t>& bytes, size_t at, size_t length, uint32_t seed) {
  // The odd multiplier and fixed addend map different seeds to different start states, and one
  // seed gives the same bytes on every run.
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[at + i] = static_cast<uint8_t>(x == 0xFF ? 0x5A : x);
  }
}

// MakeRegion uses these when a recipe lists no records. With their headers they take 8 and 6
// bytes.
std::vector<Record> DefaultRecords() { return {{0x03000102, {0x11, 0x22, 0x33, 0x44}}, {0x01000503, {0xA5, 0x5A}}}; }

// Moves at past the record, so calls chain without padding: a header and 2 data bytes advance it
// by 6. The bytes must already have room.
void PutRecord(std::vector<uint8_t>& bytes, size_t& at, const Record& record) {
  Put32(bytes, at, record.header);
  std::copy(record.data.begin(), record.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
  at += 4 + record.data.size();
}

}  // namespace

// Reflected CRC-32 of what follows the header, up to the end the header's two lengths give. The
// header stays out of it, so storing the word there does not change the result.
uint32_t CheckWord(std::span<const uint8_t> region) {
  if (region.size() < kHeaderBytes) return 0;
  // Added in 64 bits because two large 32-bit lengths could wrap to a small end. The result is
  // then cut to the bytes present.
  const uint64_t length = uint64_t{Get32(region, 8)} + Get32(region, 12);
  const size_t end = static_cast<size_t>(std::min<uint64_t>(length, region.size()));
  uint32_t crc = 0xFFFFFFFF;
  // If the lengths end inside the header nothing is hashed and the result is ~0xFFFFFFFF, which is
  // 0.
  for (size_t i = kHeaderBytes; i < end; ++i) {
    crc ^= region[i];
    // The mask is all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Must follow every change to the lengths or to the bytes behind the header.
void Seal(std::vector<uint8_t>& region) {
  if (region.size() >= kHeaderBytes) Put32(region, 4, CheckWord(region));
}

std::vector<uint8_t> MakeRegion(const RegionRecipe& r) {
  const size_t length = size_t{r.patchOffset} + r.patchLength;
  // The region reaches to the later end of patch and config, and gaps between them stay 0xFF.
  std::vector<uint8_t> region(std::max(length, size_t{r.configOffset} + r.configLength), 0xFF);
  std::fill(region.begin(), region.begin() + kHeaderBytes, 0);
  Put32(region, 0, r.fault == RegionFault::NoMagic ? 0xACE00002 : kMagic);
  const bool below = r.fault == RegionFault::LengthBelowHeader;
  // This fault changes the stored lengths only, to a sum of 32. The data below is still placed by
  // the recipe's own values.
  Put32(region, 8, below ? 16 : r.patchOffset);
  Put32(region, 12, below ? 16 : r.patchLength);
  Put32(region, 68, r.configLength);
  Put32(region, 72, r.configOffset);
  Fill(region, r.configOffset, r.configLength, r.seed);
  Fill(region, r.patchOffset, r.patchLength, r.seed + 0x100);
  std::vector<Record> records = r.records.empty() ? DefaultRecords() : r.records;
  // Put in front, so a reader walking the records meets the invalid one first.
  if (r.fault == RegionFault::InvalidKind) records.insert(records.begin(), Record{0x00000010, {0}});
  if (r.fault == RegionFault::InvalidGroup) records.insert(records.begin(), Record{0x00000700, {0}});
  size_t at = size_t{r.configOffset} + r.settingsOffset;
  for (const Record& record : records) PutRecord(region, at, record);
  // Two bytes into the version record, so a cut here leaves half of its 4-byte header.
  const size_t cut = at + 2;
  Record version{kVersionRecord, std::vector<uint8_t>(8, 0)};
  for (int i = 0; i < 4; ++i) version.data[i] = static_cast<uint8_t>(r.version >> (8 * i));
  PutRecord(region, at, version);
  Seal(region);
  // These faults come after Seal. An earlier flip would be overwritten, and the shortened regions
  // keep header lengths that describe the full one.
  if (r.fault == RegionFault::BadCheckWord) region[4] ^= 0x01;
  if (r.fault == RegionFault::CutInRecords) region.resize(cut);
  if (r.fault == RegionFault::LengthBeyondImage) region.resize(length - 64);
  return region;
}

// Each 4 KiB half holds a region's address in two parts, one in its first word and one in its
// last. An address of 0x4000 with a split of 0x1000 is stored as 0x3000 and 0x1000.
std::vector<uint8_t> MakeBootArea(const FlashRecipe& recipe) {
  std::vector<uint8_t> area(kBootAreaBytes, 0xFF);
  Put32(area, 0, recipe.region0Address - recipe.split0);
  Put32(area, 4092, recipe.split0);
  Put32(area, 4096, recipe.region1Address - recipe.split1);
  Put32(area, 8188, recipe.split1);
  return area;
}

std::vector<uint8_t> MakeWholeImage(const FlashRecipe& recipe) {
  std::vector<uint8_t> region0 = MakeRegion(recipe.region0), region1 = MakeRegion(recipe.region1);
  std::vector<uint8_t> image = MakeBootArea(recipe);
  auto place = [&](uint32_t address, const std::vector<uint8_t>& region) {
    // Grows the image only when needed and never shrinks it, so the regions may be placed in
    // either order.
    if (image.size() < address + region.size()) image.resize(address + region.size(), 0xFF);
    std::copy(region.begin(), region.end(), image.begin() + address);
  };
  place(recipe.region0Address, region0);
  place(recipe.region1Address, region1);
  return image;
}

std::vector<uint8_t> MakeFlash(const FlashRecipe& recipe) {
  std::vector<uint8_t> flash = MakeWholeImage(recipe);
  // Pads a short image but does not cut a long one, so the result can exceed kFlashBytes and
  // callers must check.
  flash.resize(std::max(flash.size(), kFlashBytes), 0xFF);
  return flash;
}

std::vector<uint8_t> Prefixed(std::span<const uint8_t> image, uint32_t prefix) {
  std::vector<uint8_t> file(4 + image.size());
  Put32(file, 0, prefix);
  std::copy(image.begin(), image.end(), file.begin() + 4);
  return file;
}

bool WriteFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The flush brings out errors still held in the buffer. A failed open also ends as false, since
  // the stream is already in a failed state.
  return static_cast<bool>(out.flush());
}

}  // namespace sim::tipd

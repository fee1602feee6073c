// The Novatek scaler's files, made by code (sim/include/sim/novatek_image.h).
#include "sim/novatek_image.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace sim::novatek {

namespace {

// Values for the last byte of a tag block, which marks an area as valid or cleared.
constexpr uint8_t kValidTag = 0xAA, kClearedTag = 0x00;
constexpr size_t kBlockBytes = 0x1000;
// Distance from a tag sector to its duplicate on a big flash, 16 MiB.
constexpr size_t kSecondCopy = 0x1000000;

// Fills the bytes from a linear congruential generator, so equal seeds and lengths give equal data
// on every run. The top byte is taken because the low bits of such a generator repeat after short
// periods. Unsigned overflow is part of the arithmetic.
void Pattern(std::span<uint8_t> bytes, uint32_t seed) {
  uint32_t x = seed * 2654435761u ^ 0x5EED;
  for (uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
}

// Stores the word big-endian, so 0x00012000 becomes 00 01 20 00. The span must have at least four
// bytes.
void PutWord(std::span<uint8_t> at, uint32_t word) {
  for (size_t i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

}  // namespace

// The steps build on each other: pattern over the whole image, then the tag block, then the fault,
// which must come last so that it overwrites what the first two wrote.
std::vector<uint8_t> MakeFirmware(const FirmwareRecipe& recipe) {
  std::vector<uint8_t> image(recipe.bytes);
  Pattern(image, recipe.seed);
  // An image too short to hold the whole tag block keeps plain pattern bytes there.
  if (image.size() >= kTagBlockOffset + kTagBlockBytes) {
    std::span<uint8_t> block(image.data() + kTagBlockOffset, kTagBlockBytes);
    // Words sit 8 bytes apart and fill the first half of each slot; the other four bytes keep the
    // pattern. With codeStart 0x100, the word for k = 2 is 0x2100 at offset 16 of the block.
    for (size_t k = 0; k < kTagWords; ++k) PutWord(block.subspan(8 * k), recipe.codeStart + 0x1000 * k);
    block[kTagBlockBytes - 1] = 0xFF;
  }
  // Does nothing for a page that starts past the end, and fills just the remaining bytes of a
  // short last page.
  auto fill = [&](size_t page, uint8_t value) {
    if (page * kPageBytes < image.size())
      std::fill_n(image.begin() + page * kPageBytes, std::min(kPageBytes, image.size() - page * kPageBytes), value);
  };
  switch (recipe.fault) {
    case ImageFault::None:
      break;
    case ImageFault::BlankFirstPage:
      fill(0, 0xFF);
      break;
    case ImageFault::ZeroFirstPage:
      fill(0, 0x00);
      break;
    case ImageFault::BlankTagPage:
      fill(kTagBlockOffset / kPageBytes, 0xFF);
      break;
    case ImageFault::ZeroTagPage:
      fill(kTagBlockOffset / kPageBytes, 0x00);
      break;
  }
  return image;
}

// Reads back what PutWord stored. A word that doesn't fit wholly in the span stays 0; the one for
// k = 1, for example, needs a span of 12 bytes.
std::array<uint32_t, kTagWords> TagWords(std::span<const uint8_t> tagBlock) {
  std::array<uint32_t, kTagWords> words{};
  for (size_t k = 0; k < kTagWords && 8 * k + 4 <= tagBlock.size(); ++k)
    for (size_t i = 0; i < 4; ++i) words[k] = words[k] << 8 | tagBlock[8 * k + i];
  return words;
}

bool BigFlash(size_t flashBytes) { return flashBytes / kPageBytes >= 0x10000; }

// The second area starts at half the flash, rounded down to a page: 7 pages put it at page 3. The
// tag sectors stay near the start of the flash for both areas. Any number other than 2 selects the
// first area.
Area AreaOf(int area, size_t flashBytes) {
  const uint32_t half = static_cast<uint32_t>(flashBytes / kPageBytes / 2 * kPageBytes);
  return area == 2 ? Area{half, 0x7000, 0x7FFF} : Area{0, 0x6000, 0x6FFF};
}

// Writes the flash as it stands after an update: the code at the area's start, and the tag block,
// rebuilt from the image's own, at the area's tag sector.
void InstallArea(std::vector<uint8_t>& flash, std::span<const uint8_t> image, int area, bool valid) {
  const Area where = AreaOf(area, flash.size());
  // The code, but for the image's own tag-sector blocks (6 and 7), which a host never writes.
  for (size_t offset = 0; offset < image.size(); offset += kBlockBytes) {
    const size_t block = offset / kBlockBytes;
    if (block == 6 || block == 7) continue;
    const size_t n = std::min(kBlockBytes, image.size() - offset);
    // The first block that would run past the flash ends the copy, and the rest of the image is
    // dropped.
    if (where.firmwareStart + offset + n > flash.size()) break;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, flash.begin() + where.firmwareStart + offset);
  }
  std::vector<uint8_t> block(kTagBlockBytes, 0xFF);
  if (image.size() > kTagBlockOffset)
    std::copy_n(image.begin() + kTagBlockOffset, std::min(kTagBlockBytes, image.size() - kTagBlockOffset),
                block.begin());
  std::array<uint32_t, kTagWords> words = TagWords(block);
  // The image's words count from its own start, so they are moved by the area's start: 0x100 in an
  // area at 0x100000 becomes 0x100100. In the first area they don't change.
  for (size_t k = 0; k < kTagWords; ++k)
    PutWord(std::span<uint8_t>(block).subspan(8 * k), words[k] + where.firmwareStart);
  block.back() = valid ? kValidTag : kClearedTag;
  std::copy(block.begin(), block.end(), flash.begin() + where.tagSector);
  if (BigFlash(flash.size())) std::copy(block.begin(), block.end(), flash.begin() + where.tagSector + kSecondCopy);
}

// The changed seed keeps user data different from a firmware image made with the same seed.
std::vector<uint8_t> MakeUserData(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> data(bytes);
  Pattern(data, seed ^ 0xDA7A);
  return data;
}

// Writes a section when at least one of its settings is given. Negative numbers mean "not given",
// so a retry count of 0 is still written. Entries are numbered from 1; addresses are uppercase hex
// without a prefix (0x1F000 gives 1F000), lengths are decimal.
std::string SettingsText(const Settings& settings) {
  std::ostringstream text;
  auto hex = [](uint32_t value) {
    std::ostringstream h;
    h << std::hex << std::uppercase << value;
    return h.str();
  };
  if (settings.programArea >= 0 || !settings.unlock1.empty() || !settings.unlock2.empty()) {
    text << "[Scaler]\n";
    if (settings.programArea >= 0) text << "ProgramArea=" << settings.programArea << "\n";
    if (!settings.unlock1.empty()) text << "NovatekUnlock1=" << settings.unlock1 << "\n";
    if (!settings.unlock2.empty()) text << "NovatekUnlock2=" << settings.unlock2 << "\n";
  }
  if (settings.updateUserData || !settings.update.empty()) {
    text << "[UpdateUserData]\nUpdateUserData=" << settings.updateUserData << "\n";
    for (size_t n = 0; n < settings.update.size(); ++n)
      text << "BinFile" << n + 1 << "=" << settings.update[n].file << "\nAddress" << n + 1 << "="
           << hex(settings.update[n].address) << "\n";
  }
  if (settings.readUserData || !settings.read.empty()) {
    text << "[ReadUserData]\nReadUserData=" << (settings.readUserData ? 1 : 0) << "\n";
    for (size_t n = 0; n < settings.read.size(); ++n)
      text << "BinFile" << n + 1 << "=" << settings.read[n].file << "\nAddress" << n + 1 << "="
           << hex(settings.read[n].address) << "\nLength" << n + 1 << "=" << settings.read[n].length << "\n";
  }
  if (settings.maxRetryTimes >= 0 || settings.retryTimeInterval >= 0 || settings.upgradeOnly) {
    text << "[MpOption]\n";
    if (settings.maxRetryTimes >= 0) text << "MaxRetryTimes=" << settings.maxRetryTimes << "\n";
    if (settings.retryTimeInterval >= 0) text << "RetryTimeInterval=" << settings.retryTimeInterval << "\n";
    if (settings.upgradeOnly) text << "UpgradeOnly=1\n";
  }
  return text.str();
}

// Replaces an existing file. The flush comes before the stream state is tested, so an error in
// writing buffered bytes is reported too; a failed open also ends in false.
bool WriteFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace sim::novatek

// Files for the Novatek scaler, made by code: firmware images as a monitor maker ships them,
// user-data files, a factory flash with one area in place, and the settings-file sections an
// update with them needs.
//
//   sim::novatek::FirmwareRecipe recipe;
//   recipe.bytes = 128 * 1024;
//   auto image = sim::novatek::MakeFirmware(recipe);
//   sim::novatek::InstallArea(flash, image, 1, true);   // the factory's area 1, valid
//
// A firmware image is a whole number of bytes (any size; hosts cut it into 512-byte pages).
// Its tag block is the 4 KiB at 0x6000 (pages 48-55): nine big-endian words at offsets 0, 8,
// ..., 64 give the image-relative addresses of its code parts (word 0 the start of the code the
// boot ROM runs); the block's last byte (image offset 0x6FFF) is the tag byte, 0xFF in a file.
// Pages 0 and 48 are never all 0x00 or all 0xFF, unless a fault asks for it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim::novatek {

constexpr size_t kPageBytes = 512;
constexpr size_t kTagBlockOffset = 0x6000;
constexpr size_t kTagBlockBytes = 0x1000;
constexpr size_t kTagWords = 9;
constexpr size_t kMinPages = 56;  // through the tag block

enum class ImageFault {
  None,
  BlankFirstPage,  // page 0 all 0xFF
  ZeroFirstPage,   // page 0 all 0x00
  BlankTagPage,    // page 48 all 0xFF
  ZeroTagPage,     // page 48 all 0x00
};

struct FirmwareRecipe {
  size_t bytes = 64 * 1024;     // the file's size
  uint32_t seed = 1;            // the contents' pattern
  uint32_t codeStart = 0x8000;  // word 0 of the tag block; the other words follow 0x1000 apart
  ImageFault fault = ImageFault::None;
};

SIM_API std::vector<uint8_t> MakeFirmware(const FirmwareRecipe& recipe);
// The nine words of a tag block (image-relative in a file, absolute in a flash).
SIM_API std::array<uint32_t, kTagWords> TagWords(std::span<const uint8_t> tagBlock);

// Where an area lives in a flash of `flashBytes`: its firmware start, tag sector and tag byte.
struct Area {
  uint32_t firmwareStart;
  uint32_t tagSector;
  uint32_t tagByte;
};
SIM_API Area AreaOf(int area, size_t flashBytes);
// A flash of 32 MiB or more keeps a second copy of each tag sector 16 MiB higher.
SIM_API bool BigFlash(size_t flashBytes);

// What a factory leaves: `image` at the area's firmware start (its tag sectors left as they
// are for area 1), the tag block with every word moved by the firmware start, and the tag byte
// 0xAA (valid) or 0x00; on a big flash the second tag copy too.
SIM_API void InstallArea(std::vector<uint8_t>& flash, std::span<const uint8_t> image, int area, bool valid);

// A user-data file: `bytes` bytes of a pattern.
SIM_API std::vector<uint8_t> MakeUserData(size_t bytes, uint32_t seed);

// The settings-file sections of an update: [Scaler] ProgramArea and the unlock pairs,
// [UpdateUserData], [ReadUserData] and [MpOption]; empty fields are left out.
struct UserDataEntry {
  std::string file;
  uint32_t address = 0;
  int64_t length = -1;  // read entries only
};
struct Settings {
  int programArea = -1;          // -1: not written
  std::string unlock1, unlock2;  // "register,register,value" in hex
  int updateUserData = 0;
  std::vector<UserDataEntry> update;
  bool readUserData = false;
  std::vector<UserDataEntry> read;
  int maxRetryTimes = -1, retryTimeInterval = -1;
  bool upgradeOnly = false;
};
SIM_API std::string SettingsText(const Settings& settings);

SIM_API bool WriteFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);

}  // namespace sim::novatek

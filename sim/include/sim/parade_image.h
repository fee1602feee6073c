// Images of the dock's Parade MCUs, built by code.
//
// A bank image is 0x21000 bytes: filler drawn from the seed (values 0x00-0xFE, so no page is
// left erased) with the firmware version at 0x100-0x102, most significant byte first. That
// place is our convention: the MCU shows those three bytes of the bank it boots in its version
// registers; the library reads no version from an image (it takes it from its settings).
//
// A ".rom" image is the whole 0x80000-byte flash: the boot word at 0 (a big-endian u32, 1
// starts bank 1, 2 bank 2), bank 1 at 0x8000, bank 2 at 0x2D000, the backup bank at 0x58000,
// erased (0xFF) elsewhere. A bank without a version is left erased.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct ParadeFlashLayout {
  static constexpr uint32_t kFlashBytes = 0x80000;
  static constexpr uint32_t kBankBytes = 0x21000;
  static constexpr uint32_t kBank1 = 0x8000;
  static constexpr uint32_t kBank2 = 0x2D000;
  static constexpr uint32_t kBackup = 0x58000;
  static constexpr uint32_t kVersionOffset = 0x100;  // in a bank
};

// One bank: version is 24 bits (b0 << 16 | b1 << 8 | b2).
SIM_API std::vector<uint8_t> BuildParadeBank(uint32_t version, uint32_t seed = 1);

struct ParadeRomRecipe {
  uint32_t bootWord = 1;
  std::optional<uint32_t> bank1{}, bank2{}, backup{};  // versions; none: the bank is erased
  uint32_t seed = 1;                                   // bank 1 uses it, bank 2 seed + 1, backup seed + 2
};
SIM_API std::vector<uint8_t> BuildParadeRom(const ParadeRomRecipe& recipe);

}  // namespace sim

// Images of the dock's Parade MCUs (sim/include/sim/parade_image.h).
#include "sim/parade_image.h"

#include <algorithm>
#include <random>

namespace sim {

// Builds repeatable flash contents for the simulated MCU: an erased array with a boot word at 0
// and up to three banks of pseudo-random filler, each stamped with its version.
std::vector<uint8_t> BuildParadeBank(uint32_t version, uint32_t seed) {
  std::vector<uint8_t> bank(ParadeFlashLayout::kBankBytes);
  std::minstd_rand random(seed);
  // Values 0x00-0xFE only: no page is left erased, so every page is written.
  for (uint8_t& byte : bank) byte = static_cast<uint8_t>(random() % 0xFF);
  // High byte first: 0x010203 is stored as 01 02 03, and bits above 23 are dropped.
  for (int i = 0; i < 3; ++i)
    bank[ParadeFlashLayout::kVersionOffset + i] = static_cast<uint8_t>(version >> (16 - 8 * i));
  return bank;
}

std::vector<uint8_t> BuildParadeRom(const ParadeRomRecipe& recipe) {
  std::vector<uint8_t> rom(ParadeFlashLayout::kFlashBytes, 0xFF);
  for (int i = 0; i < 4; ++i) rom[i] = static_cast<uint8_t>(recipe.bootWord >> (24 - 8 * i));
  const std::pair<uint32_t, std::optional<uint32_t>> banks[] = {{ParadeFlashLayout::kBank1, recipe.bank1},
                                                                {ParadeFlashLayout::kBank2, recipe.bank2},
                                                                {ParadeFlashLayout::kBackup, recipe.backup}};
  uint32_t seed = recipe.seed;
  for (const auto& [address, version] : banks) {
    if (version) {
      const std::vector<uint8_t> bank = BuildParadeBank(*version, seed);
      std::copy(bank.begin(), bank.end(), rom.begin() + address);
    }
    // The seed moves on for an absent bank too, so leaving one out does not change the filler of
    // the banks after it.
    ++seed;
  }
  return rom;
}

}  // namespace sim

// Writes the PD fuzz target's seed corpus into a folder: every named recipe of the PD image
// builder, as ".bin" and as ".rom", for each kind and PD the target tells apart.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/hub_sign.h"
#include "sim/zq8373_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pd_image_seeds FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const sim::hub::RsaSigner rsa;
  const sim::hub::EcdsaSigner ecdsa;
  size_t count = 0;
  for (const auto& named : sim::pd::NamedRecipes()) {
    const sim::pd::Image image = sim::pd::BuildImage(named.recipe, &rsa, &ecdsa);
    const uint8_t kind = static_cast<uint8_t>(named.recipe.parts.front().kind & 7);
    // Selector: kind, the PD (bits 3-4), mask ROM (bit 5), ".rom" (bit 7); then the target's slave.
    for (uint8_t device = 0; device < 4; ++device) {
      const uint8_t selector = static_cast<uint8_t>(kind | device << 3 | (named.recipe.rom ? 0x80 : 0));
      std::ofstream out(folder / ("seed-" + std::to_string(count++)), std::ios::binary);
      out.put(static_cast<char>(selector));
      out.put(static_cast<char>(named.recipe.parts.front().slave));
      out.write(reinterpret_cast<const char*>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
    }
  }
  std::cout << count << " seeds\n";
  return 0;
}

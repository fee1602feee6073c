// Writes a Parade MCU bank image or a whole-flash ".rom":
//   make_parade_image [--version V] [--seed N] OUTPUT
//   make_parade_image --rom [--boot W] [--bank1 V] [--bank2 V] [--backup V] [--seed N] OUTPUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "../../src/json_number.h"
#include "sim/parade_image.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: make_parade_image [--version V] [--seed N] OUTPUT\n"
               "       make_parade_image --rom [--boot W] [--bank1 V] [--bank2 V] [--backup V] [--seed N] OUTPUT\n"
               "A bank image is 0x21000 bytes with the 24-bit version V (default 0x010000) at 0x100-0x102;\n"
               "--rom writes the whole 0x80000-byte flash with boot word W (default 1) and the banks\n"
               "given (a bank without a version stays erased).\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long version = 0x010000, seed = 1, boot = 1;
  std::optional<unsigned long> banks[3];
  bool rom = false;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](unsigned long max, unsigned long& into) {
      return i + 1 < argc && sim::NumberArgument(argv[++i], max, into);
    };
    const char* bankNames[] = {"--bank1", "--bank2", "--backup"};
    int bank = -1;
    for (int b = 0; b < 3; ++b)
      if (!std::strcmp(argv[i], bankNames[b])) bank = b;
    if (bank >= 0) {
      unsigned long v = 0;
      if (!value(0xFFFFFF, v)) return Usage();
      banks[bank] = v;
    } else if (!std::strcmp(argv[i], "--version")) {
      if (!value(0xFFFFFF, version)) return Usage();
    } else if (!std::strcmp(argv[i], "--seed")) {
      if (!value(0xFFFFFFFFul, seed)) return Usage();
    } else if (!std::strcmp(argv[i], "--boot")) {
      if (!value(0xFFFFFFFFul, boot)) return Usage();
    } else if (!std::strcmp(argv[i], "--rom")) {
      rom = true;
    } else if (argv[i][0] == '-' || !output.empty()) {
      return Usage();
    } else {
      output = argv[i];
    }
  }
  if (output.empty()) return Usage();
  std::vector<uint8_t> file;
  if (rom) {
    sim::ParadeRomRecipe recipe;
    recipe.bootWord = static_cast<uint32_t>(boot);
    recipe.seed = static_cast<uint32_t>(seed);
    std::optional<uint32_t>* into[] = {&recipe.bank1, &recipe.bank2, &recipe.backup};
    for (int b = 0; b < 3; ++b)
      if (banks[b]) *into[b] = static_cast<uint32_t>(*banks[b]);
    file = sim::BuildParadeRom(recipe);
  } else {
    file = sim::BuildParadeBank(static_cast<uint32_t>(version), static_cast<uint32_t>(seed));
  }
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::fprintf(stderr, "make_parade_image: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

// Writes a ZQ8373 PD firmware file: one part (".bin") or a copy of both banks (".rom"):
//   make_zq8373_image [--version V] [--slave S] [--kib K] [--seed N] [--kind 2|3]
//                     [--rom [--version1 V]] OUTPUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "../../src/json_number.h"
#include "sim/zq8373_image.h"

namespace {

// Prints the help to stderr and gives main its exit status for bad arguments, 2, as distinct from
// the 1 of a failed write.
int Usage() {
  std::fprintf(stderr,
               "usage: make_zq8373_image [--version V] [--slave S] [--kib K] [--seed N] [--kind 2|3]\n"
               "                         [--rom [--version1 V]] OUTPUT\n"
               "OUTPUT is one part of K KiB (default 64) of version V (default 0x0102) built for the PD at\n"
               "slave address S (default 0x60); --rom writes both banks, bank 1 of version --version1\n"
               "(default V).\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long version = 0x0102, slave = 0x60, kib = 64, seed = 1, kind = 2;
  std::optional<unsigned long> version1;
  bool rom = false;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    // Consumes the argument after the option. With none left it returns false before i moves, and
    // the option ends in the usage text.
    auto value = [&](unsigned long max, unsigned long& into) {
      return i + 1 < argc && sim::NumberArgument(argv[++i], max, into);
    };
    if (!std::strcmp(argv[i], "--version")) {
      if (!value(0xFFFF, version)) return Usage();
    } else if (!std::strcmp(argv[i], "--version1")) {
      unsigned long v = 0;
      if (!value(0xFFFF, v)) return Usage();
      version1 = v;
    } else if (!std::strcmp(argv[i], "--slave")) {
      if (!value(0xFF, slave)) return Usage();
    } else if (!std::strcmp(argv[i], "--kib")) {
      // Allows any whole number from 4 to 64, not just powers of two: 5 gives a part of 5120
      // bytes.
      if (!value(64, kib) || kib < 4) return Usage();
    } else if (!std::strcmp(argv[i], "--seed")) {
      if (!value(0xFF, seed)) return Usage();
    } else if (!std::strcmp(argv[i], "--kind")) {
      // The helper enforces the upper limit 3 and the second test the lower limit 2.
      if (!value(3, kind) || kind < 2) return Usage();
    } else if (!std::strcmp(argv[i], "--rom")) {
      rom = true;
    } else if (argv[i][0] == '-' || !output.empty()) {
      return Usage();
    } else {
      output = argv[i];
    }
  }
  // Tested after the loop, so --version1 may stand before --rom. Without --rom there is no bank 1
  // for it to apply to.
  if (output.empty() || (version1 && !rom)) return Usage();
  sim::pd::ImageRecipe recipe;
  // A reference into the vector, which push_back may invalidate. It must not be used after the
  // second part has been added.
  sim::pd::Part& part = recipe.parts[0];
  part.kind = static_cast<uint32_t>(kind);
  part.version = static_cast<uint16_t>(version);
  part.slave = static_cast<uint8_t>(slave);
  part.size = static_cast<uint32_t>(kib * 1024);
  part.seed = static_cast<uint8_t>(seed);
  if (rom) {
    recipe.rom = true;
    // A copy of the finished first part, so both banks share kind, slave address and size. Bank,
    // version and seed are replaced below.
    sim::pd::Part second = part;
    second.bank = 1;
    second.version = static_cast<uint16_t>(version1.value_or(version));
    // Wraps in 8 bits, so seed 0xFF gives bank 1 the seed 0.
    second.seed = static_cast<uint8_t>(seed + 1);
    // The recipe starts with the one part filled in above, and bank 1 follows it in the list.
    recipe.parts.push_back(second);
  }
  const sim::pd::Image image = sim::pd::BuildImage(recipe);
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
  // One test covers open and write: a stream that failed to open stays failed, and the write does
  // nothing.
  if (!out) {
    std::fprintf(stderr, "make_zq8373_image: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

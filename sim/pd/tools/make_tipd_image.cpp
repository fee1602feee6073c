// Writes a TI PD region image, a whole flash image or the PD's 1 MiB factory flash:
//   make_tipd_image [--version V] [--version1 V] [--patch N] [--whole | --flash] [--prefix] OUTPUT
#include <cstdio>
#include <cstring>
#include <string>

#include "../../src/json_number.h"
#include "sim/ti_pd_image.h"

namespace {

// Returns the exit status so that callers can write return Usage(). Bad arguments end in 2, a file
// that cannot be written in 1.
int Usage() {
  std::fprintf(stderr,
               "usage: make_tipd_image [--version V] [--version1 V] [--patch N] [--whole | --flash] [--prefix]\n"
               "                       OUTPUT\n"
               "Without --whole or --flash OUTPUT is a region image of version V with N bytes of patch\n"
               "code (default 0x2000); --whole writes the boot area and both regions (region 1 of\n"
               "version --version1, default V), --flash the same in a whole 1 MiB flash. --prefix puts\n"
               "4 bytes in front.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long version = 0x00010000, patch = 0x2000;
  std::optional<unsigned long> version1;
  bool whole = false, flash = false, prefix = false;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    // Takes the next argument as the option's number and moves i past it, so the loop does not see
    // it again. The bounds test comes first and keeps argv[++i] off the end.
    auto value = [&](unsigned long max, unsigned long& into) {
      return i + 1 < argc && sim::NumberArgument(argv[++i], max, into);
    };
    if (!std::strcmp(argv[i], "--version")) {
      if (!value(0xFFFFFFFFul, version)) return Usage();
    } else if (!std::strcmp(argv[i], "--version1")) {
      // Parsed into a local so that version1 stays empty unless the option was given. An explicit
      // 0 therefore differs from no option.
      unsigned long v = 0;
      if (!value(0xFFFFFFFFul, v)) return Usage();
      version1 = v;
    } else if (!std::strcmp(argv[i], "--patch")) {
      // Accepts 1 to 0x70000 bytes of patch.
      if (!value(0x70000, patch) || patch == 0) return Usage();
    } else if (!std::strcmp(argv[i], "--whole")) {
      whole = true;
    } else if (!std::strcmp(argv[i], "--flash")) {
      flash = true;
    } else if (!std::strcmp(argv[i], "--prefix")) {
      prefix = true;
    } else if (argv[i][0] == '-' || !output.empty()) {
      // Reached by an unknown option and by a second output name.
      return Usage();
    } else {
      output = argv[i];
    }
  }
  if (output.empty() || (whole && flash)) return Usage();
  sim::tipd::FlashRecipe recipe;
  recipe.region0.version = static_cast<uint32_t>(version);
  recipe.region0.patchLength = static_cast<uint32_t>(patch);
  // Copied after region 0 has its patch length, so --patch applies to both regions. Only version
  // and seed are then set apart.
  recipe.region1 = recipe.region0;
  recipe.region1.version = static_cast<uint32_t>(version1.value_or(version));
  recipe.region1.seed = 2;
  // A plain region image is built from region 0 alone, so --version1 matters only with --whole or
  // --flash.
  std::vector<uint8_t> file = whole   ? sim::tipd::MakeWholeImage(recipe)
                              : flash ? sim::tipd::MakeFlash(recipe)
                                      : sim::tipd::MakeRegion(recipe.region0);
  // Added last, which moves the finished image up by 4 bytes and leaves the offsets stored in it
  // unchanged.
  if (prefix) file = sim::tipd::Prefixed(file);
  if (!sim::tipd::WriteFile(output, file)) {
    std::fprintf(stderr, "make_tipd_image: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

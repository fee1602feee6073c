// Writes a Novatek scaler firmware image, or a scaler's whole flash with one area in place:
//   make_novatek_image [--bytes N] [--seed S] IMAGE
//   make_novatek_image --flash MiB [--area 1|2] [--bytes N] [--seed S] FLASH
#include <cstdio>
#include <cstring>
#include <string>

#include "../../src/json_number.h"
#include "sim/novatek_image.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: make_novatek_image [--bytes N] [--seed S] [--flash MiB [--area 1|2]] OUTPUT\n"
               "Without --flash OUTPUT is a firmware image of N bytes (default 65536); with it, a\n"
               "flash of that size holding such an image in the area (default 1), marked valid.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long bytes = 65536, seed = 1, flashMiB = 0, area = 1;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](unsigned long max, unsigned long& into) {
      return i + 1 < argc && sim::NumberArgument(argv[++i], max, into);
    };
    if (!std::strcmp(argv[i], "--bytes")) {
      if (!value(64ul << 20, bytes)) return Usage();
    } else if (!std::strcmp(argv[i], "--seed")) {
      if (!value(0xFFFFFFFFul, seed)) return Usage();
    } else if (!std::strcmp(argv[i], "--flash")) {
      if (!value(64, flashMiB) || flashMiB == 0) return Usage();
    } else if (!std::strcmp(argv[i], "--area")) {
      if (!value(2, area) || area == 0) return Usage();
    } else if (argv[i][0] == '-' || !output.empty()) {
      return Usage();
    } else {
      output = argv[i];
    }
  }
  if (output.empty()) return Usage();
  sim::novatek::FirmwareRecipe recipe;
  recipe.bytes = bytes;
  recipe.seed = static_cast<uint32_t>(seed);
  std::vector<uint8_t> image = sim::novatek::MakeFirmware(recipe);
  std::vector<uint8_t> file = image;
  if (flashMiB) {
    file.assign(flashMiB << 20, 0xFF);
    sim::novatek::InstallArea(file, image, static_cast<int>(area), true);
  }
  if (!sim::novatek::WriteFile(output, file)) {
    std::fprintf(stderr, "make_novatek_image: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

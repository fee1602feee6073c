// Writes the fuzz target's seed corpus into a folder: every layout of every chip, each for its
// own device and for none, and each broken variant the image builder knows.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "hub_image_inputs.h"

namespace {

using namespace sim::hub;

// The builder refuses a recipe a chip cannot have (a second bank of a one-bank chip): no seed.
void Write(const std::filesystem::path& folder, size_t& count, uint8_t selector, const ImageSpec& recipe) {
  // Declared outside the try block so that the image outlives it and can be written below.
  HubImage image;
  try {
    image = BuildHubImage(recipe);
  } catch (const std::invalid_argument&) {
    // A refused recipe returns before the counter moves, so the seed numbers stay without gaps.
    return;
  }
  // The name uses the old value of count: the first seed is seed-0, and count then equals the
  // number of files named so far.
  std::ofstream out(folder / ("seed-" + std::to_string(count++)), std::ios::binary);
  // The selector goes in front as a single byte, so a seed is one byte longer than its image.
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: hub_image_seeds FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // Seventeen faults; a chip that can take them all gets 8 plain and container seeds, 1 ROM seed
  // and 17 broken ones, 26 in total.
  const Fault faults[] = {Fault::kTooShort,          Fault::kShortPadded,     Fault::kZeroSizeRegion,
                          Fault::kRegionPastEnd,     Fault::kTagOfOtherKind,  Fault::kUnknownTag,
                          Fault::kWrongCheckByte,    Fault::kWrongSum,        Fault::kSecondBankCut,
                          Fault::kSmallHubRegion,    Fault::kNoChipToken,     Fault::kCodeSigned,
                          Fault::kToolNotPlain,      Fault::kEndMarkerSet,    Fault::kRecordTooLarge,
                          Fault::kRecordOfOtherKind, Fault::kShortStampRegion};
  size_t count = 0;
  for (size_t d = 0; d < hubfuzz::kDeviceCount; ++d) {
    const hubfuzz::DeviceChip& chip = hubfuzz::kDevices[d];
    for (bool trailer : {false, true}) {
      for (ImageSpec recipe : {PlainSpec(chip.chip, chip.revision), ContainerSpec(chip.chip, chip.revision)}) {
        recipe.trailer = trailer;
        recipe.hub.bonding = chip.bonding;
        // Selector value 0 means no device, so table entry d is passed as d + 1; entry 0 is tried
        // with 0 and 1.
        for (size_t device : {size_t{0}, d + 1}) Write(folder, count, hubfuzz::Selector(0, device, false), recipe);
      }
    }
    ImageSpec rom = RomSpec(chip.chip, chip.revision);
    rom.hub.bonding = chip.bonding;
    Write(folder, count, hubfuzz::Selector(0, d + 1, true), rom);
    for (Fault fault : faults) {
      // This one fault starts from the ROM recipe, and the same flag tells the selector so; the
      // others start from the plain or container recipe.
      const bool romFault = fault == Fault::kSecondBankCut;
      ImageSpec recipe = romFault ? rom : PlainSpec(chip.chip, chip.revision);
      if (fault == Fault::kSmallHubRegion || fault == Fault::kShortStampRegion)
        recipe = ContainerSpec(chip.chip, chip.revision);
      // Both record faults are applied to a recipe with its trailer switched on, because PlainSpec
      // is used here without setting it otherwise.
      if (fault == Fault::kRecordTooLarge || fault == Fault::kRecordOfOtherKind) recipe.trailer = true;
      recipe.hub.bonding = chip.bonding;
      // WithFault can refuse a fault by throwing, outside the try block in Write, so it needs its
      // own handler; only this fault is then skipped.
      try {
        recipe = WithFault(recipe, fault);
      } catch (const std::invalid_argument&) {
        continue;
      }
      Write(folder, count, hubfuzz::Selector(0, d + 1, romFault), recipe);
    }
  }
  std::cout << count << " seeds in " << folder << "\n";
  return 0;
}

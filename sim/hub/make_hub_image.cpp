// Writes a hub firmware image file: make_hub_image [options] OUTPUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "sim/hub_image.h"

namespace {

using sim::hub::Fault;

const std::map<std::string, Fault>& Faults() {
  static const std::map<std::string, Fault> faults = {
      {"too-short", Fault::kTooShort},
      {"short-padded", Fault::kShortPadded},
      {"zero-size-region", Fault::kZeroSizeRegion},
      {"region-past-end", Fault::kRegionPastEnd},
      {"tag-of-other-kind", Fault::kTagOfOtherKind},
      {"unknown-tag", Fault::kUnknownTag},
      {"wrong-check-byte", Fault::kWrongCheckByte},
      {"wrong-sum", Fault::kWrongSum},
      {"second-bank-cut", Fault::kSecondBankCut},
      {"small-hub-region", Fault::kSmallHubRegion},
      {"no-chip-token", Fault::kNoChipToken},
      {"code-signed", Fault::kCodeSigned},
      {"tool-not-plain", Fault::kToolNotPlain},
      {"end-marker-set", Fault::kEndMarkerSet},
      {"record-too-large", Fault::kRecordTooLarge},
      {"record-of-other-kind", Fault::kRecordOfOtherKind},
      {"short-stamp-region", Fault::kShortStampRegion},
  };
  return faults;
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_hub_image [--chip ID] [--revision NN] [--kind K] [--version V]\n"
               "                      [--layout plain|container|rom] [--trailer] [--variant B]\n"
               "                      [--bonding B] [--fault NAME]... OUTPUT\n"
               "       make_hub_image --faults\n"
               "ID is the chip number 1-8 (default 5, ZQ4796); --kind chooses the region of a plain\n"
               "file (a container or .rom holds every kind of the chip); numbers may be 0x...; a\n"
               "fault applies to the image the other options describe.\n");
  return 2;
}

bool Number(const char* text, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(text, &end, 0);
  return end != text && *end == 0 && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long chip = 5, revision = 50, kind = 0, version = 0x0105, variant = 0, bonding = 0;
  std::string layout = "plain", output;
  bool trailer = false, haveVariant = false, haveBonding = false;
  std::vector<Fault> faults;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&](unsigned long max, unsigned long& out) {
      if (!value || !Number(value, max, out)) return false;
      ++i;
      return true;
    };
    if (arg == "--faults") {
      for (const auto& [name, fault] : Faults()) std::printf("%s\n", name.c_str());
      return 0;
    } else if (arg == "--chip") {
      if (!number(8, chip)) return Usage();
    } else if (arg == "--revision") {
      if (!number(99, revision)) return Usage();
    } else if (arg == "--kind") {
      if (!number(7, kind)) return Usage();
    } else if (arg == "--version") {
      if (!number(0xFFFF, version)) return Usage();
    } else if (arg == "--variant") {
      if (!number(0xFF, variant)) return Usage();
      haveVariant = true;
    } else if (arg == "--bonding") {
      if (!number(0xFF, bonding)) return Usage();
      haveBonding = true;
    } else if (arg == "--layout" && value) {
      layout = argv[++i];
    } else if (arg == "--trailer") {
      trailer = true;
    } else if (arg == "--fault" && value) {
      auto it = Faults().find(argv[++i]);
      if (it == Faults().end()) return Usage();
      faults.push_back(it->second);
    } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (output.empty()) return Usage();

  using namespace sim::hub;
  const auto id = static_cast<ChipId>(chip);
  const int rev = static_cast<int>(revision);
  const auto v = static_cast<uint16_t>(version);
  ImageSpec recipe;
  if (layout == "plain")
    recipe = PlainSpec(id, rev, static_cast<uint32_t>(kind), v);
  else if (layout == "container")
    recipe = ContainerSpec(id, rev, v);
  else if (layout == "rom")
    recipe = RomSpec(id, rev, v);
  else
    return Usage();
  recipe.trailer = trailer;
  if (haveVariant) recipe.hub.variant = static_cast<uint8_t>(variant);
  if (haveBonding) recipe.hub.bonding = static_cast<uint8_t>(bonding);
  try {
    for (Fault fault : faults) recipe = WithFault(recipe, fault);
    const HubImage image = BuildHubImage(recipe);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
    if (!out) {
      std::fprintf(stderr, "make_hub_image: cannot write %s\n", output.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_hub_image: %s\n", e.what());
    return 1;
  }
  return 0;
}

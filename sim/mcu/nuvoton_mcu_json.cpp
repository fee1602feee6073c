// The "nuvotonMcu" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/nuvoton_image.h"
#include "sim/nuvoton_mcu.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

// Applied to an attached device whose windows count from this moment, so nackAfter 0 refuses the
// very next transaction. A count without its starting key is an error, since it would have no
// effect.
void LoadFaults(NuvotonMcu& mcu, const json& faults) {
  OnlyKeys(faults,
           {"nackAfter", "nackCount", "badChecksumAfter", "badNumberAfter", "badCount", "neverReady", "powerLossAfter"},
           "nuvotonMcu faults");
  if (faults.contains("nackAfter"))
    mcu.NackAfter(Number(faults.at("nackAfter")), Number(faults.value("nackCount", json(NuvotonMcu::kForever))));
  else if (faults.contains("nackCount"))
    Fail("nuvotonMcu faults: nackCount without nackAfter");
  // The device holds one reply fault at a time, so the second call would replace the first.
  if (faults.contains("badChecksumAfter") && faults.contains("badNumberAfter"))
    Fail("nuvotonMcu faults: badChecksumAfter and badNumberAfter together");
  const uint64_t badCount = Number(faults.value("badCount", json(NuvotonMcu::kForever)));
  if (faults.contains("badChecksumAfter"))
    mcu.BadRepliesAfter(Number(faults.at("badChecksumAfter")), NuvotonMcu::ReplyFault::Checksum, badCount);
  else if (faults.contains("badNumberAfter"))
    mcu.BadRepliesAfter(Number(faults.at("badNumberAfter")), NuvotonMcu::ReplyFault::Number, badCount);
  else if (faults.contains("badCount"))
    Fail("nuvotonMcu faults: badCount without badChecksumAfter or badNumberAfter");
  // No update has run yet at load time, so this arms the fault for the first one.
  if (faults.value("neverReady", false)) mcu.NeverReady();
  if (faults.contains("powerLossAfter")) mcu.PowerLossAfter(Number(faults.at("powerLossAfter")));
}

// Order matters: the image goes in first, contents blocks patch it, and faults come last.
void LoadNuvotonMcu(HubVendor& hub, const json& device) {
  OnlyKeys(device, {"model", "address", "apromSize", "eraseMs", "image", "contents", "faults"}, "nuvotonMcu");
  NuvotonMcuConfig config;
  Read(device, "apromSize", config.apromSize);
  Read(device, "eraseMs", config.eraseMs);
  // Up to 16 MiB, that size included; zero is refused.
  if (config.apromSize == 0 || config.apromSize > (1u << 24)) Fail("nuvotonMcu apromSize out of range");
  auto mcu = AttachNuvotonMcu(hub, config,
                              static_cast<uint8_t>(Number(device.value("address", json(NuvotonMcu::kDefaultAddress)))));
  auto preset = [&](size_t address, const std::vector<uint8_t>& bytes) {
    // LoadAprom drops bytes past the end without a word, so the range is checked here. The address
    // is compared first to keep the subtraction from wrapping: with 0x10000 bytes of APROM, 16
    // bytes at 0xFFF0 fit and 17 fail.
    if (address > config.apromSize || bytes.size() > config.apromSize - address)
      Fail("nuvotonMcu contents past its APROM");
    mcu->LoadAprom(address, bytes);
  };
  if (device.contains("image")) {
    const json& image = device.at("image");
    OnlyKeys(image, {"version", "size", "seed"}, "nuvotonMcu image");
    // Keys left out keep the recipe's own defaults; the size does not follow apromSize, so an
    // image larger than the APROM is refused by preset.
    NuvotonApromRecipe recipe;
    Read(image, "version", recipe.version);
    Read(image, "size", recipe.size);
    Read(image, "seed", recipe.seed);
    preset(0, BuildNuvotonAprom(recipe));
  }
  for (const json& block : device.value("contents", json::array())) {
    OnlyKeys(block, {"address", "bytes"}, "nuvotonMcu contents");
    // Blocks are written in list order, so where two overlap the later one wins.
    preset(Number(block.at("address")), ByteList(block.at("bytes")));
  }
  if (device.contains("faults")) LoadFaults(*mcu, device.at("faults"));
}

const I2cModelRegistrar kNuvotonMcu("nuvotonMcu", LoadNuvotonMcu);

}  // namespace

}  // namespace sim

// The "registerMcu" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/register_mcu.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

// Creates a register MCU from its JSON entry: attaches it, loads the flash contents, then arms the
// faults, whose counts start from the transactions seen by then.
void LoadRegisterMcu(HubVendor& hub, const json& device) {
  OnlyKeys(device, {"model", "address", "contents", "faults"}, "registerMcu");
  auto mcu =
      AttachRegisterMcu(hub, static_cast<uint8_t>(Number(device.value("address", json(RegisterMcu::kDefaultAddress)))));
  LoadContents(device, RegisterMcu::kFlashSize, "registerMcu",
               [&](size_t address, const std::vector<uint8_t>& bytes) { mcu->LoadFlash(address, bytes); });
  if (!device.contains("faults")) return;
  const json& faults = device.at("faults");
  OnlyKeys(faults, {"nackAfter", "nackCount", "stallAfter"}, "registerMcu faults");
  // Without nackCount the refusals go on until cleared. A nackCount alone is an error, as it has
  // no starting point.
  if (faults.contains("nackAfter"))
    mcu->NackAfter(Number(faults.at("nackAfter")), Number(faults.value("nackCount", json(RegisterMcu::kForever))));
  else if (faults.contains("nackCount"))
    Fail("registerMcu faults: nackCount without nackAfter");
  if (faults.contains("stallAfter")) mcu->StallAfter(Number(faults.at("stallAfter")));
}

// Constructing this object registers the loader under its model name.
const I2cModelRegistrar kRegisterMcu("registerMcu", LoadRegisterMcu);

}  // namespace

}  // namespace sim

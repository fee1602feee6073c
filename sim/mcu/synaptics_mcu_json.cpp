// The "synapticsMcu" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/synaptics_mcu.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

void LoadSynapticsMcu(HubVendor& hub, const json& device) {
  OnlyKeys(device, {"model", "address", "enableString", "contents", "busyMs", "faults"}, "synapticsMcu");
  auto mcu = AttachSynapticsMcu(
      hub, static_cast<uint8_t>(Number(device.value("address", json(SynapticsMcu::kDefaultAddress)))),
      device.value("enableString", std::string("KOALA")));
  LoadContents(device, SynapticsMcu::kFlashSize, "synapticsMcu",
               [&](size_t address, const std::vector<uint8_t>& bytes) { mcu->LoadFlash(address, bytes); });
  std::map<uint8_t, uint64_t> busy;
  ReadNumberMap(device, "busyMs", busy);
  for (auto [code, ms] : busy) mcu->SetBusyMs(code, ms);
  if (!device.contains("faults")) return;
  const json& faults = device.at("faults");
  OnlyKeys(faults, {"nackAfter", "nackCount", "stallAfter", "busyForever", "failCommand", "dropPrograms"},
           "synapticsMcu faults");
  if (faults.contains("nackAfter"))
    mcu->NackAfter(Number(faults.at("nackAfter")), Number(faults.value("nackCount", json(SynapticsMcu::kForever))));
  else if (faults.contains("nackCount"))
    Fail("synapticsMcu faults: nackCount without nackAfter");
  if (faults.contains("stallAfter")) mcu->StallAfter(Number(faults.at("stallAfter")));
  bool busyForever = false;
  ReadBool(faults, "busyForever", busyForever);
  if (busyForever) mcu->BusyForever();
  std::map<uint8_t, uint8_t> fail;
  ReadNumberMap(faults, "failCommand", fail);
  for (auto [code, error] : fail) mcu->FailCommand(code, error);
  if (faults.contains("dropPrograms")) mcu->DropPrograms(Number(faults.at("dropPrograms")));
}

const I2cModelRegistrar kSynapticsMcu("synapticsMcu", LoadSynapticsMcu);

}  // namespace

}  // namespace sim

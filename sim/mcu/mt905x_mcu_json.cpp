// The "mt905xMcu" entry of a hub's "i2c" list in a machine description
// (sim/include/sim/mt905x_mcu.h gives the keys).
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/mt905x_mcu.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

// Settles the whole configuration first, because attaching the MCU builds its flash and boot code
// from it; contents and faults then act on the finished device.
void LoadMt905xMcu(HubVendor& hub, const json& d) {
  OnlyKeys(d, {"model", "address", "ispKey", "wireRelay", "flash", "faults"}, "mt905xMcu");
  Mt905xMcuConfig config;
  Read(d, "address", config.ispAddress);
  if (d.contains("ispKey")) {
    auto key = ByteList(d.at("ispKey"));
    // Checked before the copy: a longer key would run past the end of the fixed-size array, a
    // shorter one would leave default bytes at its tail.
    if (key.size() != config.ispKey.size()) Fail("mt905xMcu ispKey must be 5 bytes");
    std::copy(key.begin(), key.end(), config.ispKey.begin());
  }
  ReadBool(d, "wireRelay", config.wireRelay);
  const json flash = d.value("flash", json::object());
  OnlyKeys(flash, {"jedecId", "powerUpStatus", "bootBytes", "bootSeed", "contents", "faults"}, "mt905xMcu flash");
  Read(flash, "jedecId", config.jedecId);
  Read(flash, "powerUpStatus", config.powerUpStatus);
  Read(flash, "bootBytes", config.bootBytes);
  // The constructor would quietly cut a larger value to the flash size; a description gets an
  // error instead.
  if (config.bootBytes > Mt905xMcu::kFlashBytes) Fail("mt905xMcu bootBytes past the end of its flash");
  Read(flash, "bootSeed", config.bootSeed);

  auto mcu = AttachMt905xMcu(hub, config);
  // Contents land over the generated boot code, so a block at address 0 replaces its start.
  LoadContents(flash, Mt905xMcu::kFlashBytes, "mt905xMcu flash",
               [&](size_t address, const std::vector<uint8_t>& bytes) { mcu->flash().Load(address, bytes); });
  if (flash.contains("faults")) LoadFlashFaults(mcu->flash(), flash.at("faults"));
  for (const json& f : d.value("faults", json::array())) {
    OnlyKeys(f, {"kind", "address", "times"}, "mt905xMcu fault");
    auto kind = MStarFaultKindFromName(f.at("kind").get<std::string>());
    // RefuseDebugKey has a name the lookup knows, but it is refused here just like a misspelt
    // kind.
    if (!kind || *kind == MStarScaler::FaultKind::RefuseDebugKey)
      Fail("mt905xMcu: unknown fault kind " + f.at("kind").get<std::string>());
    std::optional<uint32_t> address;
    if (f.contains("address")) address = static_cast<uint32_t>(Number(f.at("address")));
    mcu->Inject(*kind, f.contains("times") ? Number(f.at("times")) : Mt905xMcu::kForever, address);
  }
}

const I2cModelRegistrar kMt905xMcu("mt905xMcu", LoadMt905xMcu);

}  // namespace

}  // namespace sim

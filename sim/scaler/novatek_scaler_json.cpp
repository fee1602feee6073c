// The "novatekScaler" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/machine.h"
#include "sim/novatek_scaler.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

NovatekUnlockPair Pair(const json& value) {
  // Only the shape is checked here; what counts as a number is left to Number, and the casts then
  // keep the low 16, 16 and 8 bits.
  if (!value.is_array() || value.size() != 3) Fail("novatekScaler: an unlock pair is [register, register, value]");
  return {static_cast<uint16_t>(Number(value[0])), static_cast<uint16_t>(Number(value[1])),
          static_cast<uint8_t>(Number(value[2]))};
}

// A key left out keeps the default that NovatekScalerConfig gives it, so an entry without options
// yields the default chip. Unknown keys are dealt with before this, by OnlyKeys in
// LoadNovatekScaler.
NovatekScalerConfig ReadConfig(const json& entry) {
  NovatekScalerConfig config;
  if (entry.contains("flashMiB")) config.flashMiB = Number(entry.at("flashMiB"));
  if (entry.contains("flashPart")) config.flashPart = entry.at("flashPart").get<std::string>();
  if (entry.contains("jedecId")) config.jedecId = static_cast<uint32_t>(Number(entry.at("jedecId")));
  if (entry.contains("strict")) config.strict = entry.at("strict").get<bool>();
  if (entry.contains("mcuIdAfterTries")) config.mcuIdAfterTries = static_cast<int>(Number(entry.at("mcuIdAfterTries")));
  if (entry.contains("variant")) config.variant = static_cast<uint8_t>(Number(entry.at("variant")));
  if (entry.contains("unlock1")) config.unlock1 = Pair(entry.at("unlock1"));
  if (entry.contains("unlock2")) config.unlock2 = Pair(entry.at("unlock2"));
  // Without "enforce" the loop runs over an empty array. Names can come in any order or twice,
  // since each one just sets its flag to true.
  for (const json& what : entry.value("enforce", json::array())) {
    const std::string name = what.get<std::string>();
    if (name == "unlock1")
      config.enforceUnlock1 = true;
    else if (name == "unlock2")
      config.enforceUnlock2 = true;
    else if (name == "leon2")
      config.enforceLeon2Hold = true;
    else
      Fail("novatekScaler: nothing to enforce named " + name);
  }
  return config;
}

void LoadNovatekScaler(HubVendor& hub, const json& entry) {
  OnlyKeys(entry,
           {"model", "flashMiB", "flashPart", "jedecId", "strict", "mcuIdAfterTries", "variant", "unlock1", "unlock2",
            "enforce", "contents", "loadFrom", "saveTo", "faults"},
           "novatekScaler");
  Machine& machine = LoadingMachine();
  std::shared_ptr<NovatekScaler> scaler;
  // A configuration refused with invalid_argument is reported like any other mistake in the
  // description. The code below relies on Fail not returning, because scaler would still be null.
  try {
    scaler = AttachNovatekScaler(machine, hub, ReadConfig(entry));
  } catch (const std::invalid_argument& e) {
    Fail(e.what());
  }
  // The file goes in before the inline contents, so where both cover an address "contents" is
  // written last.
  if (entry.contains("loadFrom")) LoadFlashFile(machine, scaler->flash(), entry.at("loadFrom"));
  LoadContents(entry, scaler->flash().size(), "novatekScaler",
               [&](size_t address, const std::vector<uint8_t>& bytes) { scaler->LoadFlash(address, bytes); });
  if (entry.contains("saveTo")) scaler->SaveFlashTo(machine.DescriptionPath(entry.at("saveTo").get<std::string>()));
  if (!entry.contains("faults")) return;
  const json& faults = entry.at("faults");
  OnlyKeys(faults, {"failStatus", "stickBusy", "wrongChecksum", "stallAfter", "stallCount"}, "novatekScaler faults");
  if (faults.contains("failStatus")) scaler->FailStatus(Number(faults.at("failStatus")));
  if (faults.contains("stickBusy")) scaler->StickBusy(Number(faults.at("stickBusy")));
  if (faults.contains("wrongChecksum")) scaler->WrongChecksum(Number(faults.at("wrongChecksum")));
  // A stall without a count lasts: {"stallAfter": 3} calls StallAfter(3, kForever). The default is
  // wrapped in json so that both cases pass through Number.
  if (faults.contains("stallAfter"))
    scaler->StallAfter(Number(faults.at("stallAfter")),
                       Number(faults.value("stallCount", json(NovatekScaler::kForever))));
  else if (faults.contains("stallCount"))
    Fail("novatekScaler faults: stallCount without stallAfter");
}

// The constructor of this namespace-scope object ties the model name to the loader; nothing else
// here refers to LoadNovatekScaler.
const I2cModelRegistrar kNovatekScaler("novatekScaler", LoadNovatekScaler);

}  // namespace

}  // namespace sim

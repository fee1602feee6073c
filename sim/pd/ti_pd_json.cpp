// The "tiPd" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "../src/hub_description.h"
#include "sim/machine.h"
#include "sim/ti_pd.h"
#include "sim/ti_pd_image.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

// A missing key leaves the default in place. A present one replaces the whole array, with zeros
// behind a short list: two given bytes for an array of four clear the last two.
template <size_t N>
void ReadBytes(const json& entry, const char* key, std::array<uint8_t, N>& into) {
  if (!entry.contains(key)) return;
  std::vector<uint8_t> bytes = ByteList(entry.at(key));
  // Checked before the copy, which has no bound of its own.
  if (bytes.size() > N) Fail(std::string("tiPd: ") + key + " holds at most " + std::to_string(N) + " bytes");
  into.fill(0);
  std::copy(bytes.begin(), bytes.end(), into.begin());
}

// Covers only the keys that form the TiPdConfig. LoadTiPd handles factory, loadFrom, contents and
// faults itself, once the PD exists.
TiPdConfig ReadConfig(const json& entry) {
  TiPdConfig config;
  Read(entry, "address", config.address);
  Read(entry, "bootMs", config.bootMs);
  Read(entry, "version", config.version);
  Read(entry, "settingsOffset", config.settingsOffset);
  ReadBool(entry, "checkWord", config.checkWord);
  ReadBool(entry, "answerAtOnce", config.answerAtOnce);
  ReadBool(entry, "stayInBoot", config.stayInBoot);
  ReadBytes(entry, "bootFlags", config.bootFlags);
  ReadBytes(entry, "portConfig", config.portConfig);
  return config;
}

// The recipe's other fields, such as its fault and its records, have no key here and keep their
// defaults.
tipd::RegionRecipe Region(const json& entry) {
  OnlyKeys(entry, {"version", "configOffset", "configLength", "patchOffset", "patchLength", "seed"}, "tiPd region");
  tipd::RegionRecipe recipe;
  Read(entry, "version", recipe.version);
  Read(entry, "configOffset", recipe.configOffset);
  Read(entry, "configLength", recipe.configLength);
  Read(entry, "patchOffset", recipe.patchOffset);
  Read(entry, "patchLength", recipe.patchLength);
  Read(entry, "seed", recipe.seed);
  return recipe;
}

void LoadFaults(TiPd& pd, const json& faults) {
  OnlyKeys(faults, {"answers", "reject", "losePowerAfter", "flash"}, "tiPd faults");
  // Each entry: {command, times (default all), after}, and the status of an answer.
  auto each = [&](const char* list, std::initializer_list<const char*> keys, auto apply) {
    // A list that is not given counts as empty, so its loop does nothing.
    for (const json& f : faults.value(list, json::array())) {
      OnlyKeys(f, keys, std::string("tiPd ") + list);
      // The command is required, while a fault without times lasts for good and one without after
      // starts at once. The whole entry goes along too, because answers also need its status.
      apply(f, f.at("command").get<std::string>(), f.contains("times") ? Number(f.at("times")) : TiPd::kForever,
            f.contains("after") ? Number(f.at("after")) : 0);
    }
  };
  each("answers", {"command", "status", "times", "after"},
       [&](const json& f, const std::string& command, uint64_t times, uint64_t after) {
         // Only the low byte of the status is kept, so 0x101 would be injected as 0x01.
         pd.InjectAnswer(command, static_cast<uint8_t>(Number(f.at("status"))), times, after);
       });
  each("reject", {"command", "times", "after"},
       [&](const json&, const std::string& command, uint64_t times, uint64_t after) {
         pd.RejectCommand(command, times, after);
       });
  if (faults.contains("losePowerAfter")) pd.LosePowerAfter(Number(faults.at("losePowerAfter")));
  if (faults.contains("flash")) LoadFlashFaults(pd.flash(), faults.at("flash"));
}

// The order matters: the PD is attached first, then factory, loadFrom and contents fill its flash
// in turn, so a later source replaces bytes of an earlier one. Faults are set up last, on the
// filled flash.
void LoadTiPd(HubVendor& hub, const json& entry) {
  OnlyKeys(entry,
           {"model", "address", "bootFlags", "bootMs", "version", "portConfig", "settingsOffset", "checkWord",
            "answerAtOnce", "stayInBoot", "factory", "loadFrom", "contents", "faults"},
           "tiPd");
  std::shared_ptr<TiPd> pd;
  // Turns a configuration the PD refuses into an error of the machine description. Other
  // exceptions pass through unchanged.
  try {
    pd = AttachTiPd(hub, ReadConfig(entry));
  } catch (const std::invalid_argument& e) {
    Fail(e.what());
  }
  if (entry.contains("factory")) {
    const json& factory = entry.at("factory");
    OnlyKeys(factory, {"region0", "region1"}, "tiPd factory");
    tipd::FlashRecipe recipe;
    // A region left out is still built, from the defaults of FlashRecipe.
    if (factory.contains("region0")) recipe.region0 = Region(factory.at("region0"));
    if (factory.contains("region1")) recipe.region1 = Region(factory.at("region1"));
    std::vector<uint8_t> flash = tipd::MakeFlash(recipe);
    // MakeFlash grows past the flash size when a region lies too far up or is too long, so the
    // size is tested before loading.
    if (flash.size() > TiPd::kFlashSize) Fail("tiPd factory: the regions do not fit the flash");
    pd->LoadFlash(0, flash);
  }
  if (entry.contains("loadFrom")) LoadFlashFile(LoadingMachine(), pd->flash(), entry.at("loadFrom"));
  LoadContents(entry, TiPd::kFlashSize, "tiPd",
               [&](size_t address, const std::vector<uint8_t>& bytes) { pd->LoadFlash(address, bytes); });
  if (entry.contains("faults")) LoadFaults(*pd, entry.at("faults"));
}

// Constructed during static initialization, which hands the model name and its loader to the
// registrar without a call from elsewhere in this file.
const I2cModelRegistrar kTiPd("tiPd", LoadTiPd);

}  // namespace

}  // namespace sim

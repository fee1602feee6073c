// The "tiMcu" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/ti_mcu.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

std::array<uint8_t, 10> Field(const json& entry, const char* key, const std::array<uint8_t, 10>& otherwise) {
  if (!entry.contains(key)) return otherwise;
  const std::string text = entry.at(key).get<std::string>();
  if (text.size() > 10) Fail(std::string("tiMcu ") + key + " longer than 10 characters");
  std::array<uint8_t, 10> field{};
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

void LoadTiMcu(HubVendor& hub, const json& entry) {
  OnlyKeys(entry,
           {"model", "chip", "address", "state", "image", "contents", "loaderVersion", "hwRevision", "serialNumber",
            "modelName", "combinationId", "regionId", "mntFwPacketVersion", "restartMs", "readyAfterReads", "eraseMs",
            "faults"},
           "tiMcu");
  const std::string chip = entry.value("chip", std::string("IFBD"));
  if (chip != "IFBD" && chip != "FAN") Fail("tiMcu chip is \"IFBD\" or \"FAN\"");
  const TiMcuTarget target = chip == "IFBD" ? TiMcuTarget::Ifbd : TiMcuTarget::Fan;
  TiMcuConfig config = TiMcuConfig::For(target);
  Read(entry, "address", config.address);
  const std::string state = entry.value("state", std::string("application"));
  if (state != "application" && state != "loader") Fail("tiMcu state is \"application\" or \"loader\"");
  config.startInLoader = state == "loader";
  Read(entry, "loaderVersion", config.loaderVersion);
  config.hwRevision = Field(entry, "hwRevision", config.hwRevision);
  config.serialNumber = Field(entry, "serialNumber", config.serialNumber);
  config.modelName = Field(entry, "modelName", config.modelName);
  Read(entry, "combinationId", config.combinationId);
  Read(entry, "regionId", config.regionId);
  Read(entry, "mntFwPacketVersion", config.mntFwPacketVersion);
  Read(entry, "restartMs", config.restartMs);
  Read(entry, "readyAfterReads", config.readyAfterReads);
  Read(entry, "eraseMs", config.eraseMs);
  const uint32_t flashSize = config.flashSize;
  auto mcu = AttachTiMcu(hub, std::move(config));
  if (entry.contains("image")) {
    const json& image = entry.at("image");
    OnlyKeys(image, {"version", "seed"}, "tiMcu image");
    mcu->LoadImage(BuildTiMcuImage(target, static_cast<uint32_t>(Number(image.at("version"))),
                                   static_cast<uint32_t>(Number(image.value("seed", json(1))))));
  }
  for (const json& block : entry.value("contents", json::array())) {
    auto bytes = ByteList(block.at("bytes"));
    const size_t address = Number(block.at("address"));
    if (address > flashSize || bytes.size() > flashSize - address) Fail("tiMcu contents past its flash");
    mcu->LoadFlash(address, bytes);
  }
  if (!entry.contains("faults")) return;
  const json& faults = entry.at("faults");
  OnlyKeys(faults, {"neverReady", "refuseCrc", "goneInLoader", "powerLossAfter"}, "tiMcu faults");
  bool flag = false;
  ReadBool(faults, "neverReady", flag);
  if (flag) mcu->NeverReady();
  if (faults.contains("refuseCrc")) {
    const json& refuse = faults.at("refuseCrc");
    if (refuse.is_boolean()) {
      if (refuse.get<bool>()) mcu->RefuseCrc();
    } else {
      mcu->RefuseCrc(Number(refuse));
    }
  }
  flag = false;
  ReadBool(faults, "goneInLoader", flag);
  if (flag) mcu->GoneInLoader();
  if (faults.contains("powerLossAfter")) mcu->PowerLossAfter(Number(faults.at("powerLossAfter")));
}

const I2cModelRegistrar kTiMcu("tiMcu", LoadTiMcu);

}  // namespace

}  // namespace sim

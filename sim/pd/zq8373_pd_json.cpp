// The ZQ8373 PDs of a machine description: "zq8373Pd" entries of a hub's "i2c" list and the
// "zq8373Billboard" section (sim/zq8373_pd.h).
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/usb_zq.h"
#include "sim/zq8373_image.h"
#include "sim/zq8373_pd.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

#define ZQ8373_CORE_KEYS "status1", "requireIsp", "neverAlert", "flash", "key", "banks"

Zq8373PdConfig ReadCore(const json& d) {
  Zq8373PdConfig config;
  Read(d, "status1", config.status1);
  ReadBool(d, "requireIsp", config.requireIsp);
  ReadBool(d, "neverAlert", config.neverAlert);
  if (d.contains("flash") && d.at("flash").contains("part")) {
    const std::string name = d.at("flash").at("part").get<std::string>();
    if (auto part = pd::FindFlashPart(name))
      config.flashPart = *part;
    else if (SpiFlashPart known = SpiFlashCatalogue::Find(name); !known.name.empty())
      config.flashPart = known;
    else
      Fail("zq8373Pd: no flash part named \"" + name + "\"");
  }
  return config;
}

// Contents, faults and the key into the core's flash, then the boot that reads them.
void FillCore(Machine& machine, Zq8373Pd& pd, const json& d) {
  if (d.contains("flash")) {
    const json& flash = d.at("flash");
    OnlyKeys(flash, {"part", "protect", "contents", "loadFrom", "faults"}, "zq8373Pd flash");
    if (flash.contains("loadFrom")) LoadFlashFile(machine, pd.flash(), flash.at("loadFrom"));
    for (const json& block : flash.value("contents", json::array())) {
      auto bytes = ByteList(block.at("bytes"));
      size_t address = Number(block.at("address"));
      if (address > pd.flash().size() || bytes.size() > pd.flash().size() - address)
        Fail("zq8373Pd flash contents past the flash");
      pd.flash().Load(address, bytes);
    }
    if (flash.contains("protect")) pd.flash().SetProtect(static_cast<uint8_t>(Number(flash.at("protect"))));
    if (flash.contains("faults")) LoadFlashFaults(pd.flash(), flash.at("faults"));
  }
  // Banks built from a part recipe: {"bank" 0 or 1, "version", "slave", "kib", "seed", "kind"}.
  for (const json& b : d.value("banks", json::array())) {
    OnlyKeys(b, {"bank", "version", "slave", "kib", "seed", "kind"}, "zq8373Pd banks");
    pd::Part part;
    const size_t bank = b.contains("bank") ? Number(b.at("bank")) : 0;
    if (bank > 1) Fail("zq8373Pd banks: bank 0 or 1");
    if (b.contains("version")) part.version = static_cast<uint16_t>(Number(b.at("version")));
    if (b.contains("slave")) part.slave = static_cast<uint8_t>(Number(b.at("slave")));
    if (b.contains("kib")) part.size = static_cast<uint32_t>(Number(b.at("kib")) * 1024);
    if (b.contains("seed")) part.seed = static_cast<uint8_t>(Number(b.at("seed")));
    if (b.contains("kind")) part.kind = static_cast<uint32_t>(Number(b.at("kind")));
    if (part.size < 1024 || part.size > 0x10000 || (part.kind != 2 && part.kind != 3))
      Fail("zq8373Pd banks: 1 to 64 KiB of kind 2 or 3");
    pd.flash().Load(bank * Zq8373Pd::kBank1, pd::PartBytes(part));
  }
  if (d.contains("key")) {
    auto key = ByteList(d.at("key"));
    if (key.size() != 530) Fail("zq8373Pd key: a text key has 530 bytes");
    pd.flash().Load(Zq8373Pd::kKeyAddress, key);
  }
  pd.Boot();
}

void LoadHubPd(HubVendor& hub, const json& d) {
  OnlyKeys(d, {"model", "address", "configuration", ZQ8373_CORE_KEYS}, "zq8373Pd");
  Machine& machine = LoadingMachine();
  if (!d.contains("address")) Fail("zq8373Pd: an address is needed");
  auto pd = AttachZq8373Pd(machine, hub, static_cast<uint8_t>(Number(d.at("address"))), ReadCore(d));
  if (d.contains("configuration"))
    SetZq8373ChainConfiguration(machine, hub, static_cast<uint8_t>(Number(d.at("configuration"))));
  FillCore(machine, *pd, d);
}

const I2cModelRegistrar kHubPd("zq8373Pd", LoadHubPd);

void LoadBillboard(Machine& machine, const json& d) {
  OnlyKeys(d,
           {"chip", "i2cScl", "i2cSda", "alertMask", "resetAbsentMs", "maskRomBcdDevice", "codesign", "hidToolCodesign",
            "fakeAuthenticity", "external", ZQ8373_CORE_KEYS},
           "zq8373Billboard");
  const std::string name = d.at("chip").get<std::string>();
  auto* chip = dynamic_cast<usb::ZqPdChip*>(machine.Part<usb::Tree>().FindChip(name));
  if (!chip) Fail("zq8373Billboard: no zqPd device named \"" + name + "\"");
  Zq8373BillboardConfig config;
  config.core = ReadCore(d);
  Read(d, "i2cScl", config.i2cScl);
  Read(d, "i2cSda", config.i2cSda);
  Read(d, "alertMask", config.alertMask);
  Read(d, "resetAbsentMs", config.resetAbsentMs);
  Read(d, "maskRomBcdDevice", config.maskRomBcdDevice);
  ReadBool(d, "codesign", config.codesign);
  ReadBool(d, "hidToolCodesign", config.hidToolCodesign);
  ReadBool(d, "fakeAuthenticity", config.fakeAuthenticity);
  Zq8373Billboard& board = AttachZq8373Billboard(machine, *chip, config);
  FillCore(machine, board.core(), d);
  board.Restart(false);
  for (const json& e : d.value("external", json::array())) {
    OnlyKeys(e, {"address", ZQ8373_CORE_KEYS}, "zq8373Billboard external");
    if (!e.contains("address")) Fail("zq8373Billboard external: an address is needed");
    auto pd = AttachZq8373Pd(board, static_cast<uint8_t>(Number(e.at("address"))), ReadCore(e));
    FillCore(machine, *pd, e);
  }
}

const SectionRegistrar kBillboards("zq8373Billboard", [](Machine& machine, const json& boards) {
  if (!boards.is_array()) Fail("zq8373Billboard must be an array");
  for (const json& board : boards) LoadBillboard(machine, board);
});

}  // namespace

}  // namespace sim

// The "paradeMcu" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/parade_image.h"
#include "sim/parade_mcu.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

// Turns a JSON description into an attached and booted MCU. LoadParadeMcu fills a config, attaches
// the MCU, loads its flash, power-cycles it so that it boots from those bytes, and arms protection
// and faults last. The registrar at the end ties the loader to its model name.
uint64_t Count(const json& value) {
  if (value.is_string() && value.get<std::string>() == "forever") return ParadeMcu::kForever;
  return Number(value);
}

// The part replaces the whole flash description, so it has to be read first; the ID and timings
// then override single fields of it.
void ReadFlashPart(ParadeMcuConfig& config, const json& flash) {
  if (flash.contains("part")) {
    config.flash = SpiFlashCatalogue::Find(flash.at("part").get<std::string>());
    if (config.flash.name.empty()) Fail("paradeMcu flash: unknown part " + flash.at("part").dump());
  }
  if (flash.contains("jedecId")) config.flash.jedecId = static_cast<uint32_t>(Number(flash.at("jedecId")));
  Read(flash, "sectorEraseMs", config.flash.times.sectorErase);
  Read(flash, "pageProgramUs", config.flash.times.pageProgramUs);
}

void LoadParadeMcu(HubVendor& hub, const json& entry) {
  OnlyKeys(entry,
           {"model", "address", "fifo", "ownerAfterReads", "busyReads", "bootBank", "loaderVersion", "rom", "flash",
            "faults"},
           "paradeMcu");
  ParadeMcuConfig config;
  Read(entry, "address", config.address);
  Read(entry, "fifo", config.fifo);
  // The FIFO number becomes the owner value and names block fifo - 1, so other numbers would match
  // neither block.
  if (config.fifo != 1 && config.fifo != 2) Fail("paradeMcu fifo: 1 or 2");
  if (entry.contains("ownerAfterReads")) config.ownerAfterReads = Count(entry.at("ownerAfterReads"));
  if (entry.contains("busyReads")) config.busyReads = Count(entry.at("busyReads"));
  Read(entry, "bootBank", config.bootBank);
  Read(entry, "loaderVersion", config.loaderVersion);
  // A missing entry becomes an empty object, so the lookups below need no separate case.
  const json flash = entry.value("flash", json::object());
  OnlyKeys(flash, {"part", "jedecId", "protect", "sectorEraseMs", "pageProgramUs", "contents", "faults"},
           "paradeMcu flash");
  ReadFlashPart(config, flash);
  auto mcu = AttachParadeMcu(hub, std::move(config));
  if (entry.contains("rom")) {
    const json& rom = entry.at("rom");
    OnlyKeys(rom, {"bootWord", "bank1", "bank2", "backup", "seed"}, "paradeMcu rom");
    ParadeRomRecipe recipe;
    Read(rom, "bootWord", recipe.bootWord);
    Read(rom, "seed", recipe.seed);
    for (auto [key, into] :
         {std::pair{"bank1", &recipe.bank1}, std::pair{"bank2", &recipe.bank2}, std::pair{"backup", &recipe.backup}})
      if (rom.contains(key)) *into = static_cast<uint32_t>(Number(rom.at(key)));
    // Fills the whole flash, so it goes before the contents, which can then overwrite parts of it.
    mcu->LoadFlash(0, BuildParadeRom(recipe));
  }
  LoadContents(flash, ParadeFlashLayout::kFlashBytes, "paradeMcu",
               [&](size_t address, const std::vector<uint8_t>& bytes) { mcu->LoadFlash(address, bytes); });
  // The MCU boots from what its flash now holds; the protect bits are set on the powered part.
  mcu->PowerCycle();
  if (flash.contains("protect")) mcu->flash().SetProtect(static_cast<uint8_t>(Number(flash.at("protect"))));
  if (flash.contains("faults")) LoadFlashFaults(mcu->flash(), flash.at("faults"));
  if (!entry.contains("faults")) return;
  // Armed after the boot, so the nackAfter count starts from the transactions seen up to this
  // point.
  const json& faults = entry.at("faults");
  OnlyKeys(faults, {"busyStuck", "ownerNever", "nackAfter", "nackCount", "skipErase"}, "paradeMcu faults");
  for (const json& skip : faults.value("skipErase", json::array())) {
    OnlyKeys(skip, {"address", "times"}, "paradeMcu skipErase");
    // Without times, erases of that sector are skipped until the faults are cleared.
    mcu->SkipErase(static_cast<uint32_t>(Number(skip.at("address"))),
                   skip.contains("times") ? Count(skip.at("times")) : ParadeMcu::kForever);
  }
  bool flag = false;
  ReadBool(faults, "busyStuck", flag);
  if (flag) mcu->StickBusy();
  // Cleared again so that a true busyStuck cannot carry over into ownerNever.
  flag = false;
  ReadBool(faults, "ownerNever", flag);
  if (flag) mcu->NeverAssignOwner();
  if (faults.contains("nackAfter"))
    mcu->NackAfter(Number(faults.at("nackAfter")),
                   faults.contains("nackCount") ? Count(faults.at("nackCount")) : ParadeMcu::kForever);
}

// Its construction during static initialisation is what registers the loader; nothing here calls
// LoadParadeMcu directly.
const I2cModelRegistrar kParadeMcu("paradeMcu", LoadParadeMcu);

}  // namespace

}  // namespace sim

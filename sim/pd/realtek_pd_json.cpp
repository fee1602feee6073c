// The "realtekPd" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/hub_vendor.h"
#include "sim/realtek_pd.h"
#include "sim/realtek_pd_image.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

// Turns a "realtekPd" entry into a PD attached to the hub, with its banks filled and its faults
// armed. LoadRealtekPd is registered under that name; it checks the configuration, attaches the
// PD, loads the banks, cycles the power and only then arms the faults. A bank can come from an
// image recipe, from raw bytes, or from both. Bad input goes to Fail, and the code after each such
// check relies on Fail not returning. Counts may be numbers or the word "forever".
uint64_t Count(const json& value) {
  if (value.is_string() && value.get<std::string>() == "forever") return RealtekPd::kForever;
  return Number(value);
}

std::vector<uint8_t> Image(const json& recipe) {
  OnlyKeys(recipe, {"version", "size", "codeLength", "seed", "broken"}, "realtekPd image");
  RealtekPdImageRecipe image;
  Read(recipe, "version", image.version);
  Read(recipe, "size", image.size);
  Read(recipe, "codeLength", image.codeLength);
  Read(recipe, "seed", image.seed);
  // Checked before the build, so an oversized recipe never gets its buffer allocated.
  if (image.size > RealtekPd::kBankSize) Fail("realtekPd image: larger than a bank");
  if (recipe.contains("broken")) {
    const std::string broken = recipe.at("broken").get<std::string>();
    if (broken == "marker")
      image.broken = RealtekPdImageRecipe::Broken::Marker;
    else if (broken == "checksum")
      image.broken = RealtekPdImageRecipe::Broken::Checksum;
    else if (broken == "length")
      image.broken = RealtekPdImageRecipe::Broken::Length;
    else if (broken == "blank")
      image.broken = RealtekPdImageRecipe::Broken::Blank;
    else
      Fail("realtekPd image: broken " + recipe.at("broken").dump());
  }
  return BuildRealtekPdImage(image);
}

void LoadBank(RealtekPd& pd, int bank, const json& entry) {
  OnlyKeys(entry, {"image", "contents"}, "realtekPd bank");
  // The image goes in first at address 0, so the "contents" blocks that follow, in list order, can
  // patch it.
  if (entry.contains("image")) pd.LoadBank(bank, 0, Image(entry.at("image")));
  for (const json& block : entry.value("contents", json::array())) {
    auto bytes = ByteList(block.at("bytes"));
    size_t address = Number(block.at("address"));
    // Comparing the address first keeps the subtraction from wrapping. An address equal to the
    // bank size passes only with an empty block.
    if (address > RealtekPd::kBankSize || bytes.size() > RealtekPd::kBankSize - address)
      Fail("realtekPd contents past its 128 KiB bank");
    pd.LoadBank(bank, address, bytes);
  }
}

void LoadFaults(RealtekPd& pd, const json& faults) {
  OnlyKeys(faults, {"status", "nackAfter", "nackCount", "corruptReads", "powerLossAfter"}, "realtekPd faults");
  for (const json& entry : faults.value("status", json::array())) {
    OnlyKeys(entry, {"status", "command", "after", "polls"}, "realtekPd faults status");
    RealtekPdStatusFault fault;
    Read(entry, "status", fault.status);
    if (entry.contains("command")) fault.command = static_cast<uint8_t>(Number(entry.at("command")));
    Read(entry, "after", fault.after);
    if (entry.contains("polls")) fault.polls = Count(entry.at("polls"));
    pd.InjectStatus(fault);
  }
  if (faults.contains("nackAfter"))
    pd.NackAfter(Number(faults.at("nackAfter")), Count(faults.value("nackCount", json("forever"))));
  else if (faults.contains("nackCount"))
    Fail("realtekPd faults: nackCount without nackAfter");
  if (faults.contains("corruptReads")) pd.CorruptReads(Count(faults.at("corruptReads")));
  if (faults.contains("powerLossAfter")) pd.LosePowerAfter(Number(faults.at("powerLossAfter")));
}

void LoadRealtekPd(HubVendor& hub, const json& entry) {
  OnlyKeys(entry, {"model", "address", "mcm", "vendorKey", "eraseOnFirstWrite", "banks", "faults"}, "realtekPd");
  RealtekPdConfig config;
  Read(entry, "address", config.address);
  Read(entry, "mcm", config.mcm);
  if (config.mcm > 1) Fail("realtekPd mcm: 0 or 1");
  if (entry.contains("vendorKey")) {
    auto key = ByteList(entry.at("vendorKey"));
    // Exactly two bytes are required because both are indexed just below.
    if (key.size() != 2) Fail("realtekPd vendorKey: two bytes");
    config.vendorKey = {key[0], key[1]};
  }
  ReadBool(entry, "eraseOnFirstWrite", config.eraseOnFirstWrite);
  auto pd = AttachRealtekPd(hub, config);
  if (entry.contains("banks")) {
    const json& banks = entry.at("banks");
    if (!banks.is_array() || banks.size() > 2) Fail("realtekPd banks: at most two");
    // List positions start at 0 and bank numbers at 1, so banks[0] fills bank 1 and banks[1] fills
    // bank 2.
    for (size_t i = 0; i < banks.size(); ++i) LoadBank(*pd, static_cast<int>(i) + 1, banks[i]);
  }
  // The power cycle comes after the banks are filled and before LoadFaults, so faults from the
  // description are not yet armed while it runs.
  pd->PowerCycle();
  if (entry.contains("faults")) LoadFaults(*pd, entry.at("faults"));
}

// A namespace-scope object, so its constructor runs during static initialization and needs no
// explicit call.
const I2cModelRegistrar kRealtekPd("realtekPd", LoadRealtekPd);

}  // namespace

}  // namespace sim

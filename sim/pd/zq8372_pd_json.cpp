// The "zq8372Pd" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/hub_vendor.h"
#include "sim/zq8372_image.h"
#include "sim/zq8372_pd.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

zq8372::Bytes BankBytes(const json& bank) {
  if (bank.contains("image") == bank.contains("bytes")) Fail("zq8372Pd bank: one of image or bytes");
  if (bank.contains("bytes")) return ByteList(bank.at("bytes"));
  const json& image = bank.at("image");
  OnlyKeys(image, {"kib", "lead", "version", "slave", "seed"}, "zq8372Pd image");
  zq8372::ImageRecipe recipe;
  Read(image, "kib", recipe.kib);
  Read(image, "version", recipe.version);
  Read(image, "slave", recipe.slave);
  Read(image, "seed", recipe.seed);
  if (image.contains("lead")) {
    std::string lead = image.at("lead").get<std::string>();
    if (lead.size() != 1) Fail("zq8372Pd image lead: one character");
    recipe.lead = lead[0];
  }
  return zq8372::Image(recipe);
}

void LoadPd(Zq8372Pd& device, const json& entry) {
  OnlyKeys(entry, {"slot", "banks", "sinkScript", "refuseSink", "verifyAnswer"}, "zq8372Pd pd");
  unsigned slot = static_cast<unsigned>(Number(entry.value("slot", json(0))));
  if (slot >= device.options().count) Fail("zq8372Pd pd slot past its count");
  for (const json& bank : entry.value("banks", json::array())) {
    OnlyKeys(bank, {"bank", "image", "bytes", "address"}, "zq8372Pd bank");
    unsigned number = static_cast<unsigned>(Number(bank.value("bank", json(0))));
    size_t address = Number(bank.value("address", json(0)));
    auto bytes = BankBytes(bank);
    if (number > 1 || address > Zq8372Pd::kBankSize || bytes.size() > Zq8372Pd::kBankSize - address)
      Fail("zq8372Pd bank past its two 64 KiB banks");
    device.LoadBank(slot, number, bytes, address);
  }
  if (entry.contains("sinkScript")) {
    std::vector<uint8_t> script;
    for (const json& value : entry.at("sinkScript")) script.push_back(static_cast<uint8_t>(Number(value)));
    device.SetSinkScript(slot, std::move(script));
  }
  bool refuse = false;
  ReadBool(entry, "refuseSink", refuse);
  device.RefuseSink(slot, refuse);
  uint8_t answer = 0;
  Read(entry, "verifyAnswer", answer);
  device.SetVerifyAnswer(slot, answer);
}

void LoadFaults(Zq8372Pd& device, const json& faults) {
  OnlyKeys(faults,
           {"nackPacketAfter", "nackPacketCount", "corruptReadBacks", "busyPollsAfterStart", "losePowerAfter",
            "losePowerAfterTransactions"},
           "zq8372Pd faults");
  if (faults.contains("nackPacketAfter"))
    device.NackPacketAfter(Number(faults.at("nackPacketAfter")),
                           Number(faults.value("nackPacketCount", json(Zq8372Pd::kForever))));
  else if (faults.contains("nackPacketCount"))
    Fail("zq8372Pd faults: nackPacketCount without nackPacketAfter");
  if (faults.contains("corruptReadBacks")) {
    const json& times = faults.at("corruptReadBacks");
    device.CorruptReadBacks(times == "always" ? Zq8372Pd::kForever : Number(times));
  }
  if (faults.contains("busyPollsAfterStart"))
    device.BusyPollsAfterStart(static_cast<unsigned>(Number(faults.at("busyPollsAfterStart"))));
  if (faults.contains("losePowerAfter")) device.LosePowerAfter(Number(faults.at("losePowerAfter")));
  if (faults.contains("losePowerAfterTransactions"))
    device.LosePowerAfterTransactions(Number(faults.at("losePowerAfterTransactions")));
}

void LoadZq8372Pd(HubVendor& hub, const json& entry) {
  OnlyKeys(entry, {"model", "count", "ispType", "startBusyMs", "eraseMs", "eraseOnFirstPacket", "pds", "faults"},
           "zq8372Pd");
  Zq8372PdOptions options;
  Read(entry, "count", options.count);
  if (options.count < 1 || options.count > Zq8372Pd::kMaxPds) Fail("zq8372Pd count: 1 or 2");
  Read(entry, "ispType", options.ispType);
  Read(entry, "startBusyMs", options.startBusyMs);
  Read(entry, "eraseMs", options.eraseMs);
  ReadBool(entry, "eraseOnFirstPacket", options.eraseOnFirstPacket);
  auto device = AttachZq8372Pd(hub, options);
  for (const json& pd : entry.value("pds", json::array())) LoadPd(*device, pd);
  device->PowerCycle();  // the PDs boot from the banks just loaded
  if (entry.contains("faults")) LoadFaults(*device, entry.at("faults"));
}

const I2cModelRegistrar kZq8372Pd("zq8372Pd", LoadZq8372Pd);

}  // namespace

}  // namespace sim

// The "realtekScaler" entry of a hub's "i2c" list in a machine description.
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/hub_vendor.h"
#include "sim/realtek_scaler.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;
using Bytes = std::vector<uint8_t>;

std::string Text(const json& entry, const char* key, const std::string& fallback) {
  if (!entry.contains(key)) return fallback;
  if (!entry.at(key).is_string()) Fail(std::string("realtekScaler ") + key + ": not a text");
  return entry.at(key).get<std::string>();
}

RealtekScalerGpio Gpio(const json& value, const char* what) {
  OnlyKeys(value, {"register", "mask", "value"}, what);
  return {static_cast<uint16_t>(Number(value.at("register"))), static_cast<uint8_t>(Number(value.at("mask"))),
          static_cast<uint8_t>(Number(value.at("value")))};
}

void ReadFlash(RealtekScalerConfig& config, const json& flash) {
  OnlyKeys(flash, {"part", "size", "jedecId", "status", "sectorEraseMs", "contents", "faults"}, "realtekScaler flash");
  if (flash.contains("part")) {
    config.flash = SpiFlashCatalogue::Find(flash.at("part").get<std::string>());
    if (config.flash.name.empty()) Fail("realtekScaler flash: unknown part " + flash.at("part").dump());
  }
  if (flash.contains("size")) config.flash.size = Number(flash.at("size"));
  if (config.flash.size == 0 || config.flash.size > (16u << 20)) Fail("realtekScaler flash: size 1 byte to 16 MiB");
  if (flash.contains("jedecId")) config.flash.jedecId = static_cast<uint32_t>(Number(flash.at("jedecId")));
  if (flash.contains("status")) config.flash.powerUpStatus = static_cast<uint8_t>(Number(flash.at("status")));
  if (flash.contains("sectorEraseMs")) config.flash.times.sectorErase = Number(flash.at("sectorEraseMs"));
}

uint64_t Count(const json& value) {
  if (value.is_string() && value.get<std::string>() == "forever") return RealtekScaler::kForever;
  return Number(value);
}

void LoadRealtekScaler(HubVendor& hub, const json& entry) {
  OnlyKeys(entry, {"model",         "address",        "flash",       "banks",         "runningBank",
                   "versionOffset", "userFlag",       "debugSwitch", "bootRule",      "mode",
                   "wpGpio",        "wpPin",          "modelName",   "serialNumber",  "partNumber",
                   "panelType",     "packageVersion", "packageDate", "combinationId", "monitorPacketVersion",
                   "vcp",           "vendorReplies",  "customer",    "signMs",        "signState",
                   "currentKey",    "faults"},
           "realtekScaler");
  RealtekScalerConfig config;
  const json flash = entry.value("flash", json::object());
  ReadFlash(config, flash);
  if (entry.contains("banks")) {
    const json& banks = entry.at("banks");
    if (!banks.is_array() || banks.size() != 2) Fail("realtekScaler banks: two banks");
    for (size_t i = 0; i < 2; ++i) {
      OnlyKeys(banks[i], {"code", "userFlag", "verifyKey", "signature"}, "realtekScaler bank");
      RealtekScalerBank& bank = config.banks[i];
      bank.code = static_cast<uint32_t>(Number(banks[i].value("code", json(bank.code))));
      bank.userFlag = static_cast<uint32_t>(Number(banks[i].value("userFlag", json(bank.userFlag))));
      bank.verifyKey = static_cast<uint32_t>(Number(banks[i].value("verifyKey", json(bank.verifyKey))));
      bank.signature = static_cast<uint32_t>(Number(banks[i].value("signature", json(bank.signature))));
      if (bank.code % 0x10000) Fail("realtekScaler bank: code not on a 64 KiB boundary");
      for (uint32_t a : {bank.code, bank.userFlag, bank.verifyKey, bank.signature})
        if (a >= config.flash.size) Fail("realtekScaler bank: an address past the flash");
    }
  }
  if (entry.contains("runningBank")) {
    config.runningBank = static_cast<unsigned>(Number(entry.at("runningBank")));
    if (config.runningBank > 1) Fail("realtekScaler runningBank: 0 or 1");
  }
  if (entry.contains("versionOffset")) config.versionOffset = static_cast<uint32_t>(Number(entry.at("versionOffset")));
  if (entry.contains("userFlag")) config.userFlag = ByteList(entry.at("userFlag"));
  if (entry.contains("debugSwitch")) config.debugSwitch = ByteList(entry.at("debugSwitch"));
  if (entry.contains("bootRule")) {
    std::string rule = entry.at("bootRule").get<std::string>();
    if (rule != "userFlag" && rule != "command7") Fail("realtekScaler bootRule: userFlag or command7");
    config.bootRule =
        rule == "command7" ? RealtekScalerConfig::BootRule::Command7 : RealtekScalerConfig::BootRule::UserFlag;
  }
  if (entry.contains("mode")) {
    std::string mode = entry.at("mode").get<std::string>();
    if (mode != "ddcci" && mode != "debug") Fail("realtekScaler mode: ddcci or debug");
    config.debugMode = mode == "debug";
  }
  if (entry.contains("wpGpio")) config.wpGpio = Gpio(entry.at("wpGpio"), "realtekScaler wpGpio");
  if (entry.contains("wpPin")) config.wpPin = Gpio(entry.at("wpPin"), "realtekScaler wpPin");
  config.modelName = Text(entry, "modelName", config.modelName);
  config.serialNumber = Text(entry, "serialNumber", config.serialNumber);
  config.partNumber = Text(entry, "partNumber", config.partNumber);
  config.panelType = Text(entry, "panelType", config.panelType);
  config.packageVersion = Text(entry, "packageVersion", config.packageVersion);
  config.packageDate = Text(entry, "packageDate", config.packageDate);
  if (entry.contains("combinationId")) config.combinationId = static_cast<uint32_t>(Number(entry.at("combinationId")));
  if (entry.contains("monitorPacketVersion"))
    config.monitorPacketVersion = static_cast<uint32_t>(Number(entry.at("monitorPacketVersion")));
  if (entry.contains("vcp")) {
    config.vcp.clear();
    for (const auto& item : entry.at("vcp").items()) {
      const json& pair = item.value();
      if (!pair.is_array() || pair.size() != 2) Fail("realtekScaler vcp: [max, value] by code");
      config.vcp[static_cast<uint8_t>(Number(json(item.key())))] = {static_cast<uint16_t>(Number(pair[0])),
                                                                    static_cast<uint16_t>(Number(pair[1]))};
    }
  }
  if (entry.contains("vendorReplies")) {
    for (const auto& item : entry.at("vendorReplies").items()) {
      Bytes data = ByteList(item.value());
      if (data.size() > 0x7F) Fail("realtekScaler vendorReplies: at most 127 bytes");
      config.vendorReplies[static_cast<uint8_t>(Number(json(item.key())))] = std::move(data);
    }
  }
  if (entry.contains("customer")) config.customer = entry.at("customer").get<bool>();
  if (entry.contains("signMs")) config.signMs = Number(entry.at("signMs"));
  if (entry.contains("signState")) config.signState = static_cast<uint8_t>(Number(entry.at("signState")));

  auto scaler = AttachRealtekScaler(hub, std::move(config));
  for (const json& block : flash.value("contents", json::array())) {
    auto bytes = ByteList(block.at("bytes"));
    size_t address = Number(block.at("address"));
    if (address > scaler->flash().size() || bytes.size() > scaler->flash().size() - address)
      Fail("realtekScaler flash contents past the flash");
    scaler->flash().Load(address, bytes);
  }
  if (entry.contains("currentKey")) scaler->HoldKey(ByteList(entry.at("currentKey")));
  if (flash.contains("faults")) {
    const json& faults = flash.at("faults");
    OnlyKeys(faults, {"failErase", "busyNeverClearsAfter"}, "realtekScaler flash faults");
    for (const json& address : faults.value("failErase", json::array())) scaler->flash().FailErase(Number(address));
    if (faults.contains("busyNeverClearsAfter"))
      scaler->flash().StickBusyAfter(static_cast<int>(Number(faults.at("busyNeverClearsAfter"))));
  }
  if (entry.contains("faults")) {
    const json& faults = entry.at("faults");
    OnlyKeys(faults, {"notReady", "nackRestarts", "corruptPrograms", "ddcNacks", "ddcBusyReads"},
             "realtekScaler faults");
    const json notReady = faults.value("notReady", json::object());
    for (const auto& item : notReady.items()) {
      uint64_t command = Number(json(item.key()));
      if (command < 1 || command > 8) Fail("realtekScaler faults: notReady names commands 1-8");
      scaler->NotReady(static_cast<uint8_t>(command), Count(item.value()));
    }
    if (faults.contains("nackRestarts")) scaler->NackRestarts(Count(faults.at("nackRestarts")));
    if (faults.contains("corruptPrograms")) scaler->CorruptPrograms(Count(faults.at("corruptPrograms")));
    if (faults.contains("ddcNacks")) scaler->NackDdc(Count(faults.at("ddcNacks")));
    if (faults.contains("ddcBusyReads")) scaler->BusyDdcReads(Count(faults.at("ddcBusyReads")));
  }
}

const I2cModelRegistrar kRealtekScaler("realtekScaler", LoadRealtekScaler);

}  // namespace

}  // namespace sim

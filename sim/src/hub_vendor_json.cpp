// The "zqHubVendor" section of a machine description: the vendor-request model of hub chips
// that the USB section built, with their registers, flash contents and I2C devices.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "hub_description.h"
#include "json_number.h"
#include "sim/hub_vendor.h"
#include "sim/usb_zq.h"

namespace sim {

namespace hub_description {

using nlohmann::json;

// Each check below ends here. Because the function never returns, callers such as Number can
// finish on it without a return value. A key missing from a plain at() lookup doesn't come this
// way: nlohmann throws its own exception, without this prefix.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("machine description: zqHubVendor: " + what);
}

// A number, or a text in C notation ("0x6E").
uint64_t Number(const json& value) {
  // The result is 64 bits wide, and callers cast it down to the width they need without a range
  // check, so 0x1FF given for a byte becomes 0xFF.
  if (auto n = JsonNumber(value)) return *n;
  Fail("not a number: " + value.dump());
}

// Bytes: an array of numbers, or a text of hexadecimal digit pairs.
std::vector<uint8_t> ByteList(const json& value) {
  // Text is cut into pairs and each pair is parsed as its own number: "9F0A" gives 0x9F, then
  // 0x0A. An odd digit count is refused first, since the last piece would hold a single digit. An
  // empty array or text gives an empty list.
  std::vector<uint8_t> bytes;
  if (value.is_array()) {
    for (const json& b : value) bytes.push_back(static_cast<uint8_t>(Number(b)));
  } else if (value.is_string()) {
    const std::string& hex = value.get_ref<const std::string&>();
    if (hex.size() % 2) Fail("odd number of hexadecimal digits: " + hex);
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(Number("0x" + hex.substr(i, 2))));
  } else {
    Fail("not a byte list: " + value.dump());
  }
  return bytes;
}

// Rejects keys outside the list but doesn't demand that the listed ones are present. The readers
// treat an absent key as "use the default", so without this check a misspelt key would be dropped
// silently.
void OnlyKeys(const json& object, std::initializer_list<const char*> keys, const std::string& what) {
  // A named key, not a structured binding: clang 14 lets no lambda capture a binding.
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; }) == keys.end())
      Fail("unknown key in " + what + ": " + key);
  }
}

void LoadFlashFaults(SpiFlash& chip, const json& faults) {
  OnlyKeys(faults, {"failErase", "stuckBits", "busyNeverClearsAfter", "powerLossAfter"}, "flash faults");
  // An absent list falls back to an empty array, so the loop does nothing and the description may
  // name just the faults it wants.
  for (const json& address : faults.value("failErase", json::array())) chip.FailErase(Number(address));
  for (const json& stuck : faults.value("stuckBits", json::array()))
    chip.StickBits(Number(stuck.at("address")), static_cast<uint8_t>(Number(stuck.at("mask"))),
                   static_cast<uint8_t>(Number(stuck.at("value"))));
  if (faults.contains("busyNeverClearsAfter"))
    chip.StickBusyAfter(static_cast<int>(Number(faults.at("busyNeverClearsAfter"))));
  if (faults.contains("powerLossAfter")) chip.LosePowerAfter(Number(faults.at("powerLossAfter")));
}

namespace {
std::map<std::string, I2cModelLoader>& Models() {
  // Built on the first call, so a registration made during static initialization finds the map
  // ready whatever order the translation units start in.
  static auto* models = new std::map<std::string, I2cModelLoader>;  // never destroyed: filled at load time
  return *models;
}
}  // namespace

// Registering a name a second time replaces the earlier loader.
void RegisterI2cModel(const std::string& name, I2cModelLoader loader) { Models()[name] = std::move(loader); }

namespace {
// The machine whose I2C model is being loaded on this thread; null outside LoadI2cModel.
thread_local Machine* loading = nullptr;
}  // namespace

void LoadI2cModel(Machine& machine, HubVendor& hub, const json& entry) {
  const std::string model = entry.at("model").get<std::string>();
  auto found = Models().find(model);
  if (found == Models().end()) Fail("unknown i2c model: " + model);
  // A loader receives just the hub and its entry; it reaches the machine through LoadingMachine().
  // The previous value is kept and put back on both the normal and the throwing path, so a nested
  // load returns to the outer machine and a failed one leaves no stale pointer.
  Machine* outer = std::exchange(loading, &machine);
  try {
    found->second(hub, entry);
  } catch (...) {
    loading = outer;
    throw;
  }
  loading = outer;
}

Machine& LoadingMachine() { return loading ? *loading : Machine::Get(); }

void LoadFlashFile(Machine& machine, SpiFlash& chip, const json& name) {
  std::filesystem::path file = machine.DescriptionPath(name.get<std::string>());
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail("cannot open the flash file " + file.string());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A larger file is refused before a byte is loaded; a shorter one is accepted and covers just
  // the start of the flash.
  if (bytes.size() > chip.size()) Fail("the flash file " + file.string() + " is larger than the flash");
  chip.Load(0, bytes);
}

void LoadContents(const json& object, size_t size, const std::string& what, const ContentsLoader& load) {
  for (const json& block : object.value("contents", json::array())) {
    auto bytes = ByteList(block.at("bytes"));
    size_t address = Number(block.at("address"));
    // The address is tested first so that size - address can't wrap around. With size 0x1000 and
    // address 0xFFE there is room for 2 bytes, so a block of 4 fails.
    if (address > size || bytes.size() > size - address) Fail(what + " contents past the end of its flash");
    load(address, bytes);
  }
}

}  // namespace hub_description

namespace {

using nlohmann::json;
using namespace hub_description;

// The part in the socket: by its catalogue name, or the catalogue part with the JEDEC id.
std::optional<SpiFlashPart> FlashPart(const json& flash) {
  // A part name takes precedence over an id. An unknown name is an error, while an unknown id
  // yields no part here, and LoadFlash still writes that id into the chip.
  if (flash.contains("part")) {
    SpiFlashPart part = SpiFlashCatalogue::Find(flash.at("part").get<std::string>());
    if (part.name.empty()) Fail("no flash part named " + flash.at("part").dump());
    return part;
  }
  if (flash.contains("jedecId")) {
    SpiFlashPart part = SpiFlashCatalogue::Find(static_cast<uint32_t>(Number(flash.at("jedecId"))));
    if (!part.name.empty()) return part;
  }
  return std::nullopt;
}

void LoadFlash(SpiFlash& chip, const json& flash) {
  // Applies even when "part" chose the chip, so a description can give a catalogue part a
  // different id.
  if (flash.contains("jedecId")) chip.part().jedecId = static_cast<uint32_t>(Number(flash.at("jedecId")));
  if (flash.contains("protect")) chip.SetProtect(static_cast<uint8_t>(Number(flash.at("protect"))));
  for (const json& block : flash.value("contents", json::array())) {
    auto bytes = ByteList(block.at("bytes"));
    chip.Load(Number(block.at("address")), bytes);
  }
  // Faults are set last, once the chip holds its contents.
  if (flash.contains("faults")) LoadFlashFaults(chip, flash.at("faults"));
}

// A file's bytes into the flash from address 0, as a part programmed on a bench.

HubVendorConfig ReadConfig(const json& hub) {
  HubVendorConfig config;
  ReadBool(hub, "codesign", config.codesign);
  ReadBool(hub, "fakeAuthenticity", config.fakeAuthenticity);
  ReadBool(hub, "sharedFlash", config.sharedFlash);
  ReadBool(hub, "slaveHubBridge", config.slaveHubBridge);
  Read(hub, "addressBits", config.addressBits);
  Read(hub, "flashSize", config.flashSize);
  Read(hub, "i2cAddressRegister", config.i2cAddressRegister);
  Read(hub, "absentMs", config.absentMs);
  Read(hub, "xdataResult", config.xdataResult);
  Read(hub, "codesignKeyAddress", config.codesignKeyAddress);
  Read(hub, "hashKeyPageOffset", config.hashKeyPageOffset);
  Read(hub, "examineBusyReads", config.examineBusyReads);
  Read(hub, "examineBusyMs", config.examineBusyMs);
  ReadBool(hub, "bootFromFlash", config.bootFromFlash);
  Read(hub, "maskRomBcdDevice", config.maskRomBcdDevice);
  ReadNumberMap(hub, "registers", config.registers);
  ReadNumberMap(hub, "relayPorts", config.relayPorts);
  ReadBool(hub, "relayNeedsIspOn", config.relayNeedsIspOn);
  if (hub.contains("slaveHubInfo")) config.slaveHubInfo = ByteList(hub.at("slaveHubInfo"));
  if (hub.contains("flash")) {
    // Checked while the configuration is read, which is before Fill applies anything from this
    // section.
    OnlyKeys(hub.at("flash"), {"part", "jedecId", "protect", "contents", "faults", "loadFrom", "saveTo"}, "flash");
    config.flashPart = FlashPart(hub.at("flash"));
  }
  return config;
}

// What the description fills in after the model is attached: flash, key, boot, I2C devices,
// the slave hub.
void Fill(Machine& machine, HubVendor& model, const json& hub, const std::string& name) {
  if (hub.contains("flash")) {
    const json& flash = hub.at("flash");
    // The file goes in first so that "contents" blocks can patch single places of the image.
    if (flash.contains("loadFrom")) LoadFlashFile(machine, model.flash().chip(), flash.at("loadFrom"));
    LoadFlash(model.flash().chip(), flash);
    if (flash.contains("saveTo")) model.SaveFlashTo(machine.DescriptionPath(flash.at("saveTo").get<std::string>()));
  }
  for (const json& fault : hub.value("relayFaults", json::array())) {
    OnlyKeys(fault, {"wValue", "times", "after"}, "relayFaults");
    // Without "times" the fault lasts for good; without "after" the count starts at 0.
    model.FailRelay(static_cast<uint16_t>(Number(fault.at("wValue"))),
                    fault.contains("times") ? Number(fault.at("times")) : HubVendor::kRelayForever,
                    fault.contains("after") ? Number(fault.at("after")) : 0);
  }
  if (hub.contains("key") && !model.HoldKey(ByteList(hub.at("key"))))
    Fail("no place for a key of this size on hub \"" + name + "\"");
  model.Boot();  // the machine is switched on with its flash filled
  // Plain register-file devices on the I2C bus, or the chip models named by "model".
  for (const json& device : hub.value("i2c", json::array())) {
    // The loader gets the whole entry; "size", "addressBytes", "bytes" and "address" are not read
    // here for such a device.
    if (device.contains("model")) {
      LoadI2cModel(machine, model, device);
      continue;
    }
    // The defaults are wrapped in json so that value() returns json and Number can take either 512
    // or "0x200". A plain int default would make value() throw on the text form.
    auto memory = std::make_shared<I2cMemoryDevice>(
        Number(device.value("size", json(256))), static_cast<unsigned>(Number(device.value("addressBytes", json(1)))));
    if (device.contains("bytes")) {
      auto bytes = ByteList(device.at("bytes"));
      // Bytes beyond the device's size are dropped: with size 4 and 6 bytes, the first 4 are
      // copied.
      std::copy_n(bytes.begin(), std::min(bytes.size(), memory->memory().size()), memory->memory().begin());
    }
    model.i2c().Attach(static_cast<uint8_t>(Number(device.at("address"))), memory);
  }
  if (hub.contains("slaveHub")) {
    const json& slave = hub.at("slaveHub");
    if (!slave.contains("name")) Fail("a slaveHub needs a name");
    std::string slaveName = slave.at("name").get<std::string>();
    HubVendor& slaveModel =
        AttachSlaveHub(machine, model, usb::HubStringsOfDescription(slave), ReadConfig(slave), slaveName);
    // The slave goes through the same steps, including its own flash, key, boot and I2C devices,
    // after the master has finished them. A slave may describe a further "slaveHub", so the
    // recursion follows the nesting of the description.
    Fill(machine, slaveModel, slave, slaveName);
  }
}

void LoadHub(Machine& machine, const json& hub) {
  std::string name = hub.at("chip").get<std::string>();
  // The cast gives null both when no chip has this name and when the chip is of another type, so
  // one check covers both. The USB tree must already hold the chip.
  auto* chip = dynamic_cast<usb::ZqHubChip*>(machine.Part<usb::Tree>().FindChip(name));
  if (!chip) Fail("no ZQ hub chip named \"" + name + "\"");
  HubVendor& model = AttachHubVendor(machine, *chip, ReadConfig(hub));
  Fill(machine, model, hub, name);
}

// Constructing this object at static initialization ties the section name to the handler. Hubs
// load in array order, and an error stops there with the earlier hubs already attached.
const SectionRegistrar kSection("zqHubVendor", [](Machine& machine, const json& hubs) {
  if (!hubs.is_array()) Fail("must be an array of hubs");
  for (const json& hub : hubs) LoadHub(machine, hub);
});

}  // namespace

}  // namespace sim

// The "usb" section of the machine description: host controllers, the devices on their ports
// (nested under the hubs they sit on), the chips behind them and the filter driver.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_number.h"
#include "sim/usb_zq.h"

namespace sim::usb {

namespace {

using nlohmann::json;

// Builds the simulated USB tree from JSON. LoadUsb, registered for the "usb" key, applies the
// filter driver settings and log size, adds the host controllers, lets Loader attach devices
// recursively from each root hub down, and arms the faults last. Small readers convert single
// values and leave a target untouched when its key is absent, so the defaults of the option
// structs and string builders stand. Values refused here end in Fail, which throws
// std::runtime_error; a wrong type met by the JSON library's own get, at or value throws that
// library's exception instead.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("machine description: usb: " + what); }

// A number, or a string in C notation ("0x2B1D").
uint32_t Number(const json& value, const std::string& what) {
  // The bound is tested before the cast, so 0x100000000 is refused rather than wrapped to 0.
  auto n = JsonNumber(value);
  if (n && *n <= 0xFFFFFFFFu) return static_cast<uint32_t>(*n);
  // Fail is marked [[noreturn]], which is why functions like this one may end on it without
  // returning a value.
  Fail(what + " must be a number, got " + value.dump());
}

// Overwrites target when the key is present and leaves it alone otherwise, so callers set the
// default first. The type of target picks the rule: bool and std::string demand exactly that JSON
// type, and anything else is read as an unsigned number, where C notation in a string also works.
template <class T>
void Read(const json& object, const char* key, T& target) {
  if (!object.contains(key)) return;
  const json& value = object.at(key);
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) Fail(std::string(key) + " must be true or false");
    target = value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) Fail(std::string(key) + " must be a string");
    target = value.get<std::string>();
  } else {
    uint32_t n = Number(value, key);
    // Keeps narrow fields from losing high bits: 300 read into a uint8_t fails here, where the
    // bare cast would give 44.
    if (n > std::numeric_limits<T>::max()) Fail(std::string(key) + " is out of range");
    target = static_cast<T>(n);
  }
}

// What a hub, ZQ or foreign, says of itself: ids, ports and strings.
template <class Options>
void ReadHubIdentity(const json& d, Options& o) {
  // ZqHubOptions and HubOptions are matched by member name alone, so both must keep fields with
  // these names for the template to compile.
  Read(d, "vid", o.vid);
  Read(d, "pid", o.pid);
  Read(d, "pid3", o.pid3);
  Read(d, "bcdUSB3", o.bcdUSB3);
  Read(d, "bcdDevice", o.bcdDevice);
  Read(d, "ports", o.ports);
  Read(d, "manufacturer", o.manufacturer);
  Read(d, "product", o.product);
  Read(d, "serial", o.serial);
}

// Chip bytes: a string (one byte per code point 0-255), a number (one raw byte) or an array of
// numbers.
Bytes RawBytes(const json& value, const std::string& what) {
  if (value.is_string()) return BytesFromText(value.get<std::string>());
  if (value.is_number()) {
    uint32_t n = Number(value, what);
    if (n > 0xFF) Fail(what + " is not a byte");
    return {static_cast<uint8_t>(n)};
  }
  // Order is kept, and an empty array gives an empty block, which is a valid result.
  if (value.is_array()) {
    Bytes out;
    for (const auto& item : value) {
      uint32_t n = Number(item, what);
      if (n > 0xFF) Fail(what + " holds a value that is not a byte");
      out.push_back(static_cast<uint8_t>(n));
    }
    return out;
  }
  Fail(what + " must be text, a byte or an array of bytes");
}

// {"10": "2", "12": [5, 1]}: bytes at offsets.
template <class Fn>
void ForOffsets(const json& object, const char* key, Fn put) {
  if (!object.contains(key)) return;
  const json& map = object.at(key);
  if (!map.is_object()) Fail(std::string(key) + " must map offsets to bytes");
  // The JSON library keeps object keys sorted as text, so "10" is put before "2". This matters if
  // two runs of bytes overlap.
  for (auto it = map.begin(); it != map.end(); ++it) {
    char* end = nullptr;
    // Base 0 takes the notation from the key itself: "10" is ten, "0x10" is sixteen and "010" is
    // eight.
    unsigned long offset = std::strtoul(it.key().c_str(), &end, 0);
    // A character left over after the number, as in "12a", makes the key invalid. The limit
    // applies to the first offset of a run, not to where its bytes end.
    if (*end || offset > 255) Fail(std::string(key) + ": bad offset " + it.key());
    put(static_cast<size_t>(offset), RawBytes(it.value(), key));
  }
}

// Takes exactly three entries, in the order the caller passes them on to its builder's Firmware.
std::array<std::string, 3> Fields(const json& value, const char* what) {
  if (!value.is_array() || value.size() != 3) Fail(std::string(what) + " must be three strings");
  return {value[0].get<std::string>(), value[1].get<std::string>(), value[2].get<std::string>()};
}

// Works in two layers: a builder makes consistent blocks from the "chip" object, then "strings"
// replaces whole blocks in the result. A description can thus state the few facts it cares about,
// or give the exact bytes a chip sends.
HubStrings ReadHubStrings(const json& device) {
  HubStrings strings;
  // This path takes the ready-made set and does not look at "chip"; the "strings" overrides below
  // still apply to it.
  if (device.value("legacy472x", false)) {
    strings = HubStringsBuilder::Legacy472x();
  } else {
    // A missing "chip" becomes an empty object, so the lookups below find nothing and the builder
    // runs on number "4796" and version 50.
    const json chip = device.value("chip", json::object());
    std::string number = "4796";
    uint32_t version = 50;
    Read(chip, "number", number);
    Read(chip, "version", version);
    // Number and version go into the constructor, so both have to be read before any other chip
    // key is applied.
    HubStringsBuilder b(number, static_cast<int>(version));
    std::string text;
    if (chip.contains("formatLevel")) {
      Read(chip, "formatLevel", text);
      if (text.size() != 1) Fail("formatLevel is one character");
      b.FormatLevel(text[0]);
    }
    for (const char* key : {"maskProject", "runningProject"}) {
      if (!chip.contains(key)) continue;
      const json& p = chip.at(key);
      // Declared inside the loop so that the second project starts from these defaults again and
      // inherits nothing from the first.
      std::string code, hardware = "0", firmware = "00";
      Read(p, "code", code);
      Read(p, "hardware", hardware);
      Read(p, "firmware", firmware);
      // key is a const char*, so it is turned into a std::string to compare text and not pointers.
      // Only the first character of hardware is used, and an empty string counts as '0'.
      if (std::string(key) == "maskProject")
        b.MaskProject(code, hardware.empty() ? '0' : hardware[0], firmware);
      else
        b.RunningProject(code, hardware.empty() ? '0' : hardware[0], firmware);
    }
    if (chip.contains("firmwareVersion")) b.FirmwareVersion(chip.at("firmwareVersion").get<std::string>());
    if (chip.contains("maskRom")) b.MaskRom(chip.at("maskRom").get<bool>());
    if (chip.contains("portCounts")) {
      const json& p = chip.at("portCounts");
      // at() throws when the array has fewer than two entries; further entries are ignored.
      b.PortCounts(p.at(0).get<int>(), p.at(1).get<int>());
    }
    if (chip.contains("bonding")) {
      uint32_t bonding = Number(chip.at("bonding"), "bonding");
      if (bonding > 0xFF) Fail("bonding is one byte");
      b.Bonding(static_cast<uint8_t>(bonding));
    }
    ForOffsets(chip, "basic", [&](size_t at, const Bytes& raw) { b.Basic(at, raw); });
    ForOffsets(chip, "dynamic", [&](size_t at, const Bytes& raw) { b.Dynamic(at, raw); });
    if (chip.contains("firmware")) {
      auto f = Fields(chip.at("firmware"), "firmware");
      b.Firmware(f[0], f[1], f[2]);
    }
    // FirmwareByte takes one byte at a time, so a run is spread over consecutive offsets: {"12":
    // [5, 1]} sets byte 12 to 5 and byte 13 to 1. Basic and Dynamic above take the whole run in
    // one call.
    ForOffsets(chip, "firmwareBytes", [&](size_t at, const Bytes& raw) {
      for (size_t i = 0; i < raw.size(); ++i) b.FirmwareByte(at + i, raw[i]);
    });
    if (chip.contains("vendorFormat")) b.VendorFormat(chip.at("vendorFormat").get<std::string>());
    ForOffsets(chip, "vendor", [&](size_t at, const Bytes& raw) {
      for (size_t i = 0; i < raw.size(); ++i) b.Vendor(at + i, raw[i]);
    });
    if (chip.contains("serveVendor")) b.ServeVendor(chip.at("serveVendor").get<bool>());
    if (chip.contains("project")) b.Project(chip.at("project").get<std::string>());
    if (chip.contains("serveProject")) b.ServeProject(chip.at("serveProject").get<bool>());
    if (chip.contains("token")) b.Token(chip.at("token").get<std::string>());
    strings = b.Build();
  }
  // Has to follow Build, whose result would otherwise overwrite these blocks. A block named here
  // replaces the built one completely, including its length, and blocks not named stay as built.
  if (device.contains("strings")) {  // whole blocks, as the chip sends them
    const json& s = device.at("strings");
    Read(s, "token", strings.token);
    std::pair<const char*, Bytes*> blocks[] = {{"basic", &strings.basic},
                                               {"dynamic", &strings.dynamic},
                                               {"firmware", &strings.firmware},
                                               {"vendor", &strings.vendor},
                                               {"project", &strings.project}};
    for (auto& [key, block] : blocks)
      if (s.contains(key)) *block = RawBytes(s.at(key), key);
  }
  return strings;
}

// The same two layers as ReadHubStrings, for the PD chip: builder first, then whole blocks from
// "strings". Here the token is a constructor argument of the builder and is not among the later
// overrides.
PdStrings ReadPdStrings(const json& device) {
  const json chip = device.value("chip", json::object());
  std::string token = "8373";
  uint32_t version = 10;
  Read(chip, "token", token);
  Read(chip, "version", version);
  PdStringsBuilder b(token, static_cast<int>(version));
  std::string text;
  if (chip.contains("runState")) {
    Read(chip, "runState", text);
    // An empty runState is passed on as a zero byte, whereas an empty codeSign below becomes '_'.
    b.RunState(text.empty() ? '\0' : text[0]);
  }
  if (chip.contains("slaveAddress")) b.SlaveAddress(static_cast<uint8_t>(Number(chip.at("slaveAddress"), "slave")));
  if (chip.contains("codeSign")) {
    Read(chip, "codeSign", text);
    b.CodeSign(text.empty() ? '_' : text[0]);
  }
  if (chip.contains("firmware")) {
    auto f = Fields(chip.at("firmware"), "firmware");
    b.Firmware(f[0], f[1], f[2]);
  }
  if (chip.contains("project")) b.Project(chip.at("project").get<std::string>());
  ForOffsets(chip, "static", [&](size_t at, const Bytes& raw) { b.Static(at, raw); });
  PdStrings strings = b.Build();
  if (device.contains("strings")) {
    const json& s = device.at("strings");
    std::pair<const char*, Bytes*> blocks[] = {{"static", &strings.staticBlock},
                                               {"firmware", &strings.firmware},
                                               {"dynamic", &strings.dynamic},
                                               {"project", &strings.project}};
    for (auto& [key, block] : blocks)
      if (s.contains(key)) *block = RawBytes(s.at(key), key);
  }
  return strings;
}

// Tells three cases apart: a missing key gives the fallback, an explicit null gives no type at
// all, and a number gives that type. Null is thus the way to switch off a default.
std::optional<uint16_t> FilterType(const json& device, const char* key, std::optional<uint16_t> fallback) {
  if (!device.contains(key)) return fallback;
  if (device.at(key).is_null()) return std::nullopt;
  uint32_t n = Number(device.at(key), key);
  if (n > 0xFFFF) Fail(std::string(key) + " is out of range");
  return static_cast<uint16_t>(n);
}

Speed ReadSpeed(const std::string& text) {
  if (text == "low") return Speed::Low;
  if (text == "full") return Speed::Full;
  if (text == "high") return Speed::High;
  if (text == "super") return Speed::Super;
  Fail("speed must be low, full, high or super: " + text);
}

Driver ReadDriver(const std::string& text) {
  if (text == "winusb") return Driver::WinUsb;
  if (text == "hid") return Driver::Hid;
  if (text == "none") return Driver::None;
  Fail("driver must be winusb, hid or none: " + text);
}

// Attaches devices depth first: Devices calls Device for each entry, which attaches it and, for
// the two hub kinds, goes through Children back to Devices with the new hub. A parent is therefore
// in the tree before its children need a port on it. The Tree is held by reference and must
// outlive the loader.
class Loader {
 public:
  explicit Loader(Tree& tree) : tree_(tree) {}

  void Devices(const json& list, UsbDevice& hub) {
    if (!list.is_array()) Fail("devices must be an array");
    for (const auto& device : list) Device(device, hub);
  }

 private:
  void Device(const json& d, UsbDevice& hub) {
    if (!d.is_object()) Fail("a device must be an object");
    std::string kind = d.value("kind", std::string());
    // Read into a uint8_t, so a port above 255 is refused. Without the key, 0 is passed on.
    uint8_t portNumber = 0;
    Read(d, "port", portNumber);
    Port at{&hub, portNumber};
    std::optional<Port> ssAt;
    if (d.contains("ssPort")) {
      uint8_t ss = 0;
      Read(d, "ssPort", ss);
      // A root hub holds its USB 3 ports itself, while another hub has them on its twin, which is
      // null if the hub was attached without a USB 3 side.
      UsbDevice* ssHub = hub.isRootHub() ? &hub : hub.twin();
      if (!ssHub) Fail("ssPort on a hub without a USB 3 side");
      ssAt = Port{ssHub, ss};
    }
    if (kind == "zqHub") {
      ZqHubOptions o;
      Read(d, "name", o.name);
      ReadHubIdentity(d, o);
      o.superSpeedAt = ssAt;
      o.strings = ReadHubStrings(d);
      // The option's own default is passed as the fallback, so leaving the key out keeps it and
      // null clears it.
      o.filterType = FilterType(d, "filterType", o.filterType);
      o.filterType3 = FilterType(d, "filterType3", o.filterType3);
      Read(d, "filterExtra", o.filterExtra);
      if (d.contains("hid")) {
        const json& h = d.at("hid");
        // "hid" may be true, false or an object; an object switches the interface on and also sets
        // its details.
        o.hid = h.is_boolean() ? h.get<bool>() : h.is_object();
        if (h.is_object()) {
          Read(h, "pid", o.hidPid);
          Read(h, "port", o.hidPort);
          Read(h, "featureLength", o.hidFeatureLength);
          Read(h, "packedWrites", o.packedHidWrites);
        }
      }
      ZqHubChip& chip = AddZqHub(tree_, at, o);
      Common(d, chip);
      // Children hang on the USB 2 side. A child hub reaches the USB 3 side through its own
      // ssPort, and a SuperSpeed function through SuperSpeedTwinOf.
      Children(d, chip.usb2());
    } else if (kind == "hub") {
      HubOptions o;
      ReadHubIdentity(d, o);
      o.superSpeedAt = ssAt;
      auto chip = std::make_shared<Chip>(d.value("name", o.product));
      HubPair pair = tree_.AddHub(at, o, chip);
      // A foreign hub has no default type, so a missing key and null mean the same here. The
      // filter driver passes over hubs without a type.
      pair.usb2->filterDeviceType = FilterType(d, "filterType", std::nullopt);
      // The USB 3 half may be null, and filterType3 is then not read.
      if (pair.usb3) pair.usb3->filterDeviceType = FilterType(d, "filterType3", std::nullopt);
      Common(d, *chip);
      Children(d, *pair.usb2);
    } else if (kind == "zqPd") {
      PdOptions o;
      Read(d, "name", o.name);
      Read(d, "vid", o.vid);
      Read(d, "pid", o.pid);
      Read(d, "bcdDevice", o.bcdDevice);
      Read(d, "bcdUSB", o.bcdUSB);
      Read(d, "manufacturer", o.manufacturer);
      Read(d, "product", o.product);
      Read(d, "serial", o.serial);
      Read(d, "answersStringQuery", o.answersStringQuery);
      o.strings = ReadPdStrings(d);
      Common(d, AddZqPd(tree_, at, o));
    } else if (kind == "function") {
      Function(d, at);
    } else {
      Fail("kind must be zqHub, hub, zqPd or function: \"" + kind + "\"");
    }
  }

  void Function(const json& d, Port at) {
    DeviceOptions o;
    DeviceDescriptor& desc = o.descriptor;
    Read(d, "vid", desc.idVendor);
    Read(d, "pid", desc.idProduct);
    Read(d, "bcdDevice", desc.bcdDevice);
    Read(d, "bcdUSB", desc.bcdUSB);
    Read(d, "class", desc.bDeviceClass);
    Read(d, "subClass", desc.bDeviceSubClass);
    Read(d, "protocol", desc.bDeviceProtocol);
    Read(d, "manufacturer", o.manufacturer);
    Read(d, "product", o.product);
    Read(d, "serial", o.serial);
    Read(d, "instanceId", o.instanceId);
    o.driver = ReadDriver(d.value("driver", std::string("none")));
    o.speed = ReadSpeed(d.value("speed", std::string("high")));
    // The description gives the port on the hub it is nested under, and a SuperSpeed device is
    // moved from there to the matching USB 3 port. A bcdUSB below 0x300 is raised as well: 0x0210
    // becomes 0x0320, while 0x0310 stays.
    if (o.speed == Speed::Super) {
      if (desc.bcdUSB < 0x300) desc.bcdUSB = 0x0320;
      std::optional<Port> ss = tree_.SuperSpeedTwinOf(at);
      if (!ss) Fail("a SuperSpeed device needs a hub with a USB 3 side");
      at = *ss;
    }
    // The chip is named after "name", else the product string, else "device".
    auto chip = std::make_shared<Chip>(d.value("name", o.product.empty() ? std::string("device") : o.product));
    // Only the exact word "empty" turns this on; other text has the same effect as the default
    // "stall".
    chip->emptyReplyForMissingString = d.value("missingString", std::string("stall")) == "empty";
    UsbDevice& device = tree_.Attach(at, o, chip);
    if (d.contains("strings")) {
      const json& s = d.at("strings");
      for (auto it = s.begin(); it != s.end(); ++it) {
        // JSON keys are text, so the key is wrapped in a json value to go through Number, which
        // lets "0x05" work as well as "5".
        uint32_t index = Number(json(it.key()), "string index");
        // Index 0 is refused because USB reserves string descriptor 0 for the list of language
        // ids.
        if (index == 0 || index > 255) Fail("string index out of range: " + it.key());
        Bytes raw = RawBytes(it.value(), "string");
        device.SetString(static_cast<uint8_t>(index), std::string(raw.begin(), raw.end()));
      }
    }
    if (d.contains("hid")) {
      const json& h = d.at("hid");
      HidCaps caps;
      Read(h, "usagePage", caps.usagePage);
      Read(h, "usage", caps.usage);
      Read(h, "inputLength", caps.inputLength);
      Read(h, "outputLength", caps.outputLength);
      Read(h, "featureLength", caps.featureLength);
      // Ownership of the collection passes to the tree.
      tree_.AttachHid(device, std::make_unique<HidCollection>(caps));
    }
    Common(d, *chip);
  }

  void Common(const json& d, Chip& chip) {
    // Runs after the device is attached, since unplugging needs a chip that is already in the
    // tree. A missing key counts as present.
    if (d.value("present", true) == false) tree_.Unplug(chip);
  }

  void Children(const json& d, UsbDevice& hub) {
    if (d.contains("devices")) Devices(d.at("devices"), hub);
  }

  Tree& tree_;
};

// Maps a word to its enum value by exact, case-sensitive match. A value that is not a string skips
// the search and gets the same error, which lists the accepted words in table order.
template <class T>
T Named(const json& value, const char* what, std::initializer_list<std::pair<const char*, T>> names) {
  if (value.is_string())
    for (const auto& [name, item] : names)
      if (value.get<std::string>() == name) return item;
  std::string known;
  for (const auto& [name, item] : names) known += std::string(known.empty() ? "" : ", ") + name;
  Fail(std::string(what) + " must be one of " + known + ", got " + value.dump());
}

// {"scope", "action", "transport", "device", "bRequest", "call", "code", "nth", "times", "error",
//  "length"}: one fault, armed when the machine is built.
Fault ReadFault(const json& f) {
  if (!f.is_object()) Fail("a fault must be an object");
  static const char* const kKeys[] = {"scope", "action", "transport", "device", "bRequest", "call",
                                      "code",  "nth",    "times",     "error",  "length",   "comment"};
  // A misspelt key would otherwise be passed over and leave a fault broader than intended.
  // "comment" is accepted but not read, so a description can carry notes.
  for (auto it = f.begin(); it != f.end(); ++it)
    if (std::find(std::begin(kKeys), std::end(kKeys), it.key()) == std::end(kKeys))
      Fail("a fault has no key \"" + it.key() + "\"");
  Fault fault;
  if (f.contains("scope"))
    fault.scope = Named<Fault::Scope>(f.at("scope"), "scope",
                                      {{"transfer", Fault::Scope::Transfer},
                                       {"hidSetReport", Fault::Scope::HidSetReport},
                                       {"hidGetReport", Fault::Scope::HidGetReport},
                                       {"call", Fault::Scope::Call}});
  if (f.contains("action"))
    fault.action = Named<Fault::Action>(f.at("action"), "action",
                                        {{"fail", Fault::Action::Fail},
                                         {"stall", Fault::Action::Stall},
                                         {"short", Fault::Action::ShortReply},
                                         {"unplug", Fault::Action::Unplug},
                                         {"drop", Fault::Action::Drop}});
  if (f.contains("transport"))
    fault.transport = Named<Transport>(f.at("transport"), "transport",
                                       {{"parentHub", Transport::ParentHub},
                                        {"filter", Transport::Filter},
                                        {"hid", Transport::Hid},
                                        {"winUsb", Transport::WinUsb}});
  Read(f, "device", fault.device);
  // The detour through a uint8_t applies Read's range check, so 0x100 fails. The field is assigned
  // only when the key is present, which keeps a given request 0 apart from no request named.
  if (f.contains("bRequest")) {
    uint8_t request = 0;
    Read(f, "bRequest", request);
    fault.bRequest = request;
  }
  Read(f, "call", fault.call);
  if (f.contains("code")) fault.code = Number(f.at("code"), "code");
  uint32_t nth = 1, times = 1;
  Read(f, "nth", nth);
  Read(f, "times", times);
  // 0x7FFFFFFF is the largest 32-bit int, so the casts below cannot turn a large count negative.
  // times may be 0, but nth may not.
  if (nth < 1 || nth > 0x7FFFFFFF || times > 0x7FFFFFFF) Fail("nth is 1 or more, times 0 (every one) or more");
  fault.nth = static_cast<int>(nth);
  fault.times = static_cast<int>(times);
  Read(f, "error", fault.error);
  uint32_t length = 0;
  Read(f, "length", length);
  fault.length = length;
  // Checked after all keys are read, because the rule ties scope, call and action together and
  // must also hold when one of them was left at its default.
  if (fault.scope == Fault::Scope::Call) {
    if (fault.call.empty()) Fail("a call fault names its call");
    if (fault.action == Fault::Action::ShortReply || fault.action == Fault::Action::Drop)
      Fail("a call fault fails, stalls or unplugs");
  }
  return fault;
}

// Works on the machine's own Tree part. Faults come after the controllers and devices, so nothing
// done while building the tree can trigger one or use up its count.
void LoadUsb(Machine& machine, const json& section) {
  if (!section.is_object()) Fail("the section must be an object");
  Tree& tree = machine.Part<Tree>();
  if (section.contains("filterDriver")) {
    const json& f = section.at("filterDriver");
    Read(f, "installed", tree.filterDriver().installed);
    Read(f, "instancePartOnly", tree.filterDriver().instancePartOnly);
    Read(f, "lowerCaseIds", tree.filterDriver().lowerCaseIds);
  }
  if (section.contains("requestLogSize"))
    tree.log().SetCapacity(Number(section.at("requestLogSize"), "requestLogSize"));
  Loader loader(tree);
  // value() returns a copy, which the range-for keeps alive for the whole loop; a section without
  // controllers loops zero times.
  for (const auto& h : section.value("hostControllers", json::array())) {
    HostControllerOptions o;
    Read(h, "highSpeedPorts", o.highSpeedPorts);
    Read(h, "superSpeedPorts", o.superSpeedPorts);
    if (h.contains("driverKeyIndex")) o.driverKeyIndex = Number(h.at("driverKeyIndex"), "driverKeyIndex");
    Read(h, "instanceId", o.instanceId);
    HostController& hc = tree.AddHostController(o);
    if (h.contains("devices")) loader.Devices(h.at("devices"), hc.rootHub());
  }
  if (section.contains("faults")) {
    const json& list = section.at("faults");
    if (!list.is_array()) Fail("faults must be a list");
    for (const auto& f : list) tree.InjectFault(ReadFault(f));
  }
}

// Constructing this object ties the "usb" key to LoadUsb during static initialisation, so no
// explicit call is needed here.
const SectionRegistrar kUsbSection("usb", LoadUsb);

}  // namespace

// Gives code outside the unnamed namespace access to ReadHubStrings. It expects the whole device
// object, the one holding "chip" and "strings", and throws on the same bad input as loading does.
HubStrings HubStringsOfDescription(const json& device) { return ReadHubStrings(device); }

}  // namespace sim::usb

// The "mstarScaler" entry of a hub's "i2c" list in a machine description
// (sim/include/sim/mstar_scaler.h gives the keys).
#include <nlohmann/json.hpp>

#include "../src/hub_description.h"
#include "sim/mstar_scaler.h"

namespace sim {

namespace {

using nlohmann::json;
using namespace hub_description;

// A missing key leaves the field at its default, so a caller can pass optional keys without
// checking first. A key that is present but not a string makes get throw.
void ReadText(const json& object, const char* key, std::string& into) {
  if (object.contains(key)) into = object.at(key).get<std::string>();
}
// Like ReadText, keeps the default when the key is missing. A list that is present must hold
// exactly N bytes: a shorter one would leave the tail of the fixed array at its old values, and a
// longer one would overrun it.
template <size_t N>
void ReadBytes(const json& object, const char* key, std::array<uint8_t, N>& into) {
  if (!object.contains(key)) return;
  auto bytes = ByteList(object.at(key));
  if (bytes.size() != N) Fail(std::string("mstarScaler ") + key + " must be " + std::to_string(N) + " bytes");
  std::copy(bytes.begin(), bytes.end(), into.begin());
}

// Turns the empty optional for an unknown name into a load error. The dereference relies on Fail
// not returning.
MStarScaler::FaultKind FaultKind(const std::string& name) {
  auto kind = MStarFaultKindFromName(name);
  if (!kind) Fail("mstarScaler: unknown fault kind " + name);
  return *kind;
}

// DDC faults have names of their own, and none of them is accepted by FaultKind. The match is
// exact, including case, and the table is built once, on the first call.
MStarScaler::DdcFaultKind DdcFaultKind(const std::string& name) {
  using K = MStarScaler::DdcFaultKind;
  static const std::map<std::string, K> kinds = {
      {"badChecksum", K::BadChecksum}, {"wrongAddress", K::WrongAddress}, {"length61", K::Length61}, {"raw", K::Raw}};
  auto it = kinds.find(name);
  if (it == kinds.end()) Fail("mstarScaler: unknown DDC fault kind " + name);
  return it->second;
}

// Overlays the description on the defaults already in info, so a monitor entry may name just the
// fields it changes. OnlyKeys comes first so that a misspelt key is looked at before any field is
// read.
void ReadMonitor(const json& m, MStarMonitorInfo& info) {
  OnlyKeys(m,
           {"modelName", "extendedModelName", "combinationId", "serialNumber", "packageVersion",
            "monitorPackageVersion", "partNumber", "state", "replyLatencyMs", "trailerAddress", "ladm"},
           "mstarScaler monitor");
  ReadText(m, "modelName", info.modelName);
  ReadText(m, "extendedModelName", info.extendedModelName);
  Read(m, "combinationId", info.combinationId);
  ReadText(m, "serialNumber", info.serialNumber);
  Read(m, "packageVersion", info.packageVersion);
  Read(m, "monitorPackageVersion", info.monitorPackageVersion);
  ReadText(m, "partNumber", info.partNumber);
  ReadBytes(m, "state", info.state);
  Read(m, "replyLatencyMs", info.replyLatencyMs);
  if (m.contains("trailerAddress")) info.trailerAddress = static_cast<uint32_t>(Number(m.at("trailerAddress")));
  // This return skips the rest of the function, so a new top-level monitor key has to be read
  // above it.
  if (!m.contains("ladm")) return;
  const json& l = m.at("ladm");
  // The nested object has its own modelName and serialNumber. They go to the ladm fields and leave
  // the outer ones of the same name alone.
  OnlyKeys(l, {"fwVersion", "modelName", "serialNumber", "hardwareType", "osd"}, "mstarScaler ladm");
  ReadText(l, "fwVersion", info.ladmFwVersion);
  ReadText(l, "modelName", info.ladmModelName);
  ReadText(l, "serialNumber", info.ladmSerialNumber);
  Read(l, "hardwareType", info.ladmHardwareType);
  if (l.contains("osd")) {
    const json& osd = l.at("osd");
    if (!osd.is_array() || osd.size() != 2) Fail("mstarScaler ladm osd must be two numbers");
    info.osd = {static_cast<uint32_t>(Number(osd[0])), static_cast<uint32_t>(Number(osd[1]))};
  }
}

// Works in two stages: the config is filled and checked first, then the scaler is attached and the
// contents, bank pointer and faults are applied to the live object.
void LoadMStarScaler(HubVendor& hub, const json& d) {
  OnlyKeys(d,
           {"model", "family", "debugAddress", "ispAddress", "debugKey", "ispKey", "trailerKey", "debugKeyWakes",
            "ispLocked", "wireRelay", "ddcci", "registers", "flash", "monitor", "faults", "ddcFaults"},
           "mstarScaler");
  MStarScalerConfig config;
  if (d.contains("family")) {
    auto family = MStarFamilyFromName(d.at("family").get<std::string>());
    if (!family) Fail("mstarScaler: unknown family " + d.at("family").dump());
    config.family = *family;
  }
  Read(d, "debugAddress", config.debugAddress);
  Read(d, "ispAddress", config.ispAddress);
  ReadBytes(d, "debugKey", config.debugKey);
  ReadBytes(d, "ispKey", config.ispKey);
  ReadBytes(d, "trailerKey", config.trailerKey);
  ReadBool(d, "debugKeyWakes", config.debugKeyWakes);
  ReadBool(d, "ispLocked", config.ispLocked);
  ReadBool(d, "wireRelay", config.wireRelay);
  ReadBool(d, "ddcci", config.ddcci);
  ReadNumberMap(d, "registers", config.registers);
  // Without a flash entry this is an empty object, so the reads and checks below run unchanged on
  // the config's defaults.
  const json flash = d.value("flash", json::object());
  OnlyKeys(flash, {"size", "jedecId", "stuckStatusBits", "contents", "bankPointer", "faults"}, "mstarScaler flash");
  Read(flash, "size", config.flashSize);
  // Checked after the read, so it covers the default size as well. The upper bound, 16u << 20, is
  // 16777216 bytes and is itself accepted.
  if (config.flashSize == 0 || config.flashSize > (16u << 20)) Fail("mstarScaler flash size must be 1 byte to 16 MiB");
  Read(flash, "jedecId", config.jedecId);
  Read(flash, "stuckStatusBits", config.stuckStatusBits);
  if (d.contains("monitor")) ReadMonitor(d.at("monitor"), config.monitor);

  auto scaler = AttachMStarScaler(hub, config);
  LoadContents(flash, config.flashSize, "mstarScaler flash",
               [&](size_t address, const std::vector<uint8_t>& bytes) { scaler->flash().Load(address, bytes); });
  if (flash.contains("faults")) LoadFlashFaults(scaler->flash(), flash.at("faults"));
  // Both keys are required once bankPointer is present, because at throws on a missing one.
  if (flash.contains("bankPointer")) {
    const json& pointer = flash.at("bankPointer");
    OnlyKeys(pointer, {"address", "value"}, "mstarScaler bankPointer");
    scaler->SetBankPointer(static_cast<uint32_t>(Number(pointer.at("address"))),
                           static_cast<uint32_t>(Number(pointer.at("value"))));
  }
  for (const json& f : d.value("faults", json::array())) {
    OnlyKeys(f, {"kind", "address", "times"}, "mstarScaler fault");
    std::optional<uint32_t> address;
    // Without an address the optional stays empty, which is distinct from address 0.
    if (f.contains("address")) address = static_cast<uint32_t>(Number(f.at("address")));
    // A fault without "times" lasts for kForever, whereas a DDC fault below defaults to a single
    // use.
    scaler->Inject(FaultKind(f.at("kind").get<std::string>()),
                   f.contains("times") ? Number(f.at("times")) : MStarScaler::kForever, address);
  }
  for (const json& f : d.value("ddcFaults", json::array())) {
    OnlyKeys(f, {"kind", "times", "bytes"}, "mstarScaler ddcFault");
    scaler->InjectDdc(DdcFaultKind(f.at("kind").get<std::string>()), f.contains("times") ? Number(f.at("times")) : 1,
                      f.contains("bytes") ? ByteList(f.at("bytes")) : std::vector<uint8_t>{});
  }
}

// Constructed during static initialisation, which ties the loader to the name "mstarScaler"
// without a call from elsewhere in this code.
const I2cModelRegistrar kMStarScaler("mstarScaler", LoadMStarScaler);

}  // namespace

// Lies outside the unnamed namespace so that other code can look names up too. An unknown name
// gives an empty optional and leaves the choice of error to the caller; the JSON loader goes
// through FaultKind for that.
std::optional<MStarScaler::FaultKind> MStarFaultKindFromName(const std::string& name) {
  using K = MStarScaler::FaultKind;
  static const std::map<std::string, K> kinds = {
      {"refuseDebugKey", K::RefuseDebugKey}, {"refuseIspKey", K::RefuseIspKey}, {"nakErase", K::NakErase},
      {"nakProgram", K::NakProgram},         {"nakRead", K::NakRead},           {"corruptProgram", K::CorruptProgram},
      {"corruptRead", K::CorruptRead}};
  auto it = kinds.find(name);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

}  // namespace sim

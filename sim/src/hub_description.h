// Readers shared by the parts of a "zqHubVendor" description, and the chip models that an
// "i2c" entry names by "model". A chip model registers its loader from its own source file:
//   const sim::hub_description::I2cModelRegistrar kModel("registerMcu", LoadRegisterMcu);
// Errors throw std::runtime_error("machine description: zqHubVendor: ...").
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sim {

class Machine;
class HubVendor;
class SpiFlash;

namespace hub_description {

[[noreturn]] void Fail(const std::string& what);
// A number, or a text in C notation ("0x6E").
uint64_t Number(const nlohmann::json& value);
// Bytes: an array of numbers, or a text of hexadecimal digit pairs.
std::vector<uint8_t> ByteList(const nlohmann::json& value);
// The value of `key` into `into` when the object has it: a number (as Number), a boolean.
template <class T>
void Read(const nlohmann::json& object, const char* key, T& into) {
  if (object.contains(key)) into = static_cast<T>(Number(object.at(key)));
}
inline void ReadBool(const nlohmann::json& object, const char* key, bool& into) {
  if (object.contains(key)) into = object.at(key).get<bool>();
}
// An object of numbers by number ({"0x06A8": "0x02"}) into `into`, when the object has `key`.
template <class K, class V>
void ReadNumberMap(const nlohmann::json& object, const char* key, std::map<K, V>& into) {
  if (!object.contains(key)) return;
  for (const auto& item : object.at(key).items())
    into[static_cast<K>(Number(nlohmann::json(item.key())))] = static_cast<V>(Number(item.value()));
}
// Refuses keys of `object` not in `keys`; `what` names the object in the message.
void OnlyKeys(const nlohmann::json& object, std::initializer_list<const char*> keys, const std::string& what);

// A flash's "faults" object: failErase [addresses], stuckBits [{address, mask, value}],
// busyNeverClearsAfter, powerLossAfter (SpiFlash's faults).
void LoadFlashFaults(SpiFlash& chip, const nlohmann::json& faults);

// Attaches the model an "i2c" entry describes to the hub's bus.
using I2cModelLoader = std::function<void(HubVendor& hub, const nlohmann::json& entry)>;
void RegisterI2cModel(const std::string& name, I2cModelLoader loader);
void LoadI2cModel(Machine& machine, HubVendor& hub, const nlohmann::json& entry);
// The machine being built, while a loader runs (it is not yet Machine::Get()).
Machine& LoadingMachine();
// Fills the flash from address 0 with the file a description names (relative to its folder).
void LoadFlashFile(Machine& machine, SpiFlash& chip, const nlohmann::json& name);

// The "contents" list [{address, bytes}] of `object`: each block, checked against a flash of
// `size` bytes ("<what> contents past the end of its flash"), handed to `load`.
using ContentsLoader = std::function<void(size_t address, const std::vector<uint8_t>& bytes)>;
void LoadContents(const nlohmann::json& object, size_t size, const std::string& what, const ContentsLoader& load);

struct I2cModelRegistrar {
  I2cModelRegistrar(const std::string& name, I2cModelLoader loader) { RegisterI2cModel(name, std::move(loader)); }
};

}  // namespace hub_description

}  // namespace sim

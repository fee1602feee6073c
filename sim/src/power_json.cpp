// The "power" section of the machine description: scheme values, device registry values and
// failing calls.
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_number.h"
#include "sim/power.h"

namespace sim::power {

namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("machine description: power: " + what); }

// Returns its argument so that the check can stand inside another expression.
const json& Object(const json& value, const std::string& what) {
  if (!value.is_object()) Fail(what + " must be an object");
  return value;
}

// A number, or a string in C notation ("0x1F").
uint32_t Number(const json& value, const std::string& what) {
  auto n = JsonNumber(value);
  // JsonNumber accepts 64 bits, so the upper limit is checked before narrowing.
  if (n && *n <= 0xFFFFFFFFu) return static_cast<uint32_t>(*n);
  Fail(what + " must be a 32-bit number, got " + value.dump());
}

// "{2a737441-1930-4402-8d77-b2bebba308a3}" in the stand-in's form.
std::string Guid(const json& value, const std::string& what) {
  if (!value.is_string()) Fail(what + " must be a GUID text");
  std::string text = value.get<std::string>();
  // 38 characters are 36 of GUID text plus two braces. Counting the opening brace as 0, the dashes
  // stand at 9, 14, 19 and 24.
  bool ok = text.size() == 38 && text.front() == '{' && text.back() == '}';
  for (size_t i = 1; ok && i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    ok = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    // Upper case gives every spelling of a GUID one text, so it finds the same scheme or setting.
    // The error below still quotes the input as written.
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  if (!ok) Fail(what + " must read {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, got " + value.dump());
  return text;
}

// Changes only the fields that are present: {"ac": 0} leaves dc and maxIndex as they were. The
// three skipped keys say which setting is meant and are read by the caller.
void ReadSetting(const json& object, Setting& setting, const std::string& what) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (key == "scheme" || key == "subgroup" || key == "setting") continue;
    uint32_t* target = key == "ac"         ? &setting.ac
                       : key == "dc"       ? &setting.dc
                       : key == "maxIndex" ? &setting.maxIndex
                                           : nullptr;
    if (!target) Fail(what + ": unknown key \"" + key + "\"");
    *target = Number(it.value(), what + "." + key);
  }
}

// Works on the machine passed in, not on Power::Get, because that machine is not yet published
// while its description loads.
void LoadPower(Machine& machine, const json& section) {
  Power& power = machine.Part<Power>();
  Object(section, "the section");
  // Read first, because entries without a scheme of their own and selectiveSuspend go to the
  // active scheme.
  if (section.contains("activeScheme")) power.activeScheme = Guid(section.at("activeScheme"), "activeScheme");
  if (section.contains("settings")) {
    const json& list = section.at("settings");
    if (!list.is_array()) Fail("settings must be a list");
    for (const json& item : list) {
      Object(item, "a setting");
      std::string scheme = item.contains("scheme") ? Guid(item.at("scheme"), "scheme") : power.activeScheme;
      if (!item.contains("subgroup") || !item.contains("setting")) Fail("a setting needs subgroup and setting");
      SettingId id{Guid(item.at("subgroup"), "subgroup"), Guid(item.at("setting"), "setting")};
      // Indexing creates a missing scheme or setting, and a repeated entry edits the one made
      // before.
      ReadSetting(item, power.schemes[scheme][id], "settings");
    }
  }
  // Comes after the list, so its values win over an entry there for the same setting of the active
  // scheme.
  if (section.contains("selectiveSuspend"))
    ReadSetting(Object(section.at("selectiveSuspend"), "selectiveSuspend"), power.SelectiveSuspend(),
                "selectiveSuspend");
  // Must follow all edits of settings: it copies the finished scheme to applied, which would
  // otherwise keep the values set by the constructor.
  power.Activate(power.activeScheme);

  if (section.contains("deviceKeys")) {
    const json& keys = Object(section.at("deviceKeys"), "deviceKeys");
    for (auto key = keys.begin(); key != keys.end(); ++key) {
      Object(key.value(), "deviceKeys." + key.key());
      power.deviceKeys[key.key()];  // a key without values
      for (auto v = key.value().begin(); v != key.value().end(); ++v)
        power.SetDeviceDword(key.key(), v.key(), Number(v.value(), key.key() + "." + v.key()));
    }
  }

  if (section.contains("failures")) {
    const json& list = section.at("failures");
    if (!list.is_array()) Fail("failures must be a list");
    for (const json& item : list) {
      Object(item, "a failure");
      Failure f;
      if (!item.contains("call") || !item.at("call").is_string()) Fail("a failure needs the name of its call");
      f.call = item.at("call").get<std::string>();
      if (item.contains("error")) f.error = Number(item.at("error"), "error");
      if (item.contains("times")) {
        uint32_t times = Number(item.at("times"), "times");
        // The count is kept as an int, whose largest 32-bit value is 0x7FFFFFFF.
        if (times > 0x7FFFFFFF) Fail("times is out of range");
        f.times = static_cast<int>(times);
      }
      if (item.contains("target")) {
        if (!item.at("target").is_string()) Fail("target must be a string");
        f.target = item.at("target").get<std::string>();
      }
      // List order matters, since TakeFailure uses the first entry that matches and has hits left.
      power.InjectFailure(f);
    }
  }

  // Runs after the known parts are stored. An unknown key still has no effect on the current
  // machine, because Machine::Install drops the new one when loading throws.
  for (auto it = section.begin(); it != section.end(); ++it)
    if (it.key() != "activeScheme" && it.key() != "settings" && it.key() != "selectiveSuspend" &&
        it.key() != "deviceKeys" && it.key() != "failures" && it.key() != "comment")
      Fail("unknown key \"" + it.key() + "\"");
}

const SectionRegistrar kPowerSection("power", LoadPower);

}  // namespace

}  // namespace sim::power

// The machine's power manager (schemes and their setting values, what each thread keeps awake),
// the device registry keys and the enable state of devices, as the stand-in's power, registry
// and device-state calls see them; every change they make is logged, and any of them can be
// made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim::power {

// Identifiers in the braces-and-upper-case form the stand-in compares.
namespace guid {
inline constexpr const char* kBalancedScheme = "{381B4222-F694-41F0-9685-FF5BB260DF2E}";
inline constexpr const char* kUsbSubgroup = "{2A737441-1930-4402-8D77-B2BEBBA308A3}";
inline constexpr const char* kUsbSelectiveSuspend = "{48E6B7A6-50F5-4782-A5D4-53BB8F07E226}";
}  // namespace guid

// What a thread can ask the power manager to keep on.
namespace es {
constexpr uint32_t kSystemRequired = 0x00000001;
constexpr uint32_t kDisplayRequired = 0x00000002;
constexpr uint32_t kUserPresent = 0x00000004;
constexpr uint32_t kAwayMode = 0x00000040;
constexpr uint32_t kContinuous = 0x80000000;
}  // namespace es

// Where a device is disabled: in every hardware profile, or in the current one.
namespace scope {
constexpr uint32_t kGlobal = 1;
constexpr uint32_t kConfigSpecific = 2;
}  // namespace scope

constexpr uint32_t kRegDword = 4;

// Case-insensitive order of registry value names and device instance ids.
struct SIM_API NoCase {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct SettingId {
  std::string subgroup;
  std::string setting;
  auto operator<=>(const SettingId&) const = default;
};

// The value indexes of one power setting in one scheme.
struct Setting {
  uint32_t ac = 0;
  uint32_t dc = 0;
  uint32_t maxIndex = 1;  // a write of a larger index is refused
};

using Scheme = std::map<SettingId, Setting>;

struct RegValue {
  uint32_t type = kRegDword;
  std::vector<uint8_t> data;
};
using RegKey = std::map<std::string, RegValue, NoCase>;

// One call that changed (or tried to change) the machine.
struct Event {
  std::string call;    // the Windows function
  std::string target;  // scheme id, device instance id, or "thread <n>"
  std::string item;    // "subgroup/setting", or the registry value name
  uint32_t value = 0;  // index or DWORD written, state change, execution-state flags
  uint32_t error = 0;  // 0, or the Windows error the call gave
};

// A named call fails with `error` without effect.
struct Failure {
  std::string call;    // "PowerWriteDCValueIndex", "RegSetValueExA", "SetupDiChangeState", ...
  uint32_t error = 5;  // ERROR_ACCESS_DENIED
  int times = 1;       // how many matching calls it hits; 0 every one
  std::string target;  // part of the call's target (instance id, scheme id); empty matches any
};

class SIM_API Power : public Component {
 public:
  static Power& Get();  // the current machine's
  // The balanced scheme is active and in force, with USB selective suspend on for AC and DC.
  Power();

  std::recursive_mutex& mutex() { return mutex_; }

  // ---- power schemes, by scheme id
  std::map<std::string, Scheme> schemes;
  std::string activeScheme;
  Scheme applied;  // the values in force: the active scheme's as of its last activation
  Setting* Find(const std::string& scheme, const SettingId& id);
  void Activate(const std::string& scheme);
  // The USB selective-suspend setting of the active scheme, and as in force.
  Setting& SelectiveSuspend();
  std::optional<Setting> AppliedSelectiveSuspend() const;
  int schemeCopiesOut = 0;  // active-scheme ids handed out and not yet released with LocalFree

  // ---- device registry keys: the global device key of each device instance, by instance id
  std::map<std::string, RegKey, NoCase> deviceKeys;
  std::optional<uint32_t> DeviceDword(const std::string& instanceId, const std::string& name) const;
  void SetDeviceDword(const std::string& instanceId, const std::string& name, uint32_t value);
  int openKeys = 0;  // device keys opened and not yet closed

  // ---- device enable state: disabled devices and the scopes they are disabled in
  std::map<std::string, uint32_t, NoCase> disabled;
  // A disabled device leaves the USB tree with everything below it; enabled in every scope it
  // was disabled in, it comes back with the same instance ids and ports (and new handles).
  // Both return 0 or the Windows error.
  uint32_t Disable(const std::string& instanceId, uint32_t scope);
  uint32_t Enable(const std::string& instanceId, uint32_t scope);

  // ---- execution states that threads set with es::kContinuous, by thread number
  std::map<uint64_t, uint32_t> threadStates;
  uint32_t Requested() const;  // what the threads together keep on (es bits without kContinuous)

  // ---- fault injection
  int InjectFailure(const Failure& failure);  // returns an id
  int FailureHits(int id) const;
  void ClearFailures();
  // The stand-in asks before a call: the error of a matching failure (used up), or 0.
  uint32_t TakeFailure(const std::string& call, const std::string& target);

  // ---- what the calls changed, in order
  std::vector<Event> log;
  void Record(Event event);
  std::vector<Event> With(const std::string& call) const;

 private:
  struct FailureSlot {
    Failure failure;
    int hits = 0;
  };
  uint32_t ChangeState(const std::string& instanceId, uint32_t scope, bool enable);

  mutable std::recursive_mutex mutex_;
  std::vector<FailureSlot> failures_;
};

}  // namespace sim::power

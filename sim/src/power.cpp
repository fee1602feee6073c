/*
 * Models the power settings of the simulated machine, registry values of devices, disabled
 * devices, injected call failures and a call log. Edits to a scheme stay in schemes until Activate
 * copies that scheme to applied, which AppliedSelectiveSuspend reads. Disabling and enabling a
 * device also unplugs and plugs its node in the USB tree. The mutex is recursive, so a thread that
 * holds it can call further methods.
 */
#include "sim/power.h"

#include <strings.h>

#include <cstring>

#include "sim/usb.h"

namespace sim::power {

namespace {

constexpr uint32_t kErrorNoSuchDevinst = 0xE000020B;

// An empty part matches any text, which makes a failure without a target apply to every target.
bool ContainsNoCase(const std::string& text, const std::string& part) {
  if (part.empty()) return true;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, part.c_str(), part.size()) == 0) return true;
  return false;
}

const SettingId kSelectiveSuspend{guid::kUsbSubgroup, guid::kUsbSelectiveSuspend};

}  // namespace

// Names that differ only in letter case count as the same key in a container ordered by this.
bool NoCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

Power& Power::Get() { return Machine::Get().Part<Power>(); }

Power::Power() {
  activeScheme = guid::kBalancedScheme;
  schemes[activeScheme][kSelectiveSuspend] = Setting{1, 1, 1};
  applied = schemes[activeScheme];
}

// Returns a pointer into the stored scheme, or null when scheme or setting is missing. A write
// through it reaches applied only with the next Activate.
Setting* Power::Find(const std::string& scheme, const SettingId& id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto s = schemes.find(scheme);
  if (s == schemes.end()) return nullptr;
  auto setting = s->second.find(id);
  return setting == s->second.end() ? nullptr : &setting->second;
}

void Power::Activate(const std::string& scheme) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  activeScheme = scheme;
  // An unknown scheme is created empty here, which leaves applied without any settings.
  applied = schemes[scheme];
}

Setting& Power::SelectiveSuspend() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return schemes[activeScheme][kSelectiveSuspend];
}

std::optional<Setting> Power::AppliedSelectiveSuspend() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = applied.find(kSelectiveSuspend);
  if (it == applied.end()) return std::nullopt;
  return it->second;
}

// A value of another type or of a length other than four bytes is reported as absent. The bytes
// are in host order, as SetDeviceDword stores them.
std::optional<uint32_t> Power::DeviceDword(const std::string& instanceId, const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto key = deviceKeys.find(instanceId);
  if (key == deviceKeys.end()) return std::nullopt;
  auto value = key->second.find(name);
  if (value == key->second.end() || value->second.type != kRegDword || value->second.data.size() != 4)
    return std::nullopt;
  uint32_t n = 0;
  memcpy(&n, value->second.data.data(), 4);
  return n;
}

void Power::SetDeviceDword(const std::string& instanceId, const std::string& name, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RegValue& v = deviceKeys[instanceId][name];
  v.type = kRegDword;
  v.data.assign(reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
}

uint32_t Power::Disable(const std::string& instanceId, uint32_t scope) { return ChangeState(instanceId, scope, false); }

uint32_t Power::Enable(const std::string& instanceId, uint32_t scope) { return ChangeState(instanceId, scope, true); }

// Scopes are bits that add up. After Disable with 1 and then 2 the entry holds 3; Enable with 1
// leaves 2 and the device stays unplugged, and Enable with 2 clears the last bit and plugs it in
// again.
uint32_t Power::ChangeState(const std::string& instanceId, uint32_t scope, bool enable) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  usb::Tree& tree = usb::Tree::Get();
  // The power mutex is taken before the tree mutex; code that needs both must keep this order to
  // avoid a deadlock.
  std::lock_guard<std::recursive_mutex> treeLock(tree.mutex());
  usb::Node* node = tree.FindByInstanceId(instanceId);
  if (!node) return kErrorNoSuchDevinst;
  auto it = disabled.find(instanceId);
  if (enable) {
    if (it == disabled.end()) return 0;  // enabling an enabled device changes nothing
    it->second &= ~scope;
    if (it->second == 0) {
      disabled.erase(it);
      tree.Plug(*node);
    }
  } else if (it != disabled.end()) {
    it->second |= scope;  // a disabled device only gains a scope
  } else {
    if (!node->present()) return kErrorNoSuchDevinst;  // only a device that is there can be stopped
    tree.Unplug(*node);
    disabled[node->instanceId()] = scope;
  }
  return 0;
}

// Merges the requests of all threads, so a bit stays set as long as one thread still holds it.
uint32_t Power::Requested() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint32_t bits = 0;
  for (const auto& [thread, state] : threadStates) bits |= state;
  return bits & ~es::kContinuous;
}

// The returned id is an index into the list. ClearFailures makes it meaningless, and a later
// injection can get the same number.
int Power::InjectFailure(const Failure& failure) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  failures_.push_back(FailureSlot{failure, 0});
  return static_cast<int>(failures_.size() - 1);
}

int Power::FailureHits(int id) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return id >= 0 && static_cast<size_t>(id) < failures_.size() ? failures_[id].hits : 0;
}

void Power::ClearFailures() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  failures_.clear();
}

// The first matching slot with hits left wins and is charged. With times 2, two calls fail and the
// third goes on to later slots or returns 0, meaning no failure; times 0 sets no limit.
uint32_t Power::TakeFailure(const std::string& call, const std::string& target) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (FailureSlot& slot : failures_) {
    const Failure& f = slot.failure;
    if (f.call != call || !ContainsNoCase(target, f.target)) continue;
    if (f.times != 0 && slot.hits >= f.times) continue;
    slot.hits++;
    return f.error;
  }
  return 0;
}

void Power::Record(Event event) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log.push_back(std::move(event));
}

std::vector<Event> Power::With(const std::string& call) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<Event> out;
  for (const Event& e : log)
    if (e.call == call) out.push_back(e);
  return out;
}

}  // namespace sim::power

// Power schemes over the simulated machine's power manager, the local-memory blocks they hand
// out, and the execution state each thread asks for.
#include <powrprof.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "devices.h"
#include "power_calls.h"

namespace {

using sim::power::Power;
using sim::power::Setting;
using sim::power::SettingId;

// Scheme ids handed to callers; LocalFree takes only these.
std::mutex g_blocksMutex;
std::set<void*> g_schemeBlocks;

// Settings are addressed by scheme, subgroup and setting; the root key is reserved and null.
DWORD FindSetting(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, Setting** found) {
  if (root || !scheme || !subgroup || !setting) return ERROR_INVALID_PARAMETER;
  *found =
      Power::Get().Find(winsim::GuidText(*scheme), SettingId{winsim::GuidText(*subgroup), winsim::GuidText(*setting)});
  return *found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD ReadValue(const char* call, bool ac, HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                PULONG type, LPBYTE buffer, LPDWORD size) {
  std::lock_guard<std::recursive_mutex> lock(Power::Get().mutex());
  if (DWORD error = winsim::InjectedFailure(call, scheme ? winsim::GuidText(*scheme) : std::string())) return error;
  if (!size) return ERROR_INVALID_PARAMETER;
  Setting* found = nullptr;
  if (DWORD error = FindSetting(root, scheme, subgroup, setting, &found)) return error;
  DWORD value = ac ? found->ac : found->dc;
  if (type) *type = REG_DWORD;
  DWORD have = *size;
  *size = sizeof value;
  if (!buffer) return ERROR_SUCCESS;
  if (have < sizeof value) return ERROR_MORE_DATA;
  memcpy(buffer, &value, sizeof value);
  return ERROR_SUCCESS;
}

DWORD WriteIndex(const char* call, bool ac, HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                 DWORD index) {
  sim::power::Event event{call, scheme ? winsim::GuidText(*scheme) : std::string(), {}, index, 0};
  if (subgroup && setting) event.item = winsim::GuidText(*subgroup) + "/" + winsim::GuidText(*setting);
  return winsim::Recorded(event, [&]() -> uint32_t {
    Setting* found = nullptr;
    if (DWORD error = FindSetting(root, scheme, subgroup, setting, &found)) return error;
    if (index > found->maxIndex) return ERROR_INVALID_PARAMETER;
    (ac ? found->ac : found->dc) = index;
    return ERROR_SUCCESS;
  });
}

// The calling thread's number and, when it ends, the end of what it asked for.
struct ThreadSlot {
  uint64_t number;
  ThreadSlot() {
    static std::atomic<uint64_t> next{1};
    number = next++;
  }
  ~ThreadSlot() {
    if (Power* power = sim::Machine::Get().FindPart<Power>()) {
      std::lock_guard<std::recursive_mutex> lock(power->mutex());
      power->threadStates.erase(number);
    }
  }
};

}  // namespace

extern "C" {

DWORD WINAPI PowerGetActiveScheme(HKEY root, GUID** active) {
  Power& power = Power::Get();
  sim::power::Event event{"PowerGetActiveScheme", power.activeScheme, {}, 0, 0};
  return winsim::Recorded(event, [&]() -> uint32_t {
    if (root || !active) return ERROR_INVALID_PARAMETER;
    if (power.activeScheme.empty()) return ERROR_FILE_NOT_FOUND;
    auto* block = static_cast<GUID*>(malloc(sizeof(GUID)));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    *block = winsim::GuidFromText(power.activeScheme);
    {
      std::lock_guard<std::mutex> lock(g_blocksMutex);
      g_schemeBlocks.insert(block);
    }
    power.schemeCopiesOut++;
    *active = block;
    return ERROR_SUCCESS;
  });
}

DWORD WINAPI PowerSetActiveScheme(HKEY root, const GUID* scheme) {
  sim::power::Event event{"PowerSetActiveScheme", scheme ? winsim::GuidText(*scheme) : std::string(), {}, 0, 0};
  return winsim::Recorded(event, [&]() -> uint32_t {
    if (root || !scheme) return ERROR_INVALID_PARAMETER;
    Power& power = Power::Get();
    if (!power.schemes.count(event.target)) return ERROR_FILE_NOT_FOUND;
    power.Activate(event.target);
    return ERROR_SUCCESS;
  });
}

DWORD WINAPI PowerReadACValue(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, PULONG type,
                              LPBYTE buffer, LPDWORD size) {
  return ReadValue("PowerReadACValue", true, root, scheme, subgroup, setting, type, buffer, size);
}

DWORD WINAPI PowerReadDCValue(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, PULONG type,
                              LPBYTE buffer, LPDWORD size) {
  return ReadValue("PowerReadDCValue", false, root, scheme, subgroup, setting, type, buffer, size);
}

DWORD WINAPI PowerWriteACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                    DWORD index) {
  return WriteIndex("PowerWriteACValueIndex", true, root, scheme, subgroup, setting, index);
}

DWORD WINAPI PowerWriteDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                    DWORD index) {
  return WriteIndex("PowerWriteDCValueIndex", false, root, scheme, subgroup, setting, index);
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
  if (!block) return nullptr;
  bool ours = false;
  {
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    ours = g_schemeBlocks.erase(block) != 0;
  }
  Power& power = Power::Get();
  std::lock_guard<std::recursive_mutex> lock(power.mutex());
  power.Record(sim::power::Event{"LocalFree", {}, {}, 0, ours ? 0u : static_cast<uint32_t>(ERROR_INVALID_HANDLE)});
  if (!ours) {
    // A block freed twice, or never handed out.
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  power.schemeCopiesOut--;
  free(block);
  return nullptr;
}

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags) {
  thread_local ThreadSlot thread;
  constexpr EXECUTION_STATE kKnown = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;
  Power& power = Power::Get();
  EXECUTION_STATE previous = 0;
  sim::power::Event event{"SetThreadExecutionState", "thread " + std::to_string(thread.number), {}, flags, 0};
  uint32_t error = winsim::Recorded(event, [&]() -> uint32_t {
    // The user-present request is not supported; away mode only lasts as a continuous state.
    if ((flags & ~kKnown) || ((flags & ES_AWAYMODE_REQUIRED) && !(flags & ES_CONTINUOUS)))
      return ERROR_INVALID_PARAMETER;
    auto it = power.threadStates.find(thread.number);
    previous = it == power.threadStates.end() ? ES_CONTINUOUS : it->second;
    // Without ES_CONTINUOUS the call only resets the idle timers once.
    if (flags & ES_CONTINUOUS) power.threadStates[thread.number] = flags;
    return ERROR_SUCCESS;
  });
  return error ? 0 : previous;
}

}  // extern "C"

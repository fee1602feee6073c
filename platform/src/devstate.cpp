// Device state changes: a property change (enable or disable) set as class-install parameters
// of a device-information element and applied by SetupDiChangeState on the simulated machine.
#include <map>
#include <mutex>

#include "devices.h"
#include "power_calls.h"

namespace {

using sim::power::Power;

// Class-install parameters by set and device (0: those of the whole set).
using ParamsKey = std::pair<HDEVINFO, DWORD>;
// Guards g_params. SetupDiChangeState holds it just for the lookup and copies the entry out, so
// the power change runs without the lock.
std::mutex g_paramsMutex;
std::map<ParamsKey, SP_PROPCHANGE_PARAMS> g_params;

// The set-up API's own check of a set handle.
bool SetValid(HDEVINFO set) {
  // Asks for an index far beyond any real set. A valid set fails with some other error, such as
  // ERROR_NO_MORE_ITEMS, so only ERROR_INVALID_HANDLE speaks against the handle.
  SP_DEVINFO_DATA probe{};
  probe.cbSize = sizeof probe;
  return SetupDiEnumDeviceInfo(set, 0xFFFFFFFFu, &probe) || GetLastError() != ERROR_INVALID_HANDLE;
}

}  // namespace

namespace winsim {

bool InstanceIdOf(HDEVINFO set, PSP_DEVINFO_DATA data, std::string* instanceId) {
  // The first call has no buffer and serves to learn the size, so ERROR_INSUFFICIENT_BUFFER is its
  // expected failure. The size counts the terminator, which the last resize drops: an ID of 20
  // characters reports 21. The caller's string is written only on success.
  DWORD size = 0;
  if (!SetupDiGetDeviceInstanceIdA(set, data, nullptr, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return false;
  std::string id(size, '\0');
  if (!SetupDiGetDeviceInstanceIdA(set, data, id.data(), size, nullptr)) return false;
  id.resize(size - 1);
  *instanceId = std::move(id);
  return true;
}

}  // namespace winsim

extern "C" {

BOOL WINAPI SetupDiSetClassInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA data, PSP_CLASSINSTALL_HEADER header,
                                          DWORD size) {
  std::string instanceId;
  if (data ? !winsim::InstanceIdOf(set, data, &instanceId) : !SetValid(set)) return FALSE;
  if (DWORD error = winsim::InjectedFailure("SetupDiSetClassInstallParamsW", instanceId)) return winsim::Fail(error);
  ParamsKey key{set, data ? data->DevInst : 0};
  std::lock_guard<std::mutex> lock(g_paramsMutex);
  // A null header clears what was stored under this key; clearing when nothing is stored succeeds
  // too.
  if (!header) {
    if (size) return winsim::Fail(ERROR_INVALID_PARAMETER);
    g_params.erase(key);
    return TRUE;
  }
  if (header->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) return winsim::Fail(ERROR_INVALID_USER_BUFFER);
  // Property changes that enable or disable a device are all the machine knows.
  if (header->InstallFunction != DIF_PROPERTYCHANGE || size != sizeof(SP_PROPCHANGE_PARAMS))
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  const auto* params = reinterpret_cast<const SP_PROPCHANGE_PARAMS*>(header);
  if ((params->StateChange != DICS_ENABLE && params->StateChange != DICS_DISABLE) ||
      (params->Scope != DICS_FLAG_GLOBAL && params->Scope != DICS_FLAG_CONFIGSPECIFIC))
    return winsim::Fail(ERROR_INVALID_FLAGS);
  // Keeps a copy, which replaces earlier parameters of the same key, so the caller's buffer is not
  // needed afterwards.
  g_params[key] = *params;
  return TRUE;
}

BOOL WINAPI SetupDiChangeState(HDEVINFO set, PSP_DEVINFO_DATA data) {
  std::string instanceId;
  if (!winsim::InstanceIdOf(set, data, &instanceId)) return FALSE;
  std::optional<SP_PROPCHANGE_PARAMS> params;
  {
    std::lock_guard<std::mutex> lock(g_paramsMutex);
    auto it = g_params.find(ParamsKey{set, data->DevInst});
    // The device's own parameters win over those of the whole set. Neither entry is erased, so it
    // serves later calls as well.
    if (it == g_params.end()) it = g_params.find(ParamsKey{set, 0});
    if (it != g_params.end()) params = it->second;
  }
  bool global = params && params->Scope == DICS_FLAG_GLOBAL;
  // The event is built even without parameters, with state 0; the missing parameters then become
  // the error of the recorded action below.
  sim::power::Event event{"SetupDiChangeState", instanceId, global ? "global" : "configSpecific",
                          params ? params->StateChange : 0u, 0};
  uint32_t error = winsim::Recorded(event, [&]() -> uint32_t {
    if (!params) return ERROR_NO_CLASSINSTALL_PARAMS;
    uint32_t scope = global ? sim::power::scope::kGlobal : sim::power::scope::kConfigSpecific;
    Power& power = Power::Get();
    // Only enable and disable get past SetupDiSetClassInstallParamsW, so whatever is not a disable
    // is an enable.
    return params->StateChange == DICS_DISABLE ? power.Disable(instanceId, scope) : power.Enable(instanceId, scope);
  });
  return error ? winsim::Fail(error) : TRUE;
}

}  // extern "C"

// Device registry keys: the global device key of each device instance, kept by the simulated
// machine, opened through the set-up API and read and written with the registry calls.
#include <setupapi_state.h>

#include <cstring>

#include "devices.h"
#include "power_calls.h"

namespace {

using sim::power::Power;

// An open key holds only the device's instance id and the access asked for at opening. The values
// stay in Power::deviceKeys and are looked up again by each read and write, so two handles on one
// device see the same values.
struct RegistryKey : winsim::KernelObject {
  std::string instanceId;
  REGSAM access = 0;
};

std::shared_ptr<RegistryKey> FindKey(HKEY key) {
  return winsim::LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key));
}

}  // namespace

extern "C" {

HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD scope, DWORD, DWORD keyType,
                                 REGSAM access) {
  // Failure is INVALID_HANDLE_VALUE and not null, with the reason in the last error.
  auto fail = [](DWORD error) {
    SetLastError(error);
    return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  };
  std::string instanceId;
  if (!winsim::InstanceIdOf(set, data, &instanceId)) return fail(GetLastError());
  if (DWORD error = winsim::InjectedFailure("SetupDiOpenDevRegKey", instanceId)) return fail(error);
  // Unknown scopes or key types end here. A known but unkept pair, such as
  // DICS_FLAG_CONFIGSPECIFIC with DIREG_DEV, passes and gets ERROR_KEY_DOES_NOT_EXIST from the
  // next test.
  if ((scope != DICS_FLAG_GLOBAL && scope != DICS_FLAG_CONFIGSPECIFIC) ||
      (keyType != DIREG_DEV && keyType != DIREG_DRV))
    return fail(ERROR_INVALID_FLAGS);
  // The machine keeps the global device keys only.
  if (scope != DICS_FLAG_GLOBAL || keyType != DIREG_DEV) return fail(ERROR_KEY_DOES_NOT_EXIST);
  auto key = std::make_shared<RegistryKey>();
  key->instanceId = instanceId;
  key->access = access;
  Power& power = Power::Get();
  std::lock_guard<std::recursive_mutex> lock(power.mutex());
  // Indexing creates the entry if there is none, so a device without values opens as an empty key.
  power.deviceKeys[instanceId];
  power.openKeys++;
  return reinterpret_cast<HKEY>(winsim::InsertHandle(std::move(key)));
}

LSTATUS WINAPI RegQueryValueExA(HKEY handle, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  auto key = FindKey(handle);
  if (!key) return ERROR_INVALID_HANDLE;
  Power& power = Power::Get();
  std::lock_guard<std::recursive_mutex> lock(power.mutex());
  if (DWORD error = winsim::InjectedFailure("RegQueryValueExA", key->instanceId)) return static_cast<LSTATUS>(error);
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  const sim::power::RegKey& values = power.deviceKeys[key->instanceId];
  auto it = values.find(name ? name : "");
  if (it == values.end()) return ERROR_FILE_NOT_FOUND;
  const std::vector<uint8_t>& bytes = it->second.data;
  if (type) *type = it->second.type;
  if (!size) return ERROR_SUCCESS;
  // The caller's capacity must be saved before the value's size replaces it. A 4-byte value read
  // into 2 bytes sets *size to 4, copies nothing and returns ERROR_MORE_DATA.
  DWORD have = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (have < bytes.size()) return ERROR_MORE_DATA;
  if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY handle, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  auto key = FindKey(handle);
  if (!key) return ERROR_INVALID_HANDLE;
  std::string valueName = name ? name : "";
  // Only the logged event uses this number: data of exactly 4 bytes is logged as a number whatever
  // its type, other sizes as 0.
  uint32_t dword = 0;
  if (data && size == sizeof dword) memcpy(&dword, data, sizeof dword);
  // Recorded holds the power mutex while the body runs, so the body takes no lock. Refused writes
  // are logged too, with their error.
  uint32_t error = winsim::Recorded({"RegSetValueExA", key->instanceId, valueName, dword, 0}, [&]() -> uint32_t {
    if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (reserved) return ERROR_INVALID_PARAMETER;
    if (!data && size) return ERROR_NOACCESS;
    sim::power::RegValue& value = Power::Get().deviceKeys[key->instanceId][valueName];
    value.type = type;
    value.data.assign(data, data + size);
    return ERROR_SUCCESS;
  });
  return static_cast<LSTATUS>(error);
}

LSTATUS WINAPI RegCloseKey(HKEY handle) {
  // FindKey comes first so that a handle of another kind is refused and not removed. The count of
  // open keys falls only once the handle is gone.
  if (!FindKey(handle) || !winsim::RemoveHandle(reinterpret_cast<HANDLE>(handle))) return ERROR_INVALID_HANDLE;
  Power& power = Power::Get();
  std::lock_guard<std::recursive_mutex> lock(power.mutex());
  power.openKeys--;
  return ERROR_SUCCESS;
}

}  // extern "C"

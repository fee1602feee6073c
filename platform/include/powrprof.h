// Power schemes: the active scheme and the AC and DC value indexes of its settings. Every call
// returns a Windows error code. The scheme id from PowerGetActiveScheme is released with
// LocalFree.
#pragma once

#include <sysinfoapi.h>
#include <windows.h>
#include <winreg.h>

WINSIM_BEGIN_C
WINSIM_API DWORD WINAPI PowerGetActiveScheme(HKEY UserRootPowerKey, GUID** ActivePolicyGuid);
WINSIM_API DWORD WINAPI PowerSetActiveScheme(HKEY UserRootPowerKey, const GUID* SchemeGuid);
WINSIM_API DWORD WINAPI PowerReadACValue(HKEY RootPowerKey, const GUID* SchemeGuid,
                                         const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                                         PULONG Type, LPBYTE Buffer, LPDWORD BufferSize);
WINSIM_API DWORD WINAPI PowerReadDCValue(HKEY RootPowerKey, const GUID* SchemeGuid,
                                         const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                                         PULONG Type, LPBYTE Buffer, LPDWORD BufferSize);
WINSIM_API DWORD WINAPI PowerWriteACValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                               const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                                               DWORD AcValueIndex);
WINSIM_API DWORD WINAPI PowerWriteDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                               const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                                               DWORD DcValueIndex);
WINSIM_END_C

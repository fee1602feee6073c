// The version test against the Windows version the simulated machine says it runs.
#include <sysinfoapi.h>

#include "sim/machine.h"

namespace {

constexpr int kBitsPerCondition = 3;

BYTE ConditionOf(DWORDLONG mask, DWORD type) {
  return static_cast<BYTE>((mask >> (__builtin_ctz(type) * kBitsPerCondition)) & 7);
}

bool Holds(DWORD have, DWORD want, BYTE condition) {
  switch (condition) {
    case VER_EQUAL:
      return have == want;
    case VER_GREATER:
      return have > want;
    case VER_GREATER_EQUAL:
      return have >= want;
    case VER_LESS:
      return have < want;
    case VER_LESS_EQUAL:
      return have <= want;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG mask, DWORD types, BYTE condition) {
  condition &= 7;
  if (!condition) return mask;
  for (DWORD type = VER_MINORVERSION; type <= VER_PRODUCT_TYPE; type <<= 1)
    if (types & type) mask |= static_cast<ULONGLONG>(condition) << (__builtin_ctz(type) * kBitsPerCondition);
  return mask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW wanted, DWORD types, DWORDLONG mask) {
  constexpr DWORD kKnown =
      VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR | VER_PLATFORMID;
  if (!wanted || !types) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  // Build numbers, suites and product types are not modelled: refuse rather than guess.
  if (types & ~kKnown) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  for (DWORD type = VER_MINORVERSION; type <= VER_PRODUCT_TYPE; type <<= 1)
    if ((types & type) && !ConditionOf(mask, type)) {
      SetLastError(ERROR_BAD_ARGUMENTS);
      return FALSE;
    }

  const sim::WindowsVersion machine = sim::Machine::Get().windows();
  bool ok = true;
  if (types & VER_PLATFORMID)
    ok = Holds(VER_PLATFORM_WIN32_NT, wanted->dwPlatformId, ConditionOf(mask, VER_PLATFORMID));

  // Major, minor and service-pack numbers form one version: the first field that differs
  // decides under its own condition; when all are equal, the last field's condition does.
  const struct {
    DWORD type;
    DWORD have;
    DWORD want;
  } fields[] = {
      {VER_MAJORVERSION, machine.major, wanted->dwMajorVersion},
      {VER_MINORVERSION, machine.minor, wanted->dwMinorVersion},
      {VER_SERVICEPACKMAJOR, 0, wanted->wServicePackMajor},
      {VER_SERVICEPACKMINOR, 0, wanted->wServicePackMinor},
  };
  bool decided = false, version = true;
  for (const auto& f : fields) {
    if (decided || !(types & f.type)) continue;
    version = Holds(f.have, f.want, ConditionOf(mask, f.type));
    decided = f.have != f.want;
  }
  ok = ok && version;
  if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
  return ok ? TRUE : FALSE;
}

}  // extern "C"

#include "device/power_manager.h"

#include <cfgmgr32.h>
#include <powrprof.h>
#include <setupapi.h>

#include "foundation/debug_print.h"
#include "foundation/log_failure.h"

namespace zqi {

namespace {

constexpr GUID kUsbSubgroup = {0x2A737441, 0x1930, 0x4402, {0x8D, 0x77, 0xB2, 0xBE, 0xBB, 0xA3, 0x08, 0xA3}};
constexpr GUID kUsbSelectiveSuspend = {0x48E6B7A6, 0x50F5, 0x4782, {0xA5, 0xD4, 0x53, 0xBB, 0x8F, 0x07, 0xE2, 0x26}};
constexpr GUID kUsbHubInterface = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
constexpr const char* kValueName = "EnableSelectiveSuspend";

}  // namespace

bool IsWindows8OrLater() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = 6;
  info.dwMinorVersion = 2;
  DWORDLONG mask = VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), VER_MINORVERSION,
                                       VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

namespace {

// Disables or enables one hub through a property change, as a device manager would.
ResultCode ChangeHubState(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD state) {
  SP_PROPCHANGE_PARAMS params{};
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
  params.StateChange = state;
  params.Scope = DICS_FLAG_CONFIGSPECIFIC;
  params.HwProfile = 0;
  if (!SetupDiSetClassInstallParamsW(set, &device, &params.ClassInstallHeader, sizeof(params)))
    return SD_ERR_SET_CLASS_INSTALL_PARAM;
  if (!SetupDiChangeState(set, &device)) return SD_ERR_CHANGE_STATE;
  return ZQ_NO_ERR;
}

bool OpenHub(HDEVINFO set, const std::string& id, SP_DEVINFO_DATA& device, const char* function) {
  device = SP_DEVINFO_DATA{};
  device.cbSize = sizeof(device);
  if (SetupDiOpenDeviceInfoA(set, id.c_str(), nullptr, 0, &device)) return true;
  DebugPrint(kLogError, "%s SetupDiOpenDeviceInfo ERROR! %#x!\n", function, GetLastError());
  return false;
}

void EnableHubs(HDEVINFO set, const std::vector<std::string>& ids, const char* function) {
  if (ids.empty()) return;
  Sleep(3000);
  for (const std::string& id : ids) {
    SP_DEVINFO_DATA device;
    if (OpenHub(set, id, device, function)) ChangeHubState(set, device, DICS_ENABLE);
  }
}

}  // namespace

std::shared_ptr<IPowerManager> PowerManagerUsbHub::GetInstance() {
  static std::shared_ptr<IPowerManager> instance = std::make_shared<PowerManagerUsbHub>();
  return instance;
}

PowerManagerUsbHub::PowerManagerUsbHub() {
  registryMode_ = !IsWindows8OrLater();
  _LoadPowerPlan();
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::PowerManagerUsbHub::PowerManagerUsbHub");
}

void PowerManagerUsbHub::_LoadPowerPlan() {
  DWORD status = PowerGetActiveScheme(nullptr, &activeScheme_);
  if (status != ERROR_SUCCESS) {
    DebugPrint(kLogError, "PowerGetActiveScheme ERROR(%08X)!\n", status);
    activeScheme_ = nullptr;
    active_ = false;
    return;
  }
  DWORD ac = 0, dc = 0, size = sizeof(DWORD);
  ULONG type = 0;
  status = PowerReadACValue(nullptr, activeScheme_, &kUsbSubgroup, &kUsbSelectiveSuspend, &type,
                            reinterpret_cast<LPBYTE>(&ac), &size);
  if (status != ERROR_SUCCESS) {
    DebugPrint(kLogError, "PowerReadACValue ERROR(%08X)!\n", status);
    active_ = false;
    return;
  }
  size = sizeof(DWORD);
  status = PowerReadDCValue(nullptr, activeScheme_, &kUsbSubgroup, &kUsbSelectiveSuspend, &type,
                            reinterpret_cast<LPBYTE>(&dc), &size);
  if (status != ERROR_SUCCESS) {
    DebugPrint(kLogError, "PowerReadDCValue ERROR(%08X)!\n", status);
    active_ = false;
    return;
  }
  acInitial_ = acCurrent_ = ac;
  dcInitial_ = dcCurrent_ = dc;
  DebugPrint(kLogTrace, "%s Success AC: %u, DC: %u!\n", "zqi::PowerManagerUsbHub::_LoadPowerPlan", acInitial_,
             dcInitial_);
}

PowerManagerUsbHub::~PowerManagerUsbHub() {
  if (autoRestore_) {
    if (planChanged_ && active_) _RestorePowerPlan();
    if (!restoreValues_.empty()) _RestoreSelectiveSuspendRegedit();
  }
  if (activeScheme_) LocalFree(activeScheme_);
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::PowerManagerUsbHub::~PowerManagerUsbHub");
}

void PowerManagerUsbHub::SetOptions(bool active, bool autoRestore) {
  active_ = active;
  autoRestore_ = autoRestore;
}

void PowerManagerUsbHub::GetOptions(bool& active, bool& autoRestore) {
  active = active_;
  autoRestore = autoRestore_;
}

ResultCode PowerManagerUsbHub::UsbSelectiveSuspend(const std::vector<std::string>& hubIds, bool enable) {
  if (!active_) return PM_ERR_NOT_SUPPORT;
  SetThreadExecutionState(enable ? ES_CONTINUOUS : (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED));
  ResultCode code = _SetPowerPlan(enable ? 1 : 0);
  if (IsFailure(code)) {
    LogFailure("zqi::PowerManagerUsbHub::UsbSelectiveSuspend", __LINE__, code);
    return code;
  }
  if (!registryMode_) return ZQ_NO_ERR;
  code = _SetSelectiveSuspendRegedit(hubIds, enable);
  if (IsFailure(code)) LogFailure("zqi::PowerManagerUsbHub::UsbSelectiveSuspend", __LINE__, code);
  return code;
}

ResultCode PowerManagerUsbHub::_SetPowerPlan(uint32_t value) {
  if (value != acCurrent_) {
    DWORD status = PowerWriteACValueIndex(nullptr, activeScheme_, &kUsbSubgroup, &kUsbSelectiveSuspend, value);
    if (status != ERROR_SUCCESS) {
      DebugPrint(kLogError, "PowerWriteACValueIndex ERROR(%08X)!\n", status);
      return PM_ERR_SH_EXEC_FAILED;
    }
  } else if (value == dcCurrent_) {
    return ZQ_NO_ERR;
  }
  if (value != dcCurrent_) {
    DWORD status = PowerWriteDCValueIndex(nullptr, activeScheme_, &kUsbSubgroup, &kUsbSelectiveSuspend, value);
    if (status != ERROR_SUCCESS) {
      DebugPrint(kLogError, "PowerWriteDCValueIndex ERROR(%08X)!\n", status);
      return PM_ERR_SH_EXEC_FAILED;
    }
  }
  DWORD status = PowerSetActiveScheme(nullptr, activeScheme_);
  if (status != ERROR_SUCCESS) {
    DebugPrint(kLogError, "PowerSetActiveScheme ERROR(%08X)!\n", status);
    return PM_ERR_SH_EXEC_FAILED;
  }
  if (autoRestore_) planChanged_ = value != acInitial_ || value != dcInitial_;
  acCurrent_ = dcCurrent_ = value;
  DebugPrint(kLogTrace, "%s Success : %u!\n", "zqi::PowerManagerUsbHub::_SetPowerPlan", value);
  return ZQ_NO_ERR;
}

ResultCode PowerManagerUsbHub::_SetSelectiveSuspendRegedit(const std::vector<std::string>& hubIds, bool enable) {
  static const char* const kName = "zqi::PowerManagerUsbHub::_SetSelectiveSuspendRegedit";
  if (hubIds.empty()) return PM_ERR_INVALID_PARAM;
  HDEVINFO set = SetupDiGetClassDevsA(&kUsbHubInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return SD_ERR_GET_CLASS_DEV;

  // The first failure is the result: a later hub's success must not hide it.
  ResultCode status = ZQ_NO_ERR;
  auto fail = [&status](ResultCode code) {
    if (!IsFailure(status)) status = code;
  };
  const DWORD wanted = enable ? 1 : 0;
  std::vector<std::string> disabled;
  for (const std::string& id : hubIds) {
    SP_DEVINFO_DATA device;
    if (!OpenHub(set, id, device, kName)) {
      fail(SD_ERR_OPEN_DEV_INFO);
      continue;
    }
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
      DebugPrint(kLogError, "%s SetupDiOpenDevRegKey ERROR! %#x!\n", kName, GetLastError());
      fail(PM_ERR_REG_OPEN_KEY);
      continue;
    }
    DWORD current = 0, size = sizeof(current), type = 0;
    if (RegQueryValueExA(key, kValueName, nullptr, &type, reinterpret_cast<LPBYTE>(&current), &size) != ERROR_SUCCESS) {
      DebugPrint(kLogError, "%s SS key not exist.\n", kName);
    } else if (current == wanted) {
      DebugPrint(kLogInfo, "already disable SS.\n");
      RegCloseKey(key);
      continue;
    }
    ResultCode changed = ChangeHubState(set, device, DICS_DISABLE);
    if (IsFailure(changed)) {
      fail(changed);
      RegCloseKey(key);
      continue;
    }
    disabled.push_back(id);
    LSTATUS written =
        RegSetValueExA(key, kValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wanted), sizeof(wanted));
    RegCloseKey(key);
    if (written != ERROR_SUCCESS) {
      DebugPrint(kLogError, "%s Set SS value ERROR! %#x\n", kName, static_cast<unsigned>(written));
      fail(PM_ERR_REG_SET_VALUE);
      continue;
    }
    auto found = restoreValues_.find(id);
    if (found != restoreValues_.end() && found->second == wanted)
      restoreValues_.erase(found);
    else
      restoreValues_[id] = static_cast<uint8_t>(wanted ^ 1);
  }
  EnableHubs(set, disabled, kName);
  SetupDiDestroyDeviceInfoList(set);
  if (IsFailure(status)) LogFailure(kName, __LINE__, status);
  return status;
}

void PowerManagerUsbHub::_RestorePowerPlan() {
  if (acCurrent_ != acInitial_) {
    DWORD status = PowerWriteACValueIndex(nullptr, activeScheme_, &kUsbSubgroup, &kUsbSelectiveSuspend, acInitial_);
    if (status != ERROR_SUCCESS) {
      DebugPrint(kLogError, "PowerWriteACValueIndex ERROR(%08X)!\n", status);
      return;
    }
  }
  if (dcCurrent_ != dcInitial_) {
    DWORD status = PowerWriteDCValueIndex(nullptr, activeScheme_, &kUsbSubgroup, &kUsbSelectiveSuspend, dcInitial_);
    if (status != ERROR_SUCCESS) {
      DebugPrint(kLogError, "PowerWriteDCValueIndex ERROR(%08X)!\n", status);
      return;
    }
  }
  DWORD status = PowerSetActiveScheme(nullptr, activeScheme_);
  if (status != ERROR_SUCCESS) {
    DebugPrint(kLogError, "PowerSetActiveScheme ERROR(%08X)!\n", status);
    return;
  }
  DebugPrint(kLogTrace, "%s Success AC: %u, DC: %u!\n", "zqi::PowerManagerUsbHub::_RestorePowerPlan", acInitial_,
             dcInitial_);
}

void PowerManagerUsbHub::_RestoreSelectiveSuspendRegedit() {
  static const char* const kName = "zqi::PowerManagerUsbHub::_RestoreSelectiveSuspendRegedit";
  HDEVINFO set = SetupDiGetClassDevsA(&kUsbHubInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> ids;
  for (const auto& [id, value] : restoreValues_) {
    ids.push_back(id);
    SP_DEVINFO_DATA device;
    if (!OpenHub(set, id, device, kName)) continue;
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
      DebugPrint(kLogError, "%s SetupDiOpenDevRegKey ERROR! %#x!\n", kName, GetLastError());
      continue;
    }
    if (!IsFailure(ChangeHubState(set, device, DICS_DISABLE))) {
      DWORD stored = value;
      LSTATUS written =
          RegSetValueExA(key, kValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), sizeof(stored));
      if (written != ERROR_SUCCESS)
        DebugPrint(kLogError, "Set EnableSelectiveSuspend ERROR! %#x\n", static_cast<unsigned>(written));
    }
    RegCloseKey(key);
  }
  EnableHubs(set, ids, kName);
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace zqi

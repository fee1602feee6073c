// What the Windows calls the libraries make answer on a machine without hubs, filter driver or
// camera, built from this one source against the stand-in and, for Wine, against the SDK.
//   api_probe [DIFFERENCE...]   checks every answer; each difference named expects Wine's answer
//                               (power_scheme_not_implemented, locate_unknown_node_fails)
#include <windows.h>

#include <cfgmgr32.h>
#include <dshow.h>
#include <powrprof.h>
#include <setupapi.h>
#include <usbiodef.h>

extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_failures = 0;

void Expect(const char* what, unsigned long actual, unsigned long expected) {
  std::printf("%-48s %lu%s\n", what, actual, actual == expected ? "" : "  FAILED");
  if (actual != expected) {
    std::printf("  expected %lu\n", expected);
    ++g_failures;
  }
}

// The error of the last call, when it failed as expected.
unsigned long ErrorOf(bool failed) { return failed ? GetLastError() : 0; }

// An interface class: a set, no member at index 0 when `empty`, and no device of an unknown id.
// Wine's HID class holds the host's own input devices, so only the hubs' class is empty there.
void ProbeInterfaceClass(const char* name, const GUID& interfaceClass, bool empty) {
  HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  std::string what = std::string("SetupDiGetClassDevsA ") + name + " valid";
  Expect(what.c_str(), set != INVALID_HANDLE_VALUE, 1);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  what = std::string("SetupDiEnumDeviceInterfaces ") + name + " error";
  if (empty)
    Expect(what.c_str(), ErrorOf(!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, 0, &data)),
           ERROR_NO_MORE_ITEMS);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  what = std::string("SetupDiOpenDeviceInfoA ") + name + " unknown id";
  Expect(what.c_str(), ErrorOf(!SetupDiOpenDeviceInfoA(set, "USB\\VID_0000&PID_0000\\0", nullptr, 0, &device)),
         0xE000020B /* ERROR_NO_SUCH_DEVINST */);
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

int main(int argc, char** argv) {
  auto difference = [&](const char* name) {
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], name) == 0) return true;
    return false;
  };

  ProbeInterfaceClass("usb hub", GUID_DEVINTERFACE_USB_HUB, true);
  GUID hid{};
  HidD_GetHidGuid(&hid);
  Expect("HidD_GetHidGuid", hid.Data1, 0x4D1E55B2);
  ProbeInterfaceClass("hid", hid, false);

  HANDLE filter = CreateFileA("\\\\.\\zqusbflt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  Expect("CreateFileA filter driver error", ErrorOf(filter == INVALID_HANDLE_VALUE), ERROR_FILE_NOT_FOUND);
  if (filter != INVALID_HANDLE_VALUE) CloseHandle(filter);

  DEVINST node = 0;
  char id[] = "USB\\VID_0000&PID_0000\\0";
  // Windows and the stand-in answer that no such node is present; Wine fails the call.
  Expect("CM_Locate_DevNodeA unknown id", CM_Locate_DevNodeA(&node, id, CM_LOCATE_DEVNODE_NORMAL),
         difference("locate_unknown_node_fails") ? CR_FAILURE : CR_NO_SUCH_DEVNODE);

  // Beside this program: a folder and a file that do not exist.
  WCHAR self[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  while (length > 0 && self[length - 1] != '\\' && self[length - 1] != '/') --length;
  std::basic_string<WCHAR> folder(self, length);
  const char* noFolder = "no-such\\*";
  const char* noFile = "no-such.ini";
  std::basic_string<WCHAR> pattern = folder + std::basic_string<WCHAR>(noFolder, noFolder + std::strlen(noFolder));
  std::basic_string<WCHAR> file = folder + std::basic_string<WCHAR>(noFile, noFile + std::strlen(noFile));
  WIN32_FIND_DATAW found;
  Expect("FindFirstFileW missing folder error",
         ErrorOf(FindFirstFileW(pattern.c_str(), &found) == INVALID_HANDLE_VALUE), ERROR_PATH_NOT_FOUND);
  Expect("GetFileAttributesW missing file error", ErrorOf(GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES),
         ERROR_FILE_NOT_FOUND);

  Expect("MsgWaitForMultipleObjects nothing to wait for", MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT),
         WAIT_TIMEOUT);

  // Wine's PowerGetActiveScheme is a stub; Windows and the stand-in have an active scheme.
  GUID* scheme = nullptr;
  const DWORD schemeResult = PowerGetActiveScheme(nullptr, &scheme);
  Expect("PowerGetActiveScheme", schemeResult,
         difference("power_scheme_not_implemented") ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_SUCCESS);
  if (schemeResult == ERROR_SUCCESS) LocalFree(scheme);

  Expect("CoInitializeEx", static_cast<unsigned long>(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), S_OK);
  ICreateDevEnum* devices = nullptr;
  Expect("CoCreateInstance SystemDeviceEnum",
         static_cast<unsigned long>(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                                     IID_ICreateDevEnum, reinterpret_cast<void**>(&devices))),
         S_OK);
  if (devices) {
    IEnumMoniker* monikers = nullptr;
    Expect("CreateClassEnumerator video input",
           static_cast<unsigned long>(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0)),
           S_FALSE);
    Expect("CreateClassEnumerator video input enumerator", monikers != nullptr, 0);
    if (monikers) monikers->Release();
    devices->Release();
  }
  CoUninitialize();

  std::printf("%s\n", g_failures ? "FAILED" : "passed");
  return g_failures ? 1 : 0;
}

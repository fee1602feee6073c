// The Windows structures and constants this library hands to the system, with their x64 Windows
// sizes and values: the Windows build checks them against the SDK, the other against the stand-in.
#include <windows.h>

#include <bcrypt.h>
#include <cfgmgr32.h>
#include <powrprof.h>
#include <setupapi.h>
#include <usbioctl.h>
#include <usbspec.h>
#include <winusb.h>

#include <cstddef>
#include <type_traits>

#include "device/hid_sdk.h"

static_assert(sizeof(void*) == 8, "the libraries are 64-bit");
static_assert(sizeof(BOOL) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4);
static_assert(sizeof(WCHAR) == 2 && sizeof(HRESULT) == 4 && sizeof(HANDLE) == 8);

static_assert(sizeof(SP_DEVINFO_DATA) == 32 && offsetof(SP_DEVINFO_DATA, DevInst) == 20);
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8 &&
              offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4);
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8 && sizeof(SP_PROPCHANGE_PARAMS) == 20);
static_assert(sizeof(HIDD_ATTRIBUTES) == 12 && sizeof(HIDP_CAPS) == 64);
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8);
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18 && sizeof(USB_STRING_DESCRIPTOR) == 4);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) == 4 &&
              offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceAddress) == 25 &&
              offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == 31 &&
              offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) == 35);
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket) == 4 && offsetof(USB_DESCRIPTOR_REQUEST, Data) == 12);
static_assert(sizeof(OSVERSIONINFOEXW) == 284 && sizeof(WIN32_FIND_DATAW) == 592);
static_assert(sizeof(SHELLEXECUTEINFOW) == 112 && offsetof(SHELLEXECUTEINFOW, lpFile) == 24 &&
              offsetof(SHELLEXECUTEINFOW, nShow) == 48 && offsetof(SHELLEXECUTEINFOW, hProcess) == 104);
static_assert(sizeof(OVERLAPPED) == 32 && sizeof(SECURITY_ATTRIBUTES) == 24 && sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(MSG) == 48 && sizeof(INIT_ONCE) == 8);
static_assert(sizeof(BCRYPT_RSAKEY_BLOB) == 24 && sizeof(BCRYPT_PKCS1_PADDING_INFO) == 8 && sizeof(NTSTATUS) == 4);

static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION == 0x22040C);
static_assert(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION == 0x220410);
static_assert(USB_REQUEST_GET_DESCRIPTOR == 6 && USB_STRING_DESCRIPTOR_TYPE == 3);
static_assert(CM_DRP_DRIVER == 0x0A && CM_DRP_ADDRESS == 0x1D && CM_LOCATE_DEVNODE_NORMAL == 0 && CR_SUCCESS == 0);
static_assert(DIGCF_PRESENT == 0x2 && DIGCF_DEVICEINTERFACE == 0x10 && DIREG_DEV == 1);
static_assert(DIF_PROPERTYCHANGE == 0x12 && DICS_ENABLE == 1 && DICS_DISABLE == 2);
static_assert(DICS_FLAG_GLOBAL == 1 && DICS_FLAG_CONFIGSPECIFIC == 2);
static_assert(HIDP_STATUS_SUCCESS == 0x110000);
static_assert(ERROR_SUCCESS == 0 && ERROR_GEN_FAILURE == 31 && ERROR_SEM_TIMEOUT == 121 &&
              ERROR_INSUFFICIENT_BUFFER == 122 && ERROR_NO_MORE_ITEMS == 259);
static_assert(WAIT_OBJECT_0 == 0 && WAIT_TIMEOUT == 258 && WAIT_FAILED == 0xFFFFFFFF);
static_assert(GENERIC_READ == 0x80000000 && GENERIC_WRITE == 0x40000000 && OPEN_EXISTING == 3);
static_assert(FILE_SHARE_READ == 1 && FILE_SHARE_WRITE == 2 && FILE_ATTRIBUTE_NORMAL == 0x80 &&
              FILE_FLAG_OVERLAPPED == 0x40000000 && INVALID_FILE_ATTRIBUTES == 0xFFFFFFFF);
static_assert(MOVEFILE_COPY_ALLOWED == 2 && MAX_PATH == 260);
static_assert(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT == 2 && GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS == 4);
static_assert(ES_SYSTEM_REQUIRED == 1 && ES_DISPLAY_REQUIRED == 2 && ES_CONTINUOUS == 0x80000000);
static_assert(KEY_ALL_ACCESS == 0xF003F && REG_DWORD == 4);
static_assert(SEE_MASK_NOCLOSEPROCESS == 0x40 && SW_HIDE == 0 && PM_REMOVE == 1);
static_assert(VER_MINORVERSION == 1 && VER_MAJORVERSION == 2 && VER_GREATER_EQUAL == 3);
static_assert(BCRYPT_PAD_PKCS1 == 0x2 && BCRYPT_RSAPUBLIC_MAGIC == 0x31415352);

// The calls whose parameters are easiest to get wrong, with their documented signatures.
template <typename Function, typename Expected>
constexpr bool kSignature = std::is_same_v<Function, Expected>;
static_assert(kSignature<decltype(&CM_Get_DevNode_Registry_PropertyA),
                         CONFIGRET(WINAPI*)(DEVINST, ULONG, PULONG, PVOID, PULONG, ULONG)>);
static_assert(kSignature<decltype(&PowerGetActiveScheme), DWORD(WINAPI*)(HKEY, GUID**)>);
static_assert(kSignature<decltype(&PowerReadACValue),
                         DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, PULONG, LPBYTE, LPDWORD)>);
static_assert(
    kSignature<decltype(&PowerWriteDCValueIndex), DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD)>);
static_assert(kSignature<decltype(&SetupDiOpenDevRegKey),
                         HKEY(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM)>);
static_assert(kSignature<decltype(&SetupDiSetClassInstallParamsW),
                         BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, PSP_CLASSINSTALL_HEADER, DWORD)>);
static_assert(kSignature<decltype(&SetupDiGetDeviceInterfaceDetailA),
                         BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD,
                                       PDWORD, PSP_DEVINFO_DATA)>);
static_assert(kSignature<decltype(&WinUsb_ControlTransfer), BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET,
                                                                          PUCHAR, ULONG, PULONG, LPOVERLAPPED)>);
static_assert(kSignature<decltype(&HidD_GetFeature), BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG)>);
static_assert(kSignature<decltype(&DeviceIoControl),
                         BOOL(WINAPI*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)>);
static_assert(
    kSignature<decltype(&MsgWaitForMultipleObjects), DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD, DWORD)>);
static_assert(kSignature<decltype(&VerifyVersionInfoW), BOOL(WINAPI*)(LPOSVERSIONINFOEXW, DWORD, DWORDLONG)>);
static_assert(kSignature<decltype(&RegSetValueExA), LSTATUS(WINAPI*)(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD)>);
static_assert(kSignature<decltype(&GetModuleHandleExW), BOOL(WINAPI*)(DWORD, LPCWSTR, HMODULE*)>);
static_assert(kSignature<decltype(&BCryptVerifySignature),
                         NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG)>);
static_assert(
    kSignature<decltype(&BCryptImportKeyPair), NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR,
                                                                 BCRYPT_KEY_HANDLE*, PUCHAR, ULONG, ULONG)>);

// HID class driver calls on an opened HID collection.
#pragma once

#include <hidpi.h>
#include <windows.h>

typedef struct _HIDD_ATTRIBUTES {
  // The caller sets this to sizeof(HIDD_ATTRIBUTES) before HidD_GetAttributes.
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

#ifdef __cplusplus
// 4 + 3 * 2 = 10 bytes, rounded up to the 4-byte alignment of Size.
static_assert(sizeof(HIDD_ATTRIBUTES) == 12, "HIDD_ATTRIBUTES layout");
#endif

WINSIM_BEGIN_C
WINSIM_API void WINAPI HidD_GetHidGuid(LPGUID HidGuid);
WINSIM_API BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
// On success the caller owns the block and gives it back with HidD_FreePreparsedData.
WINSIM_API BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
WINSIM_API BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);
WINSIM_API BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
// The first byte of the buffer holds the wanted report ID on entry, 0 if the device uses none.
WINSIM_API BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
WINSIM_END_C

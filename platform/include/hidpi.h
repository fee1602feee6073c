// HID parser: report capabilities of a collection.
#pragma once

#include <windows.h>

#ifndef WINSIM_NTSTATUS_DEFINED
#define WINSIM_NTSTATUS_DEFINED
typedef LONG NTSTATUS;
#endif

typedef USHORT USAGE, *PUSAGE;
// Opaque: only pointers to it are passed around, from HidD_GetPreparsedData to HidP_GetCaps and on
// to HidD_FreePreparsedData.
typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

typedef struct _HIDP_CAPS {
  USAGE Usage;
  USAGE UsagePage;
  // The report lengths count the leading report ID byte, so 64 bytes of data give 65.
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;

#ifdef __cplusplus
// 32 fields of two bytes, 17 of them reserved.
static_assert(sizeof(HIDP_CAPS) == 64, "HIDP_CAPS layout");
#endif

// Success is not zero here, so results are compared with this constant and not with 0.
#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000L)
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001L)

WINSIM_BEGIN_C
WINSIM_API NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);
WINSIM_END_C

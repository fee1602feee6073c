// WinUSB: control transfers to a device bound to the WinUSB driver.
#pragma once

#include <ioapiset.h>
#include <usb100.h>
#include <windows.h>

typedef PVOID WINUSB_INTERFACE_HANDLE, *PWINUSB_INTERFACE_HANDLE;

#pragma pack(push, 1)
typedef struct _WINUSB_SETUP_PACKET {
  UCHAR RequestType;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Length;
} WINUSB_SETUP_PACKET, *PWINUSB_SETUP_PACKET;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8, "WINUSB_SETUP_PACKET layout");
#endif

WINSIM_BEGIN_C
WINSIM_API BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle);
WINSIM_API BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle);
WINSIM_API BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR DescriptorType, UCHAR Index,
                                            USHORT LanguageID, PUCHAR Buffer, ULONG BufferLength,
                                            PULONG LengthTransferred);
WINSIM_API BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE InterfaceHandle, WINUSB_SETUP_PACKET SetupPacket,
                                              PUCHAR Buffer, ULONG BufferLength, PULONG LengthTransferred,
                                              LPOVERLAPPED Overlapped);
WINSIM_END_C

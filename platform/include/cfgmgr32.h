// The configuration manager: device nodes, their tree and their registry properties.
#pragma once

#include <windows.h>

// A device node is named by a 32-bit number and not by a HANDLE, so there is nothing to close.
typedef DWORD DEVINST;
typedef DEVINST* PDEVINST;
typedef DWORD DEVNODE;
typedef DEVNODE* PDEVNODE;
typedef DWORD CONFIGRET;
typedef CHAR* DEVINSTID_A;

#define MAX_DEVICE_ID_LEN 200

#define CM_LOCATE_DEVNODE_NORMAL 0x00000000
// Also finds nodes of devices that are known to the system but not present now.
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001

// Registry properties of a device node (CM_Get_DevNode_Registry_Property).
#define CM_DRP_DEVICEDESC 0x00000001
// These codes are one above the SPDRP_ codes of SetupAPI (hardware ID is 1 there and 2 here), so
// the two sets must not be mixed.
#define CM_DRP_HARDWAREID 0x00000002
#define CM_DRP_SERVICE 0x00000005
#define CM_DRP_CLASS 0x00000008
#define CM_DRP_CLASSGUID 0x00000009
#define CM_DRP_DRIVER 0x0000000A
#define CM_DRP_MFG 0x0000000C
#define CM_DRP_FRIENDLYNAME 0x0000000D
#define CM_DRP_LOCATION_INFORMATION 0x0000000E
#define CM_DRP_ADDRESS 0x0000001D

// Value types, shared with winreg.h.
#ifndef REG_NONE
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
// Several zero-terminated strings in a row, closed by one more zero; an empty string therefore
// ends the list.
#define REG_MULTI_SZ 7
#endif

// CONFIGRET has its own numbering: zero is success, but other values are neither Win32 error codes
// nor HRESULTs.
#define CR_SUCCESS 0x00000000
#define CR_DEFAULT 0x00000001
#define CR_OUT_OF_MEMORY 0x00000002
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_INVALID_DEVNODE 0x00000005
#define CR_INVALID_DEVINST CR_INVALID_DEVNODE
#define CR_NO_SUCH_DEVNODE 0x0000000D
#define CR_NO_SUCH_DEVINST CR_NO_SUCH_DEVNODE
#define CR_FAILURE 0x00000013
#define CR_BUFFER_SMALL 0x0000001A
#define CR_INVALID_DEVICE_ID 0x0000001E
#define CR_INVALID_DATA 0x0000001F
#define CR_INVALID_PROPERTY 0x00000035
#define CR_NO_SUCH_VALUE 0x00000025

WINSIM_BEGIN_C
WINSIM_API CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags);
WINSIM_API CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
// The tree is walked by taking the first child and then following CM_Get_Sibling from it;
// CR_NO_SUCH_DEVNODE marks the end of a branch.
WINSIM_API CONFIGRET WINAPI CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
WINSIM_API CONFIGRET WINAPI CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
WINSIM_API CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen, ULONG ulFlags);
// The length excludes the terminating zero, so the buffer for CM_Get_Device_IDA needs one
// character more.
WINSIM_API CONFIGRET WINAPI CM_Get_Device_ID_Size(PULONG pulLen, DEVINST dnDevInst, ULONG ulFlags);
// pulLength works both ways: buffer size in bytes on entry, size of the value on return, also with
// CR_BUFFER_SMALL so that the caller can grow the buffer and repeat.
WINSIM_API CONFIGRET WINAPI CM_Get_DevNode_Registry_PropertyA(DEVINST dnDevInst, ULONG ulProperty,
                                                              PULONG pulRegDataType, PVOID Buffer, PULONG pulLength,
                                                              ULONG ulFlags);
WINSIM_END_C

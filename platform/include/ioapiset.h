// Opening devices and files by name, and device I/O control.
#pragma once

#include <windows.h>

// SECURITY_ATTRIBUTES comes with the file calls (which may be on their way in).
struct _SECURITY_ATTRIBUTES;
#if __has_include(<fileapi.h>)
#include <fileapi.h>
#else
// Used only when fileapi.h cannot be found. It repeats the struct of that header, so the two must
// keep the same fields in the same order.
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
#endif

#ifndef WINSIM_FILE_BASICS_DEFINED
#define WINSIM_FILE_BASICS_DEFINED

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  // The two 32-bit halves of a file position share their storage with Pointer; a position of 4 GiB
  // is Offset 0 and OffsetHigh 1.
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#ifdef __cplusplus
// Two 8-byte integers, the 8-byte union and an 8-byte handle.
static_assert(sizeof(OVERLAPPED) == 32, "OVERLAPPED layout");
#endif

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

// The creation choices are plain numbers and not bits; exactly one is passed, and 1 | 2 would mean
// OPEN_EXISTING.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
// The FILE_FLAG_ values share dwFlagsAndAttributes with the attributes above, which use low bits,
// so both can be combined. Some equal GENERIC_ values, which belong in dwDesiredAccess.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u

#endif  // WINSIM_FILE_BASICS_DEFINED

WINSIM_BEGIN_C
// Device paths ("\\?\..." interface paths, "\\.\name" control devices) reach the simulated
// machine; other names are files.
WINSIM_API HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     struct _SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// lpBytesReturned may be null only if lpOverlapped is given; the input and output sizes are in
// bytes.
WINSIM_API BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                       LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped);
WINSIM_END_C

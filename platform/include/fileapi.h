// Files and folders: our own declarations of the calls this system makes.
#pragma once

#include <windows.h>

#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif
#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif

// ioapiset.h defines the same attribute names again after including this header; that compiles
// quietly only while both spellings of a value are identical.
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
// All bits are set, including FILE_ATTRIBUTE_DIRECTORY, so a caller compares with this value
// before testing single bits; otherwise a missing path looks like a folder.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define MOVEFILE_REPLACE_EXISTING 0x00000001
// Lets a move to another volume be done as a copy and a delete; without it such a move fails with
// ERROR_NOT_SAME_DEVICE.
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The size is split in two: (High << 32) | Low, so High = 1 and Low = 0 mean 4 GiB.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

#ifdef __cplusplus
// 4 bytes, 4 of padding, an 8-byte pointer, 4 bytes and 4 of padding.
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24, "SECURITY_ATTRIBUTES has the x64 layout");
// 44 bytes before the names, 260 characters in 520 bytes and 14 characters in 28.
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "WIN32_FIND_DATAW has the x64 layout");
#endif

WINSIM_BEGIN_C
// Lists the entries of one folder whose names match the wildcard of the last component
// ('*' and '?', without regard to case), "." and ".." first, the rest in name order.
WINSIM_API HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// Returns FALSE at the end of the list as well as on errors; ERROR_NO_MORE_FILES from GetLastError
// tells the normal end.
WINSIM_API BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
WINSIM_API BOOL WINAPI FindClose(HANDLE hFindFile);

// The result is the length without the terminator if the path fits, but the needed size with the
// terminator if it does not.
WINSIM_API DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
WINSIM_API DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
WINSIM_API BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
WINSIM_API BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
WINSIM_API BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
WINSIM_END_C

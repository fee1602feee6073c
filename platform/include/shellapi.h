// Starting programs through the shell.
#pragma once

#include <windows.h>

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_NO_UI 0x00000400

// Values below 33 in hInstApp report why the shell could not start the file.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_NOASSOC 31

// Show commands (USER32 keeps them on Windows; nothing else here needs them).
#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#endif

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

#ifdef __cplusplus
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, lpFile) == 24 && offsetof(SHELLEXECUTEINFOW, nShow) == 48 &&
                  offsetof(SHELLEXECUTEINFOW, hInstApp) == 56 && offsetof(SHELLEXECUTEINFOW, dwHotKey) == 88 &&
                  offsetof(SHELLEXECUTEINFOW, hProcess) == 104,
              "SHELLEXECUTEINFOW layout");
#endif

WINSIM_BEGIN_C
WINSIM_API BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);
WINSIM_END_C

#define ShellExecuteEx ShellExecuteExW
#define SHELLEXECUTEINFO SHELLEXECUTEINFOW

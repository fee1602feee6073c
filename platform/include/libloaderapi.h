// Libraries loaded at run time.
#pragma once

#include <windows.h>

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

WINSIM_BEGIN_C
WINSIM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// The name is a narrow, case-sensitive string although the library name is wide; a null result
// means not found.
WINSIM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Addresses from GetProcAddress must not be called once the last reference to the library is gone.
WINSIM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
WINSIM_END_C

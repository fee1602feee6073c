// Processes and threads.
#pragma once

#include <windows.h>

WINSIM_BEGIN_C
WINSIM_API DWORD WINAPI GetCurrentThreadId(void);
WINSIM_API BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
WINSIM_END_C

/* A small camera tool: loads brelcam64 from its own folder, shows a few controls of the camera
   with the built-in USB ids, changes some and shows them again.
   Over the stand-in, without ZQ_SIM_MACHINE it runs against camera.json beside it. */
#include "host_module.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brelcam64.h"

typedef int (*GetAiFn)(const char*, int, int*);
typedef int (*SetAiFn)(const char*, int, int);
typedef int (*GetStdFn)(const char*, unsigned char, int32_t*);
typedef int (*SetStdFn)(const char*, unsigned char, int32_t);

/* The few system calls a Windows host makes itself: COM for the calling thread, and the message
   loop that runs the library's deferred writes. MSG has the 64-bit Windows layout. */
typedef struct HostMsg {
  void* hwnd;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  uint32_t time;
  int32_t pt[2];
} HostMsg;
typedef int32_t (*CoInitializeExFn)(void*, uint32_t);
typedef void (*CoUninitializeFn)(void);
typedef void (*SleepFn)(uint32_t);
typedef int32_t (*PeekMessageWFn)(HostMsg*, void*, uint32_t, uint32_t, uint32_t);
typedef intptr_t (*DispatchMessageWFn)(const HostMsg*);
#define HOST_COINIT_APARTMENTTHREADED 0x2
#define HOST_PM_REMOVE 0x1

static GetAiFn GetAi;
static SetAiFn SetAi;
static GetStdFn GetStd;
static SetStdFn SetStd;
static SleepFn HostSleep;
static PeekMessageWFn HostPeekMessage;
static DispatchMessageWFn HostDispatchMessage;

static const char* ResultText(int result) {
  switch (result) {
    case BRELCAM64_OK:
      return "done";
    case BRELCAM64_UNAVAILABLE:
      return "camera unavailable";
    case BRELCAM64_REJECTED:
      return "refused";
    default:
      return "unexpected result";
  }
}

static const char* FlagsText(int32_t flags) {
  if (flags == BRELCAM64_FLAG_AUTO) return "automatic";
  if (flags == BRELCAM64_FLAG_MANUAL) return "manual";
  return "unknown";
}

/* One line: a control's current value and its default, or why either is missing. */
static void ShowReading(const char* name, int result, long current, int defaultResult, long fallback) {
  if (result != BRELCAM64_OK) {
    printf("  %-13s %s\n", name, ResultText(result));
  } else if (defaultResult != BRELCAM64_OK) {
    printf("  %-13s %ld (default: %s)\n", name, current, ResultText(defaultResult));
  } else {
    printf("  %-13s %ld (default %ld)\n", name, current, fallback);
  }
}

static void ShowStd(const char* name, unsigned char type) {
  int32_t current = 0;
  int32_t fallback = BRELCAM64_ASK_DEFAULT;
  int result = GetStd(NULL, type, &current);
  int defaultResult = GetStd(NULL, type, &fallback);
  ShowReading(name, result, current, defaultResult, fallback);
}

static void ShowMode(const char* name, unsigned char type) {
  int32_t flags = 0;
  int result = GetStd(NULL, type, &flags);
  printf("  %-13s %s\n", name, result == BRELCAM64_OK ? FlagsText(flags) : ResultText(result));
}

static void ShowVendor(int type) {
  char name[24];
  int current = 0;
  int fallback = BRELCAM64_ASK_DEFAULT;
  int result = GetAi(NULL, type, &current);
  int defaultResult = GetAi(NULL, type, &fallback);
  snprintf(name, sizeof(name), "vendor %d", type);
  ShowReading(name, result, current, defaultResult, fallback);
}

static void Report(const char* what, int result) { printf("%-40s %s\n", what, ResultText(result)); }

/* Deferred writes happen in this thread's message loop, 100 ms after the last set. */
static void PumpMessages(uint32_t milliseconds) {
  HostMsg msg;
  for (uint32_t waited = 0; waited <= milliseconds; waited += 10) {
    while (HostPeekMessage(&msg, NULL, 0, 0, HOST_PM_REMOVE)) HostDispatchMessage(&msg);
    HostSleep(10);
  }
}

static void* Resolve(void* module, const char* name) {
  void* symbol = HostSymbol(module, name);
  if (!symbol) fprintf(stderr, "missing %s\n", name);
  return symbol;
}

static void* ResolveSystem(const char* windowsModule, const char* name) {
  void* symbol = HostSystemSymbol(windowsModule, name);
  if (!symbol) fprintf(stderr, "missing %s\n", name);
  return symbol;
}

int main(void) {
#if !defined(_WIN32)
  char path[HOST_PATH_SIZE];
  if (HostOwnFolder(path, sizeof(path) - 16)) {
    strcat(path, "camera.json");
    if (!getenv("ZQ_SIM_MACHINE") && access(path, R_OK) == 0) setenv("ZQ_SIM_MACHINE", path, 0);
  }
#endif
  void* library = HostLoadBeside("brelcam64");
  if (!library) return 1;

  GetAi = (GetAiFn)Resolve(library, "JWFI_GetCameraAIStatus");
  SetAi = (SetAiFn)Resolve(library, "JWFI_SetCameraAIProperty");
  GetStd = (GetStdFn)Resolve(library, "JWFI_GetCameraSTDStatus");
  SetStd = (SetStdFn)Resolve(library, "JWFI_SetCameraSTDProperty");
  CoInitializeExFn coInitializeEx = (CoInitializeExFn)ResolveSystem("ole32.dll", "CoInitializeEx");
  CoUninitializeFn coUninitialize = (CoUninitializeFn)ResolveSystem("ole32.dll", "CoUninitialize");
  HostSleep = (SleepFn)ResolveSystem("kernel32.dll", "Sleep");
  HostPeekMessage = (PeekMessageWFn)ResolveSystem("user32.dll", "PeekMessageW");
  HostDispatchMessage = (DispatchMessageWFn)ResolveSystem("user32.dll", "DispatchMessageW");
  if (!GetAi || !SetAi || !GetStd || !SetStd || !coInitializeEx || !coUninitialize || !HostSleep || !HostPeekMessage ||
      !HostDispatchMessage) {
    HostUnload(library);
    return 1;
  }
  if (coInitializeEx(NULL, HOST_COINIT_APARTMENTTHREADED) < 0) {
    fprintf(stderr, "COM did not start\n");
    HostUnload(library);
    return 1;
  }

  printf("Camera controls:\n");
  ShowStd("brightness", BRELCAM64_STD_BRIGHTNESS);
  ShowStd("contrast", BRELCAM64_STD_CONTRAST);
  ShowStd("zoom", BRELCAM64_STD_ZOOM);
  ShowMode("white balance", BRELCAM64_STD_WHITE_BALANCE_MODE);
  ShowMode("exposure", BRELCAM64_STD_EXPOSURE_MODE);
  for (int type = 0; type < 7; ++type) ShowVendor(type);

  printf("\n");
  Report("Set brightness to 40:", SetStd(NULL, BRELCAM64_STD_BRIGHTNESS, 40));
  Report("Set brightness to 1000:", SetStd(NULL, BRELCAM64_STD_BRIGHTNESS, 1000));
  Report("Switch white balance to manual:", SetStd(NULL, BRELCAM64_STD_WHITE_BALANCE_MODE, BRELCAM64_FLAG_MANUAL));
  Report("Set vendor control 0 to 1:", SetAi(NULL, 0, 1));
  int result = SetAi(NULL, 4, 2);
  if (result == BRELCAM64_OK) result = SetAi(NULL, 4, 3);
  Report("Set vendor control 4 to 2, then to 3:", result);
  Report("Set vendor control 9 (there is none):", SetAi(NULL, 9, 0));
  PumpMessages(150);

  printf("\nAfterwards:\n");
  ShowStd("brightness", BRELCAM64_STD_BRIGHTNESS);
  ShowMode("white balance", BRELCAM64_STD_WHITE_BALANCE_MODE);
  ShowVendor(0);
  ShowVendor(4);

  HostUnload(library);
  coUninitialize();
  return 0;
}

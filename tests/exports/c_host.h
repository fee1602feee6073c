/* A C host's view of zqfwkit: the 16 exports resolved by name from the loaded module. */
#ifndef C_HOST_H
#define C_HOST_H

#include "zqfwkit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZqExports {
  uint32_t (*CloseControlPipe)(const UsbHubRecord*);
  uint32_t (*DetectUsbHub)(uint64_t*);
  uint32_t (*GetSpecificFwVersion)(const UsbHubRecord*, FwVersionEntry*);
  uint32_t (*GetUsbHubFwVersion)(const UsbHubRecord*, FwVersionEntry*, uint64_t);
  uint32_t (*GetUsbHubList)(UsbHubRecord*, uint64_t);
  void (*InitializeSDK)(void);
  uint32_t (*InstallHubDriver)(void);
  uint32_t (*QueryUsbHubFwCount)(const UsbHubRecord*, uint64_t*);
  uint32_t (*ResetUsbHub)(const UsbHubRecord*);
  uint32_t (*SDKVersion)(void);
  uint32_t (*SendControlPipe)(const UsbHubRecord*, uint64_t, uint8_t*);
  uint32_t (*SetProgressCallback)(void*, ProgressFunc);
  void (*UninitializeSDK)(void);
  uint32_t (*UninstallHubDriver)(void);
  uint32_t (*UpdateFw)(const UsbHubRecord*, uint64_t, const zq_wchar_t*);
  uint32_t (*UsbSelectiveSuspend)(uint8_t);
} ZqExports;

/* Resolves every export of `module` (a dlopen or LoadLibrary handle); returns how many were found. */
int ZqResolveExports(void* module, ZqExports* out);

#ifdef __cplusplus
}
#endif

#endif

#include "host_module.h"

#include "c_host.h"

int ZqResolveExports(void* module, ZqExports* out) {
  int found = 0;
#define RESOLVE(name)                                  \
  do {                                                 \
    *(void**)(&out->name) = HostSymbol(module, #name); \
    if (out->name) ++found;                            \
  } while (0)
  RESOLVE(CloseControlPipe);
  RESOLVE(DetectUsbHub);
  RESOLVE(GetSpecificFwVersion);
  RESOLVE(GetUsbHubFwVersion);
  RESOLVE(GetUsbHubList);
  RESOLVE(InitializeSDK);
  RESOLVE(InstallHubDriver);
  RESOLVE(QueryUsbHubFwCount);
  RESOLVE(ResetUsbHub);
  RESOLVE(SDKVersion);
  RESOLVE(SendControlPipe);
  RESOLVE(SetProgressCallback);
  RESOLVE(UninitializeSDK);
  RESOLVE(UninstallHubDriver);
  RESOLVE(UpdateFw);
  RESOLVE(UsbSelectiveSuspend);
#undef RESOLVE
  return found;
}

/* A host that ends in one of four ways: with or without UninitializeSDK, then by exit or by
   dlclose. It leaves a control pipe open, so that devices and transports are held at the end.

     exit_host uninit|keep exit|dlclose
*/
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_host.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  int uninitialize = strcmp(argv[1], "uninit") == 0;
  int unload = strcmp(argv[2], "dlclose") == 0;

  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return 65;
  path[n] = 0;
  char* slash = strrchr(path, '/');
  snprintf(slash + 1, sizeof path - (size_t)(slash + 1 - path), "zqfwkit.so");
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) return 66;
  ZqExports sdk;
  if (ZqResolveExports(module, &sdk) != 16) return 67;

  sdk.InitializeSDK();
  uint64_t count = 0;
  printf("detect %u\n", sdk.DetectUsbHub(&count));
  UsbHubRecord hubs[16];
  if (count == 0 || count > 16) return 68;
  printf("list %u\n", sdk.GetUsbHubList(hubs, count));
  uint8_t data[1] = {0};
  uint64_t readRegister = 0xC0 | 0x72u << 8 | (uint64_t)4 << 16 | (uint64_t)0x0750 << 32 | (uint64_t)1 << 48;
  printf("pipe %u\n", sdk.SendControlPipe(&hubs[0], readRegister, data)); /* opens the device, whatever it answers */
  if (uninitialize) sdk.UninitializeSDK();
  if (unload && dlclose(module) != 0) return 69;
  printf("host done\n");
  if (unload) return 0;
  exit(0);
}

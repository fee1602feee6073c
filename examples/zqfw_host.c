/* A host update program: loads zqfwkit (.dll, or .so over the stand-in) the way an update tool
   does and lists or updates the hubs it finds.

     zqfw_host                                list the hubs and their firmware versions
     zqfw_host --update HUB KIND INDEX FILE   write FILE into firmware KIND/INDEX of hub HUB (1-based)
     zqfw_host --reset HUB                    reset hub HUB
*/
#include "host_module.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zqfwkit.h"

typedef struct {
  uint32_t (*SDKVersion)(void);
  void (*InitializeSDK)(void);
  void (*UninitializeSDK)(void);
  uint32_t (*SetProgressCallback)(void*, ProgressFunc);
  uint32_t (*DetectUsbHub)(uint64_t*);
  uint32_t (*GetUsbHubList)(UsbHubRecord*, uint64_t);
  uint32_t (*QueryUsbHubFwCount)(const UsbHubRecord*, uint64_t*);
  uint32_t (*GetUsbHubFwVersion)(const UsbHubRecord*, FwVersionEntry*, uint64_t);
  uint32_t (*UpdateFw)(const UsbHubRecord*, uint64_t, const zq_wchar_t*);
  uint32_t (*ResetUsbHub)(const UsbHubRecord*);
} Sdk;

static const char* const kKindNames[8] = {"Hub", "Dev", "PD", "PD", "SD", "SIM", "Scaler", "MCU"};

static const char* ResultText(uint32_t r) {
  switch (r) {
    case 0:
      return "done";
    case 1:
      return "SDK not initialised";
    case 2:
      return "failed";
    case 3:
      return "bad argument";
    case 4:
      return "no firmware file";
    case 5:
      return "unknown hub";
    default:
      return "unexpected result";
  }
}

static void ProgressBar(void* context, uint64_t percent) {
  (void)context;
  int filled = (int)(percent * 40 / 100);
  printf("\r  [%.*s%*s] %3" PRIu64 "%%", filled, "########################################", 40 - filled, "", percent);
  if (percent >= 100) printf("\n");
  fflush(stdout);
}

static int Load(Sdk* sdk, void** module) {
  *module = HostLoadBeside("zqfwkit");
  if (!*module) return -1;
#define RESOLVE(name)                                         \
  do {                                                        \
    *(void**)(&sdk->name) = HostSymbol(*module, #name);       \
    if (!sdk->name) {                                         \
      fprintf(stderr, "zqfwkit does not export %s\n", #name); \
      return -1;                                              \
    }                                                         \
  } while (0)
  RESOLVE(SDKVersion);
  RESOLVE(InitializeSDK);
  RESOLVE(UninitializeSDK);
  RESOLVE(SetProgressCallback);
  RESOLVE(DetectUsbHub);
  RESOLVE(GetUsbHubList);
  RESOLVE(QueryUsbHubFwCount);
  RESOLVE(GetUsbHubFwVersion);
  RESOLVE(UpdateFw);
  RESOLVE(ResetUsbHub);
#undef RESOLVE
  return 0;
}

/* UTF-8 to the UTF-16 path the library takes. */
static zq_wchar_t* WidePath(const char* text) {
  size_t len = strlen(text);
  zq_wchar_t* out = calloc(len * 2 + 1, sizeof *out);
  size_t o = 0;
  for (size_t i = 0; i < len && out;) {
    unsigned char c = (unsigned char)text[i];
    uint32_t cp = c;
    size_t k = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      k = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      k = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      k = 2;
    }
    for (size_t j = 1; j < k && i + j < len; ++j) cp = (cp << 6) | ((unsigned char)text[i + j] & 0x3F);
    i += k;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = (zq_wchar_t)(0xD800 + (cp >> 10));
      out[o++] = (zq_wchar_t)(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = (zq_wchar_t)cp;
    }
  }
  return out;
}

static void PrintPortPath(uint64_t port) {
  int first = 1;
  for (int shift = 56; shift >= 0; shift -= 8) {
    unsigned byte = (unsigned)((port >> shift) & 0xFF);
    if (!byte) continue;
    printf(first ? "%u" : "-%u", byte);
    first = 0;
  }
  if (first) printf("0");
}

static void ListHub(const Sdk* sdk, const UsbHubRecord* hub, size_t number) {
  const uint8_t* d = hub->deviceDescriptor;
  printf("Hub %zu  VID %04X  PID %04X  bcdDevice %04X  port ", number, d[8] | d[9] << 8, d[10] | d[11] << 8,
         d[12] | d[13] << 8);
  PrintPortPath(hub->portPath);
  printf("\n  manufacturer \"%s\"\n  product      \"%s\"\n  serial       \"%s\"\n", hub->manufacturer, hub->product,
         hub->serialNumber);
  uint64_t count = 0;
  uint32_t r = sdk->QueryUsbHubFwCount(hub, &count);
  if (r != 0 || count == 0) {
    printf("  firmware: none readable (%s)\n", ResultText(r));
    return;
  }
  FwVersionEntry* entries = calloc(count, sizeof *entries);
  if (!entries) return;
  r = sdk->GetUsbHubFwVersion(hub, entries, count);
  for (uint64_t i = 0; r == 0 && i < count; ++i) {
    const FwVersionEntry* e = &entries[i];
    printf("  firmware %-6s #%u  ", e->kind < 8 ? kKindNames[e->kind] : "?", e->index + 1);
    if (e->version == 0xFFFFFFFFu)
      printf("version not read\n");
    else
      printf("version %08X\n", e->version);
  }
  free(entries);
}

int main(int argc, char** argv) {
  Sdk sdk;
  void* module = NULL;
  if (Load(&sdk, &module) != 0) return 1;
  printf("zqfwkit SDK version %X.%04X\n", sdk.SDKVersion() >> 16, sdk.SDKVersion() & 0xFFFF);
  sdk.InitializeSDK();
  sdk.SetProgressCallback(NULL, ProgressBar);

  int status = 0;
  uint64_t count = 0;
  uint32_t r = sdk.DetectUsbHub(&count);
  if (r != 0) {
    printf("No hub found (%s).\n", ResultText(r));
    sdk.UninitializeSDK();
    HostUnload(module);
    return argc > 1 ? 1 : 0;
  }
  UsbHubRecord* hubs = calloc(count, sizeof *hubs);
  r = hubs ? sdk.GetUsbHubList(hubs, count) : 2;
  if (r != 0) {
    printf("Listing the hubs failed (%s).\n", ResultText(r));
    status = 1;
  } else if (argc >= 6 && strcmp(argv[1], "--update") == 0) {
    unsigned long hub = strtoul(argv[2], NULL, 10);
    uint64_t kind = strtoul(argv[3], NULL, 10), index = strtoul(argv[4], NULL, 10);
    if (hub < 1 || hub > count) {
      printf("There is no hub %lu.\n", hub);
      status = 1;
    } else {
      zq_wchar_t* path = WidePath(argv[5]);
      printf("Updating %s #%" PRIu64 " of hub %lu from %s\n", kind < 8 ? kKindNames[kind] : "?", index + 1, hub,
             argv[5]);
      r = sdk.UpdateFw(&hubs[hub - 1], kind | index << 32, path);
      printf("Update %s.\n", ResultText(r));
      status = r == 0 ? 0 : 1;
      free(path);
    }
  } else if (argc >= 3 && strcmp(argv[1], "--reset") == 0) {
    unsigned long hub = strtoul(argv[2], NULL, 10);
    r = (hub >= 1 && hub <= count) ? sdk.ResetUsbHub(&hubs[hub - 1]) : 3;
    printf("Reset %s.\n", ResultText(r));
    status = r == 0 ? 0 : 1;
  } else {
    printf("%" PRIu64 " hub(s):\n", count);
    for (uint64_t i = 0; i < count; ++i) ListHub(&sdk, &hubs[i], (size_t)(i + 1));
  }
  free(hubs);
  sdk.UninitializeSDK();
  HostUnload(module);
  return status;
}

/* The export contract as a C host sees it, built from this one source for both sides: over the
   stand-in (run by CTest beside the suites) and as a Windows program run under Wine.

     export_contract_host CASE [RESULT]   runs one case; prints every broken expectation;
                                          exit 0 when there is none

   The machine is empty (no hubs, no filter driver, no camera), as Wine's is. */
#include "host_module.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brelcam64.h"
#include "c_host.h"

static int g_failures;

static void Expect(uint32_t actual, uint32_t expected, const char* what) {
  if (actual == expected) return;
  printf("FAILED %s: %u, expected %u\n", what, (unsigned)actual, (unsigned)expected);
  ++g_failures;
}

/* Not a path the library could find: "hub.bin" as UTF-16, with neither u"" nor L"". */
static const zq_wchar_t kPath[] = {'h', 'u', 'b', '.', 'b', 'i', 'n', 0};

/* Every export but SDKVersion and the two lifecycle calls, with arguments that would be accepted. */
static void ExpectEveryCallNotInitialised(ZqExports* sdk, const char* when) {
  UsbHubRecord hub;
  FwVersionEntry entry;
  uint64_t count = 0;
  memset(&hub, 0, sizeof hub);
  memset(&entry, 0, sizeof entry);
  const struct {
    const char* name;
    uint32_t result;
  } calls[] = {
      {"CloseControlPipe", sdk->CloseControlPipe(&hub)},
      {"DetectUsbHub", sdk->DetectUsbHub(&count)},
      {"GetSpecificFwVersion", sdk->GetSpecificFwVersion(&hub, &entry)},
      {"GetUsbHubFwVersion", sdk->GetUsbHubFwVersion(&hub, &entry, 1)},
      {"GetUsbHubList", sdk->GetUsbHubList(&hub, 1)},
      {"InstallHubDriver", sdk->InstallHubDriver()},
      {"QueryUsbHubFwCount", sdk->QueryUsbHubFwCount(&hub, &count)},
      {"ResetUsbHub", sdk->ResetUsbHub(&hub)},
      {"SendControlPipe", sdk->SendControlPipe(&hub, 0, NULL)},
      {"SetProgressCallback", sdk->SetProgressCallback(NULL, NULL)},
      {"UninstallHubDriver", sdk->UninstallHubDriver()},
      {"UpdateFw", sdk->UpdateFw(&hub, 0, kPath)},
      {"UsbSelectiveSuspend", sdk->UsbSelectiveSuspend(1)},
  };
  char what[96];
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    snprintf(what, sizeof what, "%s %s", calls[i].name, when);
    Expect(calls[i].result, ZQFW_NOT_INITIALIZED, what);
  }
}

static void BeforeAndAfterTheSdkObject(ZqExports* sdk) {
  Expect(sdk->SDKVersion(), 0x10003u, "SDKVersion before InitializeSDK");
  ExpectEveryCallNotInitialised(sdk, "before InitializeSDK");
  /* Not initialised wins over a bad argument. */
  Expect(sdk->DetectUsbHub(NULL), ZQFW_NOT_INITIALIZED, "DetectUsbHub(NULL) before InitializeSDK");
  Expect(sdk->UpdateFw(NULL, 0, NULL), ZQFW_NOT_INITIALIZED, "UpdateFw(NULL) before InitializeSDK");

  sdk->UninitializeSDK(); /* nothing to uninitialise: a quiet no-op */
  sdk->InitializeSDK();
  Expect(sdk->SDKVersion(), 0x10003u, "SDKVersion with an SDK object");
  Expect(sdk->SetProgressCallback(NULL, NULL), ZQFW_OK, "SetProgressCallback with an SDK object");
  sdk->UninitializeSDK();

  ExpectEveryCallNotInitialised(sdk, "after UninitializeSDK");
  Expect(sdk->SDKVersion(), 0x10003u, "SDKVersion after UninitializeSDK");
}

static void ArgumentsBeforeTheHubAndTheHubBeforeTheWork(ZqExports* sdk) {
  UsbHubRecord hub;
  FwVersionEntry entry;
  uint64_t count = 0;
  uint8_t data[8];
  memset(&hub, 0, sizeof hub);
  memset(&entry, 0, sizeof entry);
  memset(data, 0, sizeof data);
  hub.handle = (void*)(uintptr_t)0x1234; /* no hub list has been issued */
  sdk->InitializeSDK();
  const struct {
    const char* what;
    uint32_t result, expected;
  } cases[] = {
      {"DetectUsbHub null count", sdk->DetectUsbHub(NULL), 3},
      {"GetUsbHubList null records", sdk->GetUsbHubList(NULL, 1), 3},
      {"GetUsbHubList zero count", sdk->GetUsbHubList(&hub, 0), 3},
      {"GetUsbHubList before detection", sdk->GetUsbHubList(&hub, 1), 2},
      {"QueryUsbHubFwCount null hub", sdk->QueryUsbHubFwCount(NULL, &count), 3},
      {"QueryUsbHubFwCount null count", sdk->QueryUsbHubFwCount(&hub, NULL), 3},
      {"QueryUsbHubFwCount unknown hub", sdk->QueryUsbHubFwCount(&hub, &count), 5},
      {"GetUsbHubFwVersion null hub", sdk->GetUsbHubFwVersion(NULL, &entry, 1), 3},
      {"GetUsbHubFwVersion null entries", sdk->GetUsbHubFwVersion(&hub, NULL, 1), 3},
      {"GetUsbHubFwVersion zero max", sdk->GetUsbHubFwVersion(&hub, &entry, 0), 3},
      {"GetUsbHubFwVersion unknown hub", sdk->GetUsbHubFwVersion(&hub, &entry, 1), 5},
      {"GetSpecificFwVersion null hub", sdk->GetSpecificFwVersion(NULL, &entry), 3},
      {"GetSpecificFwVersion null entry", sdk->GetSpecificFwVersion(&hub, NULL), 3},
      {"GetSpecificFwVersion unknown hub", sdk->GetSpecificFwVersion(&hub, &entry), 5},
      {"UpdateFw null hub", sdk->UpdateFw(NULL, 0, kPath), 3},
      {"UpdateFw null hub and path", sdk->UpdateFw(NULL, 0, NULL), 3},
      {"UpdateFw null path before the handle", sdk->UpdateFw(&hub, 0, NULL), 4},
      {"UpdateFw unknown hub", sdk->UpdateFw(&hub, 0, kPath), 5},
      {"ResetUsbHub null hub", sdk->ResetUsbHub(NULL), 3},
      {"ResetUsbHub unknown hub", sdk->ResetUsbHub(&hub), 5},
      {"SendControlPipe null hub", sdk->SendControlPipe(NULL, 0, data), 3},
      {"SendControlPipe data missing", sdk->SendControlPipe(&hub, (uint64_t)4 << 48, NULL), 3},
      {"SendControlPipe no data needed", sdk->SendControlPipe(&hub, 0, NULL), 5},
      {"SendControlPipe unknown hub", sdk->SendControlPipe(&hub, (uint64_t)8 << 48 | 0xC0, data), 5},
      {"CloseControlPipe null hub", sdk->CloseControlPipe(NULL), 3},
      {"CloseControlPipe unknown hub", sdk->CloseControlPipe(&hub), 5},
      {"InstallHubDriver without the installer", sdk->InstallHubDriver(), 2},
      {"UninstallHubDriver without the installer", sdk->UninstallHubDriver(), 2},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) Expect(cases[i].result, cases[i].expected, cases[i].what);
  Expect(data[0], 0, "a refused request writes nothing");
  sdk->UninitializeSDK();
}

static void NoHubs(ZqExports* sdk) {
  UsbHubRecord records[2];
  uint64_t count = 77;
  memset(records, 0, sizeof records);
  sdk->InitializeSDK();
  Expect(sdk->DetectUsbHub(&count), ZQFW_FAILED, "DetectUsbHub without hubs");
  Expect((uint32_t)count, 77, "the count after a failed detection");
  Expect(sdk->GetUsbHubList(records, 2), ZQFW_FAILED, "GetUsbHubList without hubs");
  Expect(sdk->QueryUsbHubFwCount(&records[0], &count), ZQFW_UNKNOWN_HUB, "QueryUsbHubFwCount of an unlisted hub");
  Expect(records[0].handle == NULL && records[0].manufacturer == NULL, 1, "the records stay unwritten");
  sdk->UninitializeSDK();
}

/* The answer depends on the machine's power scheme, so the caller names it. */
static void SelectiveSuspend(ZqExports* sdk, uint32_t expected) {
  sdk->InitializeSDK();
  Expect(sdk->UsbSelectiveSuspend(1), expected, "UsbSelectiveSuspend(1)");
  Expect(sdk->UsbSelectiveSuspend(0), expected, "UsbSelectiveSuspend(0)");
  sdk->UninitializeSDK();
}

typedef int (*GetAiFn)(const char*, int, int*);
typedef int (*SetAiFn)(const char*, int, int);
typedef int (*GetStdFn)(const char*, unsigned char, int32_t*);
typedef int (*SetStdFn)(const char*, unsigned char, int32_t);
typedef int32_t (*CoInitializeExFn)(void*, uint32_t);
typedef void (*CoUninitializeFn)(void);

/* brelcam64 on a machine without a camera: every export answers that it is unavailable. */
static int NoCamera(void) {
  void* module = HostLoadBeside("brelcam64");
  if (!module) return 1;
  GetAiFn getAi = (GetAiFn)HostSymbol(module, "JWFI_GetCameraAIStatus");
  SetAiFn setAi = (SetAiFn)HostSymbol(module, "JWFI_SetCameraAIProperty");
  GetStdFn getStd = (GetStdFn)HostSymbol(module, "JWFI_GetCameraSTDStatus");
  SetStdFn setStd = (SetStdFn)HostSymbol(module, "JWFI_SetCameraSTDProperty");
  CoInitializeExFn coInitializeEx = (CoInitializeExFn)HostSystemSymbol("ole32.dll", "CoInitializeEx");
  CoUninitializeFn coUninitialize = (CoUninitializeFn)HostSystemSymbol("ole32.dll", "CoUninitialize");
  if (!getAi || !setAi || !getStd || !setStd || !coInitializeEx || !coUninitialize) {
    printf("FAILED: brelcam64 or COM lacks a function\n");
    return 1;
  }
  Expect(coInitializeEx(NULL, 0x2 /* COINIT_APARTMENTTHREADED */) >= 0, 1, "COM starts");
  const char* named = "\\\\?\\usb#vid_2f64&pid_7c9e&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
  int value = 0;
  int32_t reading = 0;
  const struct {
    const char* what;
    int result;
  } calls[] = {
      {"JWFI_GetCameraSTDStatus built-in camera", getStd(NULL, BRELCAM64_STD_BRIGHTNESS, &reading)},
      {"JWFI_GetCameraSTDStatus named camera", getStd(named, BRELCAM64_STD_BRIGHTNESS, &reading)},
      {"JWFI_SetCameraSTDProperty built-in camera", setStd(NULL, BRELCAM64_STD_BRIGHTNESS, 40)},
      {"JWFI_GetCameraAIStatus built-in camera", getAi(NULL, 0, &value)},
      {"JWFI_SetCameraAIProperty named camera", setAi(named, 4, 1)},
      /* No camera wins over a bad argument. */
      {"JWFI_GetCameraSTDStatus null output", getStd(NULL, BRELCAM64_STD_BRIGHTNESS, NULL)},
      {"JWFI_GetCameraAIStatus type out of range", getAi(NULL, 9, &value)},
  };
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i)
    Expect((uint32_t)calls[i].result, BRELCAM64_UNAVAILABLE, calls[i].what);
  Expect((uint32_t)(value | reading), 0, "no value written");
  HostUnload(module);
  coUninitialize();
  return 0;
}

int main(int argc, char** argv) {
  static const char* const kCases[] = {"before-and-after",  "argument-order", "no-hubs",
                                       "selective-suspend", "no-camera",      "ends-initialised"};
  enum { kCaseCount = sizeof kCases / sizeof kCases[0] };
  const char* name = argc > 1 ? argv[1] : "";
  int which = 0;
  while (which < kCaseCount && strcmp(name, kCases[which]) != 0) ++which;
  if (which == kCaseCount || (which == 3) != (argc == 3)) {
    fprintf(stderr,
            "usage: export_contract_host before-and-after|argument-order|no-hubs|no-camera|ends-initialised\n"
            "       export_contract_host selective-suspend RESULT\n");
    return 2;
  }
  if (which == 4) {
    if (NoCamera() != 0) return 1;
  } else {
    void* module = HostLoadBeside("zqfwkit");
    if (!module) return 1;
    ZqExports sdk;
    int found = ZqResolveExports(module, &sdk);
    if (found != 16) {
      printf("FAILED: %d of the 16 exports found\n", found);
      return 1;
    }
    if (which == 0) BeforeAndAfterTheSdkObject(&sdk);
    if (which == 1) ArgumentsBeforeTheHubAndTheHubBeforeTheWork(&sdk);
    if (which == 2) NoHubs(&sdk);
    if (which == 3) SelectiveSuspend(&sdk, (uint32_t)strtoul(argv[2], NULL, 10));
    if (which == 5) {
      /* A host may end with an SDK object and the module loaded: the process still ends. */
      uint64_t count = 0;
      sdk.InitializeSDK();
      Expect(sdk.DetectUsbHub(&count), ZQFW_FAILED, "DetectUsbHub without hubs");
      printf("%s: %s\n", name, g_failures ? "FAILED" : "passed");
      fflush(stdout);
      return g_failures ? 1 : 0;
    }
    HostUnload(module);
  }
  printf("%s: %s\n", name, g_failures ? "FAILED" : "passed");
  return g_failures ? 1 : 0;
}

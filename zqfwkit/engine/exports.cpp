// The 16 exported C functions and the process-wide state behind them.
#include <zqfwkit.h>

#include <memory>
#include <vector>

#include "device/device_filter.h"
#include "engine/export_guard.h"
#include "engine/hub_records.h"
#include "engine/hub_update_lib.h"
#include "engine/selective_suspend.h"
#include "foundation/error_codes.h"

namespace zqi {
namespace {

HubUpdateLib* g_lib = nullptr;
std::vector<std::shared_ptr<IspDeviceInfo>> g_hubList;
ProgressFunc g_progress = nullptr;
// The host's own context; the SDK object gets a non-null one of ours, so that a host that
// passes a null context still receives progress.
void* g_hostContext = nullptr;
char g_internalContext;

constexpr uint32_t kOk = kExportOk, kNotInitialized = kExportNotInitialized, kFailed = kExportFailed,
                   kBadArgument = kExportBadArgument, kNoFile = kExportNoFile, kUnknownHub = kExportUnknownHub;

uint32_t Reduce(ResultCode code) { return IsFailure(code) ? kFailed : kOk; }

ResultCode FindHubIndex(const void* handle, size_t& index) {
  if (g_hubList.empty()) return DEV_ERR_NO_DEVICE;
  for (size_t i = 0; i < g_hubList.size(); ++i) {
    if (g_hubList[i].get() == handle) {
      index = i;
      return ZQ_NO_ERR;
    }
  }
  return DEV_ERR_NO_MATCH_DEVICE;
}

// The position in the SDK object's device list of the hub a host record names. The record's
// handle must be in the exported list; the device list may have changed since.
ResultCode FindLibIndex(const UsbHubRecord* hub, int32_t& libIndex) {
  size_t position = 0;
  ResultCode code = FindHubIndex(hub->handle, position);
  if (IsFailure(code)) return code;
  int64_t found = FindDeviceFor(g_lib->base()->devices, position, *g_hubList[position]);
  if (found < 0) return DEV_ERR_NO_MATCH_DEVICE;
  libIndex = static_cast<int32_t>(found);
  return ZQ_NO_ERR;
}

void Uninitialize() {
  if (!g_lib) return;
  g_hubList.clear();
  g_lib->base()->ReleaseDevices();
  HubUpdateLib* old = g_lib;
  g_lib = nullptr;
  delete old;
}

// A host that exits or unloads the library without UninitializeSDK: the SDK object and the
// hub list go first, while the singletons and loggers they use are still there. Made after the
// first SDK object, and so after those singletons, it ends before them.
struct SdkAtExit {
  ~SdkAtExit() { RunExportQuietly(Uninitialize); }
};

void ForwardProgress(void* context, int32_t type, void* data) {
  if (!g_lib || !g_progress) return;
  if (type == 5)
    g_progress(g_hostContext, data ? *static_cast<uint64_t*>(data) : 0);
  else if (type == 8)
    g_progress(g_hostContext, 100);
}

}  // namespace
}  // namespace zqi

using namespace zqi;

extern "C" {

uint32_t SDKVersion(void) { return 0x10003; }

void InitializeSDK(void) {
  RunExportQuietly([] {
    auto fresh = std::make_unique<HubUpdateLib>();
    HubUpdateLib* old = g_lib;
    g_lib = fresh.release();
    delete old;
    g_hubList.clear();
    static SdkAtExit atExit;
  });
}

void UninitializeSDK(void) { RunExportQuietly(Uninitialize); }

uint32_t SetProgressCallback(void* context, ProgressFunc function) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    g_progress = function;
    g_hostContext = context;
    if (!context && !function) {
      g_lib->DetachCallback();
      if (!g_lib->callbackInfo()) return kOk;
    }
    CallbackInfo* info = g_lib->EnsureCallbackInfo();
    *info = CallbackInfo{};
    info->context = (context || function) ? &g_internalContext : nullptr;
    info->function = function ? &ForwardProgress : nullptr;
    g_lib->base()->debug.PrintMessage(0x20000, "{LIB} Set Progress Callback");
    return kOk;
  });
}

uint32_t DetectUsbHub(uint64_t* count) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    if (!count) return kBadArgument;
    g_lib->Acquire(MakeDiscoveryFilter(0));
    if (g_lib->base()->devices.empty()) return kFailed;
    *count = g_lib->base()->devices.size();
    return kOk;
  });
}

uint32_t GetUsbHubList(UsbHubRecord* records, uint64_t count) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    if (!records || count == 0) return kBadArgument;
    LibBase* base = g_lib->base();
    if (!base->acquired || base->devices.empty()) return kFailed;
    g_hubList = base->devices;
    if (count != g_hubList.size()) return kBadArgument;
    for (size_t i = 0; i < g_hubList.size(); ++i) FillHubRecord(*g_hubList[i], records[i]);
    return kOk;
  });
}

uint32_t QueryUsbHubFwCount(const UsbHubRecord* hub, uint64_t* count) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    if (!hub || !count) return kBadArgument;
    size_t index = 0;
    if (IsFailure(FindHubIndex(hub->handle, index))) return kUnknownHub;
    uint64_t n = 0;
    if (IsFailure(CountFwItems(*g_hubList[index], 8, n))) return kFailed;
    *count = n;
    return kOk;
  });
}

uint32_t GetUsbHubFwVersion(const UsbHubRecord* hub, FwVersionEntry* entries, uint64_t maxEntries) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    if (!hub || !entries || maxEntries == 0) return kBadArgument;
    size_t index = 0;
    if (IsFailure(FindHubIndex(hub->handle, index))) return kUnknownHub;
    uint64_t filled = 0;
    for (uint32_t kind = 0; kind < 8; ++kind) {
      std::vector<uint32_t> versions;
      if (IsFailure(ListFwVersions(*g_hubList[index], kind, versions))) return kFailed;
      for (uint32_t i = 0; i < versions.size(); ++i) {
        entries[filled] = FwVersionEntry{kind, i, versions[i]};
        if (++filled == maxEntries) return kOk;
      }
    }
    return kOk;
  });
}

uint32_t GetSpecificFwVersion(const UsbHubRecord* hub, FwVersionEntry* entry) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    if (!hub || !entry) return kBadArgument;
    size_t index = 0;
    if (IsFailure(FindHubIndex(hub->handle, index))) return kUnknownHub;
    if (entry->kind >= 8) return kFailed;
    std::vector<uint32_t> versions;
    if (IsFailure(ListFwVersions(*g_hubList[index], entry->kind, versions))) return kFailed;
    if (entry->index >= versions.size()) return kFailed;
    entry->version = versions[entry->index];
    return kOk;
  });
}

uint32_t UpdateFw(const UsbHubRecord* hub, uint64_t firmware, const zq_wchar_t* path) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    if (!hub) return kBadArgument;
    if (!path) return kNoFile;
    int32_t index = 0;
    if (IsFailure(FindLibIndex(hub, index))) return kUnknownHub;
    UpdateRequest request;
    request.hubIndex = static_cast<uint32_t>(index);
    request.items.push_back(
        UpdateItem{static_cast<uint32_t>(firmware), static_cast<uint32_t>(firmware >> 32), 0, WideString(path)});
    request.resetMode = 1;
    return Reduce(g_lib->ManualUpdateFW(request));
  });
}

uint32_t ResetUsbHub(const UsbHubRecord* hub) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    if (!hub) return kBadArgument;
    int32_t index = 0;
    if (IsFailure(FindLibIndex(hub, index))) return kUnknownHub;
    UpdateRequest request;
    request.hubIndex = static_cast<uint32_t>(index);
    request.items.push_back(UpdateItem{});
    request.resetMode = 1;
    return Reduce(g_lib->ResetDevice(request));
  });
}

uint32_t SendControlPipe(const UsbHubRecord* hub, uint64_t setup, uint8_t* data) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    UsbControlRequest request;
    request.bmRequestType = static_cast<uint8_t>(setup);
    request.bRequest = static_cast<uint8_t>(setup >> 8);
    request.wValue = static_cast<uint16_t>(setup >> 16);
    request.wIndex = static_cast<uint16_t>(setup >> 32);
    request.wLength = static_cast<uint16_t>(setup >> 48);
    if (!hub || (request.wLength > 0 && !data)) return kBadArgument;
    int32_t index = 0;
    if (IsFailure(FindLibIndex(hub, index))) return kUnknownHub;
    bool in = (request.bmRequestType & 0x80) != 0;
    request.data.assign(request.wLength, 0);
    if (!in && request.wLength) std::copy(data, data + request.wLength, request.data.begin());
    ResultCode code = g_lib->SendUsbSetupPacket(index, request);
    if (!IsFailure(code) && in && request.wLength) std::copy(request.data.begin(), request.data.end(), data);
    return Reduce(code);
  });
}

uint32_t CloseControlPipe(const UsbHubRecord* hub) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    if (!hub) return kBadArgument;
    int32_t index = 0;
    if (IsFailure(FindLibIndex(hub, index))) return kUnknownHub;
    return Reduce(g_lib->CloseDevice(index));
  });
}

static uint32_t RunDriverInstaller(bool install) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    ResultCode code = g_lib->InstallDeviceFilterHubDriver(install);
    if (code == ZQ_NO_ERR || code == DRIVER_ERR_NEED_REBOOT) return kOk;
    if (code == DRIVER_ERR_FILE_NOT_EXIST) return kNoFile;
    return kFailed;
  });
}

uint32_t InstallHubDriver(void) { return RunDriverInstaller(true); }
uint32_t UninstallHubDriver(void) { return RunDriverInstaller(false); }

uint32_t UsbSelectiveSuspend(uint8_t enable) {
  return RunExport([&]() -> uint32_t {
    if (!g_lib) return kNotInitialized;
    return SelectiveSuspend(*g_lib, enable != 0) == ZQ_NO_ERR ? kOk : kFailed;
  });
}

}  // extern "C"

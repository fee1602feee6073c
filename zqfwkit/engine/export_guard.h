// The boundary of every export: one export at a time, and no failure escapes.
#pragma once

#include <atomic>
#include <cstdint>

namespace zqi {

constexpr uint32_t kExportOk = 0, kExportNotInitialized = 1, kExportFailed = 2, kExportBadArgument = 3,
                   kExportNoFile = 4, kExportUnknownHub = 5;

// Set while an export runs: a host callback (or a message pumped during a wait) that calls
// back in could free what the running export is using, so such a call is refused.
inline std::atomic<bool> g_exportRunning{false};

template <class Body>
uint32_t RunExport(Body&& body) {
  if (g_exportRunning.exchange(true)) return kExportFailed;
  struct Release {
    ~Release() { g_exportRunning = false; }
  } release;
  try {
    return body();
  } catch (...) {
    return kExportFailed;
  }
}

template <class Body>
void RunExportQuietly(Body&& body) {
  RunExport([&] {
    body();
    return kExportOk;
  });
}

}  // namespace zqi

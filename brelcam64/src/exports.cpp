// The C exports. Each one finds the camera again, so it always works on the camera present now.
#include "brelcam64.h"

#include "controls.h"

namespace brelcam {
namespace {

constexpr int kAiTypeCount = 7;
constexpr int kAskDefault = BRELCAM64_ASK_DEFAULT;

// The camera must be there, carry its vendor unit, and be the one the host named.
int Prologue(const char* path) {
  if (OpenCamera(path) != kDone) return kUnavailable;
  const CameraDevice& camera = Camera();
  if (!camera.opened()) return kUnavailable;
  if (path && !SamePath(path, camera.path())) return kUnavailable;
  return kDone;
}

bool IsDeferred(int type) { return type == 4 || type == 5; }

BYTE XuSelector(int type) { return static_cast<BYTE>(type + 1); }

// No failure leaves an export: whatever escapes counts as an unavailable camera.
template <class Body>
int Guarded(const char* path, Body&& body) noexcept {
  try {
    if (int result = Prologue(path); result != kDone) return result;
    return body();
  } catch (...) {
    return kUnavailable;
  }
}

int Reduce(HRESULT hr) { return hr == S_OK ? kDone : kRejected; }

static_assert(sizeof(LONG) == sizeof(int32_t), "the camera's long values are 32-bit");

}  // namespace
}  // namespace brelcam

using namespace brelcam;

extern "C" BRELCAM64_API int JWFI_SetCameraAIProperty(const char* path, int type, int value) {
  return Guarded(path, [&] {
    if (type < 0 || type >= kAiTypeCount) return kRejected;
    if (IsDeferred(type)) return DeferXuWrite(type, value) ? kDone : kRejected;
    BYTE data = static_cast<BYTE>(value);
    USHORT length = 1;
    return FAILED(XuTransfer(XuSelector(type), &data, &length, kModeWrite)) ? kRejected : kDone;
  });
}

extern "C" BRELCAM64_API int JWFI_GetCameraAIStatus(const char* path, int type, int* value) {
  return Guarded(path, [&] {
    if (!value || type < 0 || type >= kAiTypeCount) return kRejected;
    const BYTE mode = *value == kAskDefault ? kModeDefault : kModeCurrent;
    BYTE data = 0;
    USHORT length = 1;
    if (FAILED(XuTransfer(XuSelector(type), &data, &length, mode))) return kRejected;
    *value = data;
    return kDone;
  });
}

extern "C" BRELCAM64_API int JWFI_SetCameraSTDProperty(const char* path, unsigned char type, int32_t value) {
  return Guarded(path, [&] {
    if (type >= kStdTypeCount) return kRejected;
    const StdControl& control = StdControlOf(type);
    return Reduce(control.accessor ? SetStdValue(control, value) : SetStdFlags(control, value));
  });
}

extern "C" BRELCAM64_API int JWFI_GetCameraSTDStatus(const char* path, unsigned char type, int32_t* value) {
  return Guarded(path, [&] {
    if (!value || type >= kStdTypeCount) return kRejected;
    const StdControl& control = StdControlOf(type);
    // LONG is long on Windows: the same 32 bits as the exported int32_t, but another type.
    LONG reading = *value;
    const BYTE mode = reading == kAskDefault ? kModeDefault : kModeCurrent;
    const int result = Reduce(control.accessor ? control.accessor(&reading, mode) : GetStdFlags(control, &reading));
    *value = reading;
    return result;
  });
}

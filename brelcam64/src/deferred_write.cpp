#include <windows.h>
#include <winuser.h>

#include <string>

#include "controls.h"

namespace brelcam {

void CALLBACK DeferredXu5TimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);
void CALLBACK DeferredXu6TimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

namespace {

constexpr UINT kDelayMs = 100;
// The deferred controls carry one byte.
constexpr USHORT kDeferredLength = 1;

void ArmUnloadGuard();

// One delayed vendor control: the newest value waits for its timer.
struct DeferredWrite {
  DeferredWrite(BYTE xuSelector, UINT_PTR id, TIMERPROC timerProc)
      : selector(xuSelector), requestedId(id), proc(timerProc) {}
  BYTE selector;
  UINT_PTR requestedId;
  TIMERPROC proc;
  USHORT pending = 1;
  UINT_PTR timer = 0;  // as SetTimer returned it; 0 while none is armed
  std::string path;    // the camera the pending value is meant for
};

class DeferredWrites {
 public:
  void DisarmAll() {
    for (DeferredWrite& write : writes_) Disarm(write);
  }

  bool Arm(int type, LONG value, const std::string& path) {
    DeferredWrite& write = writes_[type == 4 ? 0 : 1];
    write.pending = static_cast<USHORT>(value);
    write.path = path;
    Disarm(write);
    write.timer = SetTimer(nullptr, write.requestedId, kDelayMs, write.proc);
    ArmUnloadGuard();
    return write.timer != 0;
  }

  void Fire(int slot, UINT_PTR timerId) {
    DeferredWrite& write = writes_[slot];
    if (write.timer == 0 || timerId != write.timer) return;
    Disarm(write);
    const CameraDevice& camera = Camera();
    if (!camera.opened() || !SamePath(camera.path(), write.path)) return;
    BYTE data = static_cast<BYTE>(write.pending);
    USHORT length = kDeferredLength;
    XuTransfer(write.selector, &data, &length, kModeWrite);
  }

 private:
  static void Disarm(DeferredWrite& write) {
    if (write.timer != 0) KillTimer(nullptr, write.timer);
    write.timer = 0;
  }

  DeferredWrite writes_[2] = {{5, 222, DeferredXu5TimerProc}, {6, 223, DeferredXu6TimerProc}};
};

DeferredWrites& Deferred() {
  static DeferredWrites writes;
  return writes;
}

// Unloading with a write pending: its timer would call into code that is gone. The guard is
// made after the first timer, so it goes before whatever the timer service set up for it.
struct UnloadGuard {
  ~UnloadGuard() { Deferred().DisarmAll(); }
};

void ArmUnloadGuard() { static UnloadGuard guard; }

// A timer procedure is called from the host's message loop: nothing may escape it.
void FireGuarded(int slot, UINT_PTR timerId) noexcept {
  try {
    Deferred().Fire(slot, timerId);
  } catch (...) {
  }
}

}  // namespace

void CALLBACK DeferredXu5TimerProc(HWND, UINT, UINT_PTR timerId, DWORD) { FireGuarded(0, timerId); }
void CALLBACK DeferredXu6TimerProc(HWND, UINT, UINT_PTR timerId, DWORD) { FireGuarded(1, timerId); }

bool DeferXuWrite(int type, LONG value) { return Deferred().Arm(type, value, Camera().path()); }

}  // namespace brelcam

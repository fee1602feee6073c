// Last error, clock, handles, modules and one-time initialisation.
#include <dlfcn.h>
#include <unistd.h>
#include <windows.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "handles.h"
#include "sim/machine.h"
#include "text.h"

namespace {
// Read and set by nearly every call: in the static thread block (the library loads with the program).
[[gnu::tls_model("initial-exec")]] thread_local DWORD g_lastError = 0;

// Guards the handle table, the spare entries and g_nextHandle together.
std::mutex& HandleMutex() {
  static std::mutex m;
  return m;
}
using HandleTable = std::unordered_map<uintptr_t, std::shared_ptr<winsim::KernelObject>>;
HandleTable& HandleMap() {
  static HandleTable handles;
  return handles;
}
// Entries of closed handles, kept for the next opens (as many as were open at once, up to a
// bound): a device opened and closed per request costs no entry of its own.
std::vector<HandleTable::node_type>& SpareEntries() {
  static std::vector<HandleTable::node_type> spare;
  return spare;
}
constexpr size_t kSpareEntries = 4096;
// Values rise by 4 (0x100, 0x104, ...) and are not handed out again after closing, so a stale
// handle does not reach a newer object.
uintptr_t g_nextHandle = 0x100;

// `seconds` must already include any zone offset: gmtime_r applies none. tm counts years from 1900
// and months from 0, while SYSTEMTIME holds the full year and months from 1; both count weekdays
// from Sunday as 0.
void FillSystemTime(int64_t seconds, uint64_t ms, LPSYSTEMTIME st) {
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ms);
}
}  // namespace

namespace winsim {

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> lock(HandleMutex());
  uintptr_t value = g_nextHandle;
  g_nextHandle += 4;
  if (SpareEntries().empty()) {
    HandleMap()[value] = std::move(object);
  } else {
    // An extracted map node can be given a new key and put back, so this path allocates no new
    // node.
    HandleTable::node_type entry = std::move(SpareEntries().back());
    SpareEntries().pop_back();
    entry.key() = value;
    entry.mapped() = std::move(object);
    HandleMap().insert(std::move(entry));
  }
  return reinterpret_cast<HANDLE>(value);
}

// Returns a shared reference, so the object survives for the caller even if another thread closes
// the handle meanwhile.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(HandleMutex());
  auto it = HandleMap().find(reinterpret_cast<uintptr_t>(handle));
  return it == HandleMap().end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  // Locals are destroyed in reverse order, so it has to be declared before `lock` for the mutex to
  // be released first.
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(HandleMutex());
  auto it = HandleMap().find(reinterpret_cast<uintptr_t>(handle));
  if (it == HandleMap().end()) return false;
  // Moving the pointer out leaves the kept entry empty; otherwise the spare list would keep the
  // closed object alive.
  doomed = std::move(it->second);
  HandleTable::node_type entry = HandleMap().extract(it);
  if (SpareEntries().size() < kSpareEntries) SpareEntries().push_back(std::move(entry));
  return true;
}

}  // namespace winsim

extern "C" {

DWORD WINAPI GetLastError(void) { return g_lastError; }
void WINAPI SetLastError(DWORD code) { g_lastError = code; }

// Goes through the simulated clock, the same one that the tick counts, the system time and the
// performance counter read.
void WINAPI Sleep(DWORD ms) { sim::Machine::Get().clock().Advance(ms); }
ULONGLONG WINAPI GetTickCount64(void) { return sim::Machine::Get().clock().NowMs(); }
// Keeps the low 32 bits, so it wraps after about 49.7 days of simulated time.
DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

void WINAPI GetLocalTime(LPSYSTEMTIME st) {
  if (!st) return;
  auto& clock = sim::Machine::Get().clock();
  uint64_t now = clock.NowMs();
  // Splits milliseconds into whole seconds and a rest: 61234 adds 61 seconds to the base and
  // leaves 234 ms.
  FillSystemTime(clock.LocalBase() + static_cast<int64_t>(now / 1000), now % 1000, st);
}

void WINAPI GetSystemTime(LPSYSTEMTIME st) { GetLocalTime(st); }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* counter) {
  if (!counter) return FALSE;
  // Milliseconds scaled to the 1,000,000 ticks per second reported below: 1500 ms give 1,500,000
  // ticks. The counter therefore moves in steps of 1000.
  counter->QuadPart = static_cast<LONGLONG>(sim::Machine::Get().clock().NowMs() * 1000);
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000;
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (!winsim::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  Dl_info info{};
  // With the from-address flag `name` is not a string but an address inside the wanted module. The
  // load base found for it serves as the HMODULE, which GetModuleFileNameW can give back to
  // dladdr.
  if (!dladdr(reinterpret_cast<const void*>(name), &info) || !info.dli_fbase) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = static_cast<HMODULE>(info.dli_fbase);
  return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::filesystem::path file;
  if (!module) {
    std::error_code ec;
    // A null module means the running executable. The error_code overload leaves an empty path on
    // failure instead of throwing through a C interface.
    file = std::filesystem::read_symlink("/proc/self/exe", ec);
  } else {
    Dl_info info{};
    if (!dladdr(module, &info) || !info.dli_fname) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    std::error_code ec;
    file = std::filesystem::weakly_canonical(info.dli_fname, ec);
    // Falls back to the loader's own spelling when the path cannot be resolved.
    if (ec) file = info.dli_fname;
  }
  // The simulated machine may place a module in another folder, looked up by file name without
  // extension; the file name itself is kept.
  std::filesystem::path folder = sim::Machine::Get().ModuleFolder(file.stem().string());
  if (!folder.empty()) file = folder / file.filename();
  std::u16string text = winsim::PathToUtf16(file);
  if (!winsim::CopyTerminated(text, buffer, size)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    // Returning the full buffer size signals truncation; on success the result is the length
    // without the terminator, which is always smaller.
    return size;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

// INIT_ONCE states: 0 not started, 1 running, otherwise done (context | 2).
namespace {
// One mutex and one condition variable serve all INIT_ONCE objects, so completion must wake all
// waiters: a single wake-up could reach a thread waiting for a different object.
std::mutex g_onceMutex;
std::condition_variable g_onceCv;
constexpr uintptr_t kOnceRunning = 1;
constexpr uintptr_t kOnceDone = 2;
}  // namespace

BOOL WINAPI InitOnceBeginInitialize(LPINIT_ONCE once, DWORD flags, PBOOL pending, LPVOID* context) {
  if (!once || !pending || (flags & ~INIT_ONCE_CHECK_ONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_lock<std::mutex> lock(g_onceMutex);
  auto state = [&] { return reinterpret_cast<uintptr_t>(once->Ptr); };
  if (flags & INIT_ONCE_CHECK_ONLY) {
    // A check never waits or starts anything: both not started and still running end in
    // ERROR_GEN_FAILURE.
    if (state() & kOnceDone) {
      *pending = FALSE;
      if (context) *context = reinterpret_cast<LPVOID>(state() & ~uintptr_t{3});
      return TRUE;
    }
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // Waits while another thread initialises. If that thread fails, the state returns to 0, and the
  // first waiter to get the mutex marks it running and takes over; the others wait again.
  g_onceCv.wait(lock, [&] { return state() != kOnceRunning; });
  if (state() & kOnceDone) {
    *pending = FALSE;
    // The two low bits hold the state and are masked off: context 0x5000 is stored as 0x5002 and
    // comes back as 0x5000.
    if (context) *context = reinterpret_cast<LPVOID>(state() & ~uintptr_t{3});
    return TRUE;
  }
  once->Ptr = reinterpret_cast<PVOID>(kOnceRunning);
  *pending = TRUE;
  return TRUE;
}

BOOL WINAPI InitOnceComplete(LPINIT_ONCE once, DWORD flags, LPVOID context) {
  // The context shares its word with the state, so its two low bits must be clear, as in a pointer
  // aligned to 4 bytes.
  if (!once || (reinterpret_cast<uintptr_t>(context) & 3)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_onceMutex);
  if (reinterpret_cast<uintptr_t>(once->Ptr) != kOnceRunning) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // A failed attempt resets the state to 0, so that a later or waiting caller tries again.
  if (flags & INIT_ONCE_INIT_FAILED)
    once->Ptr = nullptr;
  else
    once->Ptr = reinterpret_cast<PVOID>(reinterpret_cast<uintptr_t>(context) | kOnceDone);
  g_onceCv.notify_all();
  return TRUE;
}

BOOL WINAPI InitOnceExecuteOnce(PINIT_ONCE once, PINIT_ONCE_FN fn, PVOID parameter, LPVOID* context) {
  BOOL pending = FALSE;
  if (!InitOnceBeginInitialize(once, 0, &pending, context)) return FALSE;
  if (!pending) return TRUE;
  LPVOID result = nullptr;
  // Runs without g_onceMutex held, so `fn` may use other INIT_ONCE objects. It must not begin the
  // same one, because it would wait for itself.
  BOOL ok = fn(once, parameter, &result);
  InitOnceComplete(once, ok ? 0 : INIT_ONCE_INIT_FAILED, ok ? result : nullptr);
  if (ok && context) *context = result;
  return ok;
}

}  // extern "C"

// Thread message queues and thread timers on the machine's clock; message boxes answered by the
// machine's script.
#include <sys/syscall.h>
#include <unistd.h>
#include <windows.h>
#include <winuser.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "messages.h"
#include "sim/machine.h"
#include "sim/message_box.h"

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif

namespace {

struct Timer {
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t due;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<MSG> messages;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
};

std::mutex g_registryMutex;
std::map<DWORD, std::shared_ptr<Queue>>& Registry() {
  static auto* queues = new std::map<DWORD, std::shared_ptr<Queue>>;  // outlives thread exits at shutdown
  return *queues;
}

// Thread timer ids are chosen by the system and never collide with small caller ids.
std::atomic<UINT_PTR> g_nextTimerId{0x7FE0};

// Trivially destructible, so it can still be read after the thread's queue is gone (a
// module's destructor may kill its timers while the process exits).
thread_local bool t_queueGone = false;

struct QueueHolder {
  std::shared_ptr<Queue> queue;
  DWORD thread = 0;
  ~QueueHolder() {
    t_queueGone = true;
    if (!queue) return;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry().erase(thread);
  }
};
thread_local QueueHolder g_holder;

// The calling thread's queue, made on its first use as on Windows.
Queue& MyQueue() {
  if (!g_holder.queue) {
    g_holder.queue = std::make_shared<Queue>();
    g_holder.thread = winsim::CurrentThreadId();
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry()[g_holder.thread] = g_holder.queue;
  }
  return *g_holder.queue;
}

uint64_t Now() { return sim::Machine::Get().clock().NowMs(); }

bool InRange(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }

// No windows exist: only thread messages (window NULL or -1) can match.
bool ThreadMessagesOnly(HWND hwnd) { return !hwnd || hwnd == reinterpret_cast<HWND>(-1); }

MSG Make(UINT message, WPARAM wParam, LPARAM lParam, uint64_t now) {
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = static_cast<DWORD>(now);
  return msg;
}

// The earliest timer of the queue that the filter lets through. Caller holds the lock.
Timer* EarliestTimer(Queue& q, UINT min, UINT max) {
  if (!InRange(WM_TIMER, min, max)) return nullptr;
  Timer* earliest = nullptr;
  for (auto& t : q.timers)
    if (!earliest || t.due < earliest->due) earliest = &t;
  return earliest;
}

// Posted messages first, then the quit request, then due timers.
bool Take(Queue& q, MSG* out, HWND hwnd, UINT min, UINT max, bool remove, uint64_t now) {
  if (!ThreadMessagesOnly(hwnd)) return false;
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (!InRange(it->message, min, max)) continue;
    *out = *it;
    if (remove) q.messages.erase(it);
    return true;
  }
  if (q.quit && InRange(WM_QUIT, min, max)) {
    *out = Make(WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, now);
    if (remove) q.quit = false;
    return true;
  }
  Timer* timer = EarliestTimer(q, min, max);
  if (timer && timer->due <= now) {
    *out = Make(WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->proc), now);
    if (remove) timer->due = now + timer->elapse;
    return true;
  }
  return false;
}

}  // namespace

namespace winsim {

DWORD CurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

bool MessageWaiting() {
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  MSG msg;
  return Take(q, &msg, nullptr, 0, 0, false, Now());
}

std::optional<uint64_t> NextTimerDue() {
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  Timer* timer = EarliestTimer(q, 0, 0);
  if (!timer) return std::nullopt;
  return timer->due;
}

void WaitForPostedMessage(uint32_t realMs) {
  Queue& q = MyQueue();
  std::unique_lock<std::mutex> lock(q.mutex);
  q.posted.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return !q.messages.empty() || q.quit; });
}

}  // namespace winsim

extern "C" {

// Nobody sits at the machine: the script answers, and an unscripted question is declined.
int WINAPI MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type) {
  sim::Answer answer = sim::Machine::Get().Part<sim::MessageBoxes>().Ask(text ? text : "", caption ? caption : "Error",
                                                                         type, hwnd != nullptr);
  return answer == sim::Answer::kYes ? IDYES : IDNO;
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  const uint64_t due = Now() + elapse;
  // Without a window the caller's id only matters when it names a timer of this thread:
  // that timer is restarted. Otherwise the system picks a new id.
  for (auto& t : q.timers) {
    if (id != 0 && t.id == id) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = due;
      return id;
    }
  }
  UINT_PTR fresh = g_nextTimerId++;
  q.timers.push_back(Timer{fresh, elapse, proc, due});
  return fresh;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  if (hwnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (t_queueGone) {  // the thread's timers went with its queue
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  for (auto it = q.timers.begin(); it != q.timers.end(); ++it) {
    if (it->id == id) {
      q.timers.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  if (!msg) return FALSE;
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  return Take(q, msg, hwnd, min, max, (remove & PM_REMOVE) != 0, Now()) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!ThreadMessagesOnly(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  Queue& q = MyQueue();
  auto& clock = sim::Machine::Get().clock();
  std::unique_lock<std::mutex> lock(q.mutex);
  for (;;) {
    if (Take(q, msg, hwnd, min, max, true, clock.NowMs())) return msg->message == WM_QUIT ? FALSE : TRUE;
    // Waiting for a timer takes no real time: the clock moves on to it.
    if (Timer* timer = EarliestTimer(q, min, max)) {
      uint64_t now = clock.NowMs();
      if (timer->due > now) clock.Advance(timer->due - now);
      continue;
    }
    q.posted.wait(lock);
  }
}

BOOL WINAPI TranslateMessage(const MSG* msg) { return FALSE; }

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  if (!msg || msg->message != WM_TIMER || !msg->lParam) return 0;
  TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
  {
    // Only a live timer of this thread with that procedure is called.
    Queue& q = MyQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    bool live = false;
    for (const auto& t : q.timers) live = live || (t.id == msg->wParam && t.proc == proc);
    if (!live) return 0;
  }
  proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
  return 0;
}

BOOL WINAPI PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(thread);
    if (it != Registry().end()) q = it->second;
  }
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->messages.push_back(Make(message, wParam, lParam, Now()));
  }
  q->posted.notify_all();
  return TRUE;
}

void WINAPI PostQuitMessage(int code) {
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.quit = true;
  q.quitCode = code;
}

}  // extern "C"

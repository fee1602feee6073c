// Real child processes behind ShellExecuteExW, and waits on them and on the thread's messages.
//
// Time: the machine's clock is virtual (Sleep moves it at once), but a child is a real process
// that takes real time. A wait that includes a child therefore waits in real time, at most its
// time-out, and moves the virtual clock on by the real time it waited, so the virtual clock
// never runs ahead of a child (and thread timers fall due while a child runs). A wait on
// messages alone stays virtual: the clock jumps to the next timer or to the end of the wait.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handles.h"
#include "messages.h"
#include "sim/machine.h"
#include "text.h"

extern char** environ;

#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

namespace {

// What is known of one child; shared by its handle and the thread that reaps it.
struct Child {
  std::mutex mutex;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;

  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
  }
};

struct ProcessObject : winsim::KernelObject {
  explicit ProcessObject(std::shared_ptr<Child> c) : child(std::move(c)) {}
  std::shared_ptr<Child> child;
};

// Every child is reaped by a thread of its own as soon as it ends, whether or not a handle is
// still open, so no zombie is left behind.
void Reap(pid_t pid, std::shared_ptr<Child> child) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  DWORD code = 1;  // reaped by someone else: the code is lost
  if (got == pid && WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
  if (got == pid && WIFSIGNALED(status)) code = 128 + static_cast<DWORD>(WTERMSIG(status));  // as shells report it
  std::lock_guard<std::mutex> lock(child->mutex);
  child->exitCode = code;
  child->ended = true;
}

// The parameters as a program's C runtime on Windows splits its command line: blanks separate
// arguments outside quotes; 2n backslashes before a quote give n and the quote opens or closes;
// 2n+1 give n and a literal quote; "" inside quotes is a literal quote; other backslashes stay.
std::vector<std::string> SplitParameters(const std::u16string& text) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = text.size();
  auto blank = [&](size_t at) { return text[at] == u' ' || text[at] == u'\t'; };
  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      size_t slashes = 0;
      while (i < n && text[i] == u'\\') ++slashes, ++i;
      if (i < n && text[i] == u'"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2) {
          arg += u'"';
        } else if (quoted && i + 1 < n && text[i + 1] == u'"') {
          arg += u'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, u'\\');
        if (i < n && (quoted || !blank(i))) arg += text[i++];
      }
    }
    args.push_back(winsim::Utf16ToUtf8(arg));
  }
  return args;
}

BOOL Fail(SHELLEXECUTEINFOW* info, DWORD error, intptr_t instance) {
  info->hInstApp = reinterpret_cast<HINSTANCE>(instance);
  SetLastError(error);
  return FALSE;
}

bool IsVerbOpen(LPCWSTR verb) { return !verb || !*verb || std::u16string(verb) == u"open"; }

// Moves the virtual clock along with the real time spent in one wait.
class RealWait {
 public:
  RealWait() : start_(std::chrono::steady_clock::now()) {}
  uint64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }
  // Returns the real time waited so far.
  uint64_t CatchUpClock() {
    const uint64_t elapsed = ElapsedMs();
    sim::Machine::Get().clock().Advance(elapsed - advanced_);
    advanced_ = elapsed;
    return elapsed;
  }

 private:
  std::chrono::steady_clock::time_point start_;
  uint64_t advanced_ = 0;
};

constexpr uint64_t kPollMs = 5;

DWORD WaitForMessagesOnly(DWORD ms) {
  auto& clock = sim::Machine::Get().clock();
  for (;;) {
    if (winsim::MessageWaiting()) return WAIT_OBJECT_0;
    const uint64_t now = clock.NowMs();
    std::optional<uint64_t> due = winsim::NextTimerDue();
    if (due && (ms == INFINITE || *due <= now + ms)) {
      clock.Advance(*due > now ? *due - now : 0);
      return WAIT_OBJECT_0;
    }
    if (ms != INFINITE) {
      clock.Advance(ms);
      return winsim::MessageWaiting() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    winsim::WaitForPostedMessage(1000);  // only another thread can end an endless wait
  }
}

// Waits until one child ends (WAIT_OBJECT_0 + its index), a message waits when `messages` is
// set (WAIT_OBJECT_0 + count) or `ms` pass.
DWORD WaitForChildren(const std::vector<std::shared_ptr<Child>>& children, DWORD ms, bool messages) {
  if (children.empty()) return messages ? WaitForMessagesOnly(ms) : WAIT_FAILED;
  auto& clock = sim::Machine::Get().clock();
  RealWait wait;
  for (;;) {
    const uint64_t elapsed = wait.CatchUpClock();
    for (size_t i = 0; i < children.size(); ++i)
      if (children[i]->Ended()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    if (messages && winsim::MessageWaiting()) return WAIT_OBJECT_0 + static_cast<DWORD>(children.size());
    if (ms != INFINITE && elapsed >= ms) return WAIT_TIMEOUT;
    uint64_t slice = kPollMs;
    if (ms != INFINITE) slice = std::min<uint64_t>(slice, ms - elapsed);
    if (messages) {
      if (std::optional<uint64_t> due = winsim::NextTimerDue()) {
        const uint64_t now = clock.NowMs();
        slice = std::min<uint64_t>(slice, *due > now ? *due - now : 0);
      }
      winsim::WaitForPostedMessage(static_cast<uint32_t>(std::max<uint64_t>(slice, 1)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max<uint64_t>(slice, 1)));
    }
  }
}

bool CollectChildren(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<Child>>& children) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (DWORD i = 0; i < count; ++i) {
    auto process = winsim::LookupHandleAs<ProcessObject>(handles[i]);
    if (!process) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    children.push_back(process->child);
  }
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  if (!IsVerbOpen(info->lpVerb)) return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
  if (!info->lpFile || !*info->lpFile) return Fail(info, ERROR_FILE_NOT_FOUND, SE_ERR_FNF);

  std::filesystem::path directory;
  if (info->lpDirectory && *info->lpDirectory) {
    directory = winsim::PathFromWide(info->lpDirectory);
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) return Fail(info, ERROR_DIRECTORY, SE_ERR_PNF);
  }
  // A relative file is found from the working directory, where the child starts.
  const std::filesystem::path file = winsim::PathFromWide(info->lpFile);
  const std::filesystem::path located = directory.empty() ? file : directory / file;
  struct stat st {};
  if (stat(located.c_str(), &st) != 0) return Fail(info, ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
  if (!S_ISREG(st.st_mode) || access(located.c_str(), X_OK) != 0)
    return Fail(info, ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED);

  std::vector<std::string> args = SplitParameters(info->lpParameters ? info->lpParameters : u"");
  args.insert(args.begin(), file.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (rc == ENOENT) return Fail(info, ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
    if (rc == EACCES || rc == EPERM) return Fail(info, ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED);
    if (rc == ENOEXEC) return Fail(info, ERROR_BAD_EXE_FORMAT, SE_ERR_ACCESSDENIED);
    return Fail(info, ERROR_GEN_FAILURE, SE_ERR_ACCESSDENIED);
  }

  auto child = std::make_shared<Child>();
  std::thread(Reap, pid, child).detach();
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = winsim::InsertHandle(std::make_shared<ProcessObject>(child));
  info->hInstApp = reinterpret_cast<HINSTANCE>(intptr_t{42});
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) { return winsim::CurrentThreadId(); }

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD code) {
  auto object = winsim::LookupHandleAs<ProcessObject>(process);
  if (!object || !code) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(object->child->mutex);
  *code = object->child->exitCode;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD ms) {
  std::vector<std::shared_ptr<Child>> children;
  if (!CollectChildren(1, &handle, children)) return WAIT_FAILED;
  return WaitForChildren(children, ms, false);
}

// Waits for any one of the children (waiting for all of them is not offered).
DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  std::vector<std::shared_ptr<Child>> children;
  if (waitAll || (count == 0 && wakeMask == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (!CollectChildren(count, handles, children)) return WAIT_FAILED;
  return WaitForChildren(children, ms, wakeMask != 0);
}

}  // extern "C"

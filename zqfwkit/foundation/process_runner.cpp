#include "foundation/process_runner.h"

#include "foundation/callback.h"
#include "foundation/debug_print.h"
#include "foundation/text.h"

namespace zqi {

namespace {

bool Reporting(const CallbackInfo* progress) { return progress && progress->context && progress->function; }

void Report(const CallbackInfo* progress, int32_t type, void* data) {
  progress->function(progress->context, type, data);
}

}  // namespace

std::basic_string<WCHAR> QuoteArgument(std::basic_string_view<WCHAR> argument) {
  bool plain = !argument.empty();
  for (WCHAR c : argument) plain = plain && c != ' ' && c != '\t' && c != '"';
  if (plain) return std::basic_string<WCHAR>(argument);
  std::basic_string<WCHAR> quoted(1, '"');
  size_t backslashes = 0;
  for (WCHAR c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // The reader halves backslashes before a quote, so they go doubled.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

ResultCode RunProcessAndWait(ProcessRequest& request) {
  request.result = 0;  // no stale value survives the paths that set none
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = ZQ_W("open");
  info.lpFile = request.file.c_str();
  info.lpParameters = request.parameters.c_str();
  info.lpDirectory = request.directory.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    request.result = GetLastError();
    DebugPrint(kLogError, "ShellExecuteEx ERROR!%X\n", request.result);
    return SE_ERR_INVOKE;
  }
  const auto instance = reinterpret_cast<intptr_t>(info.hInstApp);
  if (instance <= 32) {
    request.result = static_cast<uint32_t>(instance);
    DebugPrint(kLogError, "ShellExecuteEx create ERROR!%X\n", request.result);
    return SE_ERR_INSTANCE;
  }
  if (!info.hProcess) {
    DebugPrint(kLogInfo, "ShellExecuteEx no new process is launched.\n");
    return ZQ_NO_ERR;
  }

  // In 64 bits, so that no number of seconds wraps to a short wait.
  const uint64_t limit = uint64_t{request.timeoutSeconds} * 1000;
  const bool reporting = Reporting(request.progress);
  const uint64_t tick = reporting ? 100 : 1000;
  uint64_t elapsed = 0;
  uint64_t percent = 0;
  DWORD outcome = WAIT_OBJECT_0;
  while (elapsed < limit) {
    outcome = MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, static_cast<DWORD>(tick), QS_ALLINPUT);
    if (outcome == WAIT_OBJECT_0 + 1) {
      MSG msg;
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    } else if (outcome == WAIT_TIMEOUT) {
      if (reporting) {
        if (elapsed == 0) Report(request.progress, 8, &percent);
        percent = (elapsed / tick) % 100;
        Report(request.progress, 5, &percent);
      } else {
        DebugPrint(kLogConsole, ".\n");
      }
      elapsed += tick;
    } else {
      break;
    }
  }

  ResultCode code = ZQ_NO_ERR;
  if (outcome == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    if (GetExitCodeProcess(info.hProcess, &exitCode)) request.result = exitCode;
    if (reporting) Report(request.progress, 8, nullptr);
  } else if (outcome == WAIT_TIMEOUT) {
    DebugPrint(kLogError, "Wait process timeout!\n");
    code = ZQ_ERR_TIMEOUT;
  } else if (outcome == WAIT_FAILED) {
    request.result = GetLastError();
    DebugPrint(kLogError, "Wait process failed!%X\n", request.result);
    code = ZQ_ERR_WAIT_PROCESS;
  } else {
    request.result = outcome;
    DebugPrint(kLogError, "Wait process error!%X\n", request.result);
    code = SE_ERR_EXIT_RETURN_UNKNOWN;
  }
  CloseHandle(info.hProcess);
  return code;
}

}  // namespace zqi

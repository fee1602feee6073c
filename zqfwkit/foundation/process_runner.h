// Starting another program through the shell and waiting for it while the thread's messages flow.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error_codes.h"

namespace zqi {

struct CallbackInfo;

struct ProcessRequest {
  std::basic_string<WCHAR> file;        // program to start
  std::basic_string<WCHAR> parameters;  // may be empty
  std::basic_string<WCHAR> directory;   // working directory; may be empty
  uint32_t result = 0;                  // out: exit code, or the error number or value of a failure
  uint32_t timeoutSeconds = 0;          // 0: no wait
  CallbackInfo* progress = nullptr;     // may be null
};

// ZQ_NO_ERR when the program ended within the limit (its exit code in result), when no new
// process was started, or when the time-out is 0 (result then holds 259 while it runs).
// A program still running at the limit keeps running: ZQ_ERR_TIMEOUT.
ResultCode RunProcessAndWait(ProcessRequest& request);

// One parameter as a Windows program splits its command line: quoted when it is empty or holds
// a blank, a tab or a quote, with the backslashes before a quote doubled; otherwise unchanged.
std::basic_string<WCHAR> QuoteArgument(std::basic_string_view<WCHAR> argument);

}  // namespace zqi

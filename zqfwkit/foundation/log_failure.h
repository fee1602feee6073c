// The one line every failing call leaves in the log.
#pragma once

#include "foundation/debug_print.h"
#include "foundation/error_codes.h"

namespace zqi {

inline void LogFailure(const char* function, int line, ResultCode code) {
  DebugPrint(kLogError, "%s() ln:%d failed!(%#x)\n", function, line, code);
}

}  // namespace zqi

// Ends the calling function with a failing step's code, leaving the failure line.
#define ZQ_TRY(name, expr)                    \
  do {                                        \
    const ::zqi::ResultCode rc_ = (expr);     \
    if (rc_ != ::zqi::ZQ_NO_ERR) {            \
      ::zqi::LogFailure(name, __LINE__, rc_); \
      return rc_;                             \
    }                                         \
  } while (0)

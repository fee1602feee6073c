// The one line every failing call leaves in the log.
#pragma once

#include "foundation/debug_print.h"
#include "foundation/error_codes.h"

namespace zqi {

inline void LogFailure(const char* function, int line, ResultCode code) {
  DebugPrint(kLogError, "%s() ln:%d failed!(%#x)\n", function, line, code);
}

}  // namespace zqi

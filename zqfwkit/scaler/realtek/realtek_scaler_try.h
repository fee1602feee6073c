// What the scaler controller's steps share: they stop at their first failure and leave its line
// in the log, and they read the scaler's numbers.
#pragma once

#include <cstdint>

#include "foundation/log_failure.h"

namespace zqi::rtk {

// Four bytes as the scaler's answers and the key area hold them.
inline uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace zqi::rtk

// Needs a `kName` in scope: the qualified name of the step.
#define RTK_TRY(expr)                                \
  do {                                               \
    const ::zqi::ResultCode rtk_code_ = (expr);      \
    if (rtk_code_ != ::zqi::ZQ_NO_ERR) {             \
      ::zqi::LogFailure(kName, __LINE__, rtk_code_); \
      return rtk_code_;                              \
    }                                                \
  } while (0)

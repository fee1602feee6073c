// The steps of the scaler controller stop at their first failure and leave its line in the log.
#pragma once

#include "foundation/log_failure.h"

// Needs a `kName` in scope: the qualified name of the step.
#define RTK_TRY(expr)                                \
  do {                                               \
    const ::zqi::ResultCode rtk_code_ = (expr);      \
    if (rtk_code_ != ::zqi::ZQ_NO_ERR) {             \
      ::zqi::LogFailure(kName, __LINE__, rtk_code_); \
      return rtk_code_;                              \
    }                                                \
  } while (0)

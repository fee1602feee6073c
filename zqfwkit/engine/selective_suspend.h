// The export's switch of USB selective suspend through the power manager.
#pragma once

#include "foundation/error_codes.h"

namespace zqi {

class HubUpdateLib;

// 0 only when the power manager answered exactly 0; a message code is passed on as it is.
ResultCode SelectiveSuspend(HubUpdateLib& lib, bool enable);

}  // namespace zqi

#include "foundation/setting_bounds.h"

#include "foundation/debug_print.h"

namespace zqi {

uint32_t BoundedSetting(const char* section, const char* key, int32_t value, uint32_t max) {
  if (value <= 0) return 0;
  if (static_cast<uint32_t>(value) <= max) return static_cast<uint32_t>(value);
  DebugPrint(kLogWarning, "[%s] %s = %d is cut to %u\n", section, key, value, max);
  return max;
}

}  // namespace zqi

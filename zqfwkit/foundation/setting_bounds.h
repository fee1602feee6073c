// Retry counts and waits taken from the settings file, cut to what a run can bear: a value
// typed by hand (0x7FFFFFFF, 1e23) must not make one stalled request wait for a year.
#pragma once

#include <cstdint>

namespace zqi {

inline constexpr uint32_t kMaxSettingRetries = 100;
inline constexpr uint32_t kMaxSettingWaitMs = 60000;

// A negative value is 0; a value above `max` is cut to it, and the cut is logged.
uint32_t BoundedSetting(const char* section, const char* key, int32_t value, uint32_t max);

inline uint32_t SettingRetries(const char* section, const char* key, int32_t value) {
  return BoundedSetting(section, key, value, kMaxSettingRetries);
}

inline uint32_t SettingWaitMs(const char* section, const char* key, int32_t value) {
  return BoundedSetting(section, key, value, kMaxSettingWaitMs);
}

}  // namespace zqi

// Shared by the stand-in's power, registry and device-state calls: injected failures, the
// machine's log, and the device a device-information element names.
#pragma once

#include <setupapi_state.h>

#include <string>

#include "sim/power.h"

namespace winsim {

// Runs one call that changes the machine: an injected failure stops it first, and the outcome
// is logged. Returns 0 or the call's Windows error.
template <class Body>
uint32_t Recorded(sim::power::Event event, Body body) {
  sim::power::Power& power = sim::power::Power::Get();
  std::lock_guard<std::recursive_mutex> lock(power.mutex());
  event.error = power.TakeFailure(event.call, event.target);
  if (!event.error) event.error = body();
  power.Record(event);
  return event.error;
}

// The error of an injected failure of a call that changes nothing, or 0.
inline uint32_t InjectedFailure(const std::string& call, const std::string& target = {}) {
  return sim::power::Power::Get().TakeFailure(call, target);
}

// The instance id of the element `data` of `set`; false with the set-up API's last error when
// the set or the element is not valid.
bool InstanceIdOf(HDEVINFO set, PSP_DEVINFO_DATA data, std::string* instanceId);

}  // namespace winsim

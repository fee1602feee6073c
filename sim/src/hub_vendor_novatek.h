// The hub chip's side of the scaler path (sim/hub_scaler_path.h), called by its dispatcher.
#pragma once

#include "sim/hub_vendor.h"

namespace sim {

enum : uint8_t {
  kScalerIspMode = 0x78,
  kScalerCommand = 0x79,
  kScalerAnswer = 0x80,
};
constexpr uint8_t kScalerPathCodes[] = {kScalerIspMode, kScalerCommand, kScalerAnswer};

usb::Reply AnswerScalerPath(HubVendor& hub, const usb::Request& request);

}  // namespace sim

// The controller's private state and steps, for the tests of its settings and bus steps.
#pragma once

#include "scaler/mstar/mstar_scaler_ctrl.h"

namespace zqi {

class CMStarScalerCtrlPeer {
 public:
  explicit CMStarScalerCtrlPeer(CMStarScalerCtrl& ctrl) : c_(ctrl) {}
  int32_t chipType() const { return c_.chipType_; }
  uint32_t recoveryMode() const { return c_.recoveryMode_; }
  int32_t startOffset() const { return c_.startOffset_; }
  uint32_t userCodeAddress() const { return c_.userCodeAddress_; }
  bool checkPartNumber() const { return c_.checkPartNumber_; }
  int32_t maxRetries() const { return c_.maxRetries_; }
  int32_t retryInterval() const { return c_.retryInterval_; }
  const MStarKeys& keys() const { return c_.keys_; }
  bool writeBack() const { return c_.writeBack_; }
  const FwImage& image() const { return *c_.image_; }

 private:
  CMStarScalerCtrl& c_;
};

}  // namespace zqi

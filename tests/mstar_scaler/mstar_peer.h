// The controller's private state and steps, for the tests of its settings and bus steps.
#pragma once

#include "device/hub_vendor_command.h"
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
  uint32_t scalerState() const { return c_.scalerState_; }
  const ProgressConfig& progressConfig() const { return c_.active_; }

  // The bus steps, on the device bound first.
  ResultCode Bind(DevicePtr device) {
    c_.hubPacedWrite_ = device->chip->ispExtend2;
    return c_.vendor_->SetDevice(device);
  }
  void SetWriteBack(bool on) { c_.writeBack_ = on; }
  bool EnterIspMode() { return c_._EnterIspMode(); }
  bool ExitIspMode() { return c_._ExitIspMode(); }
  bool DoDisableWP() { return c_.DoDisableWP(); }
  bool WaitFlashReady(int32_t polls, uint32_t delayMs) { return c_._WaitFlashReady(polls, delayMs); }
  bool SendSectorErase(uint32_t address) { return c_._SendSectorErase(address); }
  bool ReadFlashPage(uint8_t* buffer, uint32_t length, uint32_t chunk, uint32_t address) {
    return c_._ReadFlashPage(buffer, length, chunk, address);
  }
  bool WriteFlashPage(const uint8_t* data, uint32_t chunk, uint32_t address) {
    return c_._WriteFlashPage(data, chunk, address);
  }

 private:
  CMStarScalerCtrl& c_;
};

}  // namespace zqi

// A monitor's Realtek scaler behind a ZQ hub on the simulated machine, the controller for it,
// and the hub's I2C relay requests read back as the bus saw them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scaler_fixture.h"
#include "sim/usb.h"

namespace rtkfacetest {

using Bytes = std::vector<uint8_t>;

// One relay request as the hub took it: "W 6E 51: 82 01 10 AC" (slave, register, data written)
// or "R 6E 51: 11" (slave, register, bytes asked), with " NAK" when the hub stalled it.
std::vector<std::string> RelayLog();
std::string Hex(const Bytes& bytes);

// A DDC/CI monitor written here from the monitor's side, for answers the scaler model never
// gives: F5 text blocks of any `text` for whichever item was chosen, a checksum spoiled on
// request.
class ScriptedMonitor : public sim::I2cDevice {
 public:
  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;

  std::string text;
  bool badChecksum = false;
  int setVcpRequests = 0;

 private:
  Bytes reply_;
};

class ScalerFaces : public rtktest::ScalerTest {
 protected:
  // Settings ([Scaler] lines after RetryDelay=5 and the debug-mode switch), a fresh machine with
  // the dock (a code-sign hub when `codesign`) and the scaler behind it, and the controller.
  void Start(const std::string& scalerLines = "", sim::RealtekScalerConfig config = {}, bool codesign = false);
  // The scaler model replaced at 0x6E by `monitor`.
  void Replace6E(std::shared_ptr<sim::I2cDevice> monitor) { hub_->i2c().Attach(0x6E, std::move(monitor)); }

  std::unique_ptr<zqi::RealtekScalerCtrl> ctrl_;
  std::unique_ptr<zqi::RealtekScalerCtrlPeer> peer_;
};

}  // namespace rtkfacetest

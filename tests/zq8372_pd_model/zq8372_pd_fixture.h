// A dock hub with the ZQ8372 device behind its I2C master, driven with raw 0xA9 requests
// through the hub maker's filter driver, as a host drives it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/zq8372_image.h"
#include "sim/zq8372_pd.h"

namespace zq8372test {

using Bytes = std::vector<uint8_t>;
using sim::Zq8372Pd;

constexpr uint8_t kPdAddress = 0x2A;  // what the dock's register 0x0700 holds
constexpr uint32_t kStalled = 31;     // ERROR_GEN_FAILURE, what a stalled request gives
constexpr uint8_t kPdRequest = 0xA9;

struct Answer {
  uint32_t error;  // 0: done
  Bytes data;
};

class Zq8372PdTest : public ::testing::Test {
 protected:
  void SetUp() override { Build({}); }
  // A fresh machine with the device built from `options`.
  void Build(sim::Zq8372PdOptions options);
  // The machine from a description of the dock hub's "zqHubVendor" entry.
  void Describe(const std::string& hubVendor);

  // One 0xA9 request: wValue = command | parameter << 8.
  uint32_t Out(uint8_t command, uint8_t parameter = 0, const Bytes& data = {}, uint16_t index = 0);
  Answer In(uint8_t command, uint8_t parameter, uint16_t length, uint16_t index = 0);
  // A one-byte IN answer, -1 when stalled.
  int Byte(uint8_t command, uint8_t parameter = 0);

  // Select, ask the sink role, start and wait out the start's busy time.
  void EnterFlashMode(unsigned slot = 0);
  // A whole program stream of a bank; the error of the first refused packet (0: all taken).
  uint32_t Stream(unsigned bank, const Bytes& data);
  // 5 of the bank, then reads of up to 64 bytes, the last with the "last" flag.
  Answer ReadBack(unsigned bank, size_t length);
  // Loads the slots' banks and boots them.
  void Preset(unsigned slot, const Bytes& bank0, const Bytes& bank1);

  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<Zq8372Pd> pd_;
};

inline Bytes Erased() { return Bytes(Zq8372Pd::kBankSize, 0xFF); }
// A bank holding the image, erased after it.
inline Bytes InBank(const Bytes& image) {
  Bytes bank = Erased();
  std::copy(image.begin(), image.end(), bank.begin());
  return bank;
}

}  // namespace zq8372test

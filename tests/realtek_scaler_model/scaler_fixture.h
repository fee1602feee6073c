// A dock's hub with the Realtek scaler behind it, driven as a host drives it: the hub's relay
// requests through the hub maker's filter driver; the scaler, its flash and the logs read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/realtek_scaler.h"

namespace scalertest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kStalled = 31;  // ERROR_GEN_FAILURE: a stalled request
constexpr uint8_t kIsp = 0x94, kDdc = 0x6E, kDebug = 0x6A;

struct Answer {
  uint32_t error;  // 0: done
  Bytes data;      // IN: the bytes read
};

class ScalerTest : public ::testing::Test {
 protected:
  void SetUp() override { Build({}); }
  // A fresh machine: the dock's hub with a scaler made from `config`.
  void Build(sim::RealtekScalerConfig config);
  // The dock described instead: `scaler` is the "i2c" entry of the hub.
  void Describe(const std::string& scaler);

  Answer Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const Bytes& out, uint16_t length);
  // 0xAB: [register, data...] to the slave; 0xAA: [register], repeated start, n bytes.
  uint32_t W(uint8_t slave, uint8_t reg, const Bytes& data);
  Answer R(uint8_t slave, uint8_t reg, uint16_t length);
  // One ISP register; -1 when the request failed.
  int Reg(uint8_t reg);
  // The steps of the host's flash protocol, written out here from the wire's side.
  void EnterIsp();
  void DefaultValues();
  Bytes ReadInstruction(uint8_t opcode, size_t count);
  void WriteInstruction(uint8_t opcode, uint8_t data);
  void SetAddress(uint8_t first, uint32_t address);  // 0x64 or 0x72 and the next two
  void EraseSector(uint32_t address);
  uint8_t HwCrc(uint32_t start, uint32_t end);
  void ProgramPage(uint32_t address, const Bytes& data);
  Bytes ReadData(uint32_t address, size_t length);
  void Write16(uint16_t reg, uint8_t value);
  int Read16(uint16_t reg);
  bool WaitClear(uint8_t reg, uint8_t mask, int reads = 50);  // 30 ms apart on the machine's clock
  void Sleep(uint64_t ms);
  uint64_t NowMs() const;

  // DDC/CI: a request packet from its payload, as the host frames it (0x6E first).
  static Bytes Packet(const Bytes& payload);
  uint32_t DdcSend(const Bytes& payload);  // 0xAB with register 0x51
  Answer DdcFetch(uint8_t reg, uint16_t length);

  Bytes FlashAt(size_t address, size_t n) const;

  sim::HubVendor* hub_ = nullptr;
  std::shared_ptr<sim::RealtekScaler> scaler_;
};

}  // namespace scalertest

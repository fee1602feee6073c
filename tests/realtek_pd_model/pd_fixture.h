// A dock's hub with the Realtek PD behind its I2C bridge, driven as a host drives it: the
// hub's bridge requests (0xB5 packet, 0xB6 status, 0xB4 answer) through the hub maker's filter
// driver; the PD's banks, flags and logs read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/realtek_pd.h"
#include "sim/realtek_pd_image.h"

namespace pdtest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPd = 0xAC;
constexpr uint8_t kKey1 = 0x6B, kKey2 = 0x1D;
constexpr uint8_t kDone = 1, kBusy = 2, kRefused = 3;
// Flash codes by bank (1, 2): write first half, write second half, read first, read second.
struct Codes {
  uint8_t write[2], read[2];
};
inline Codes CodesOf(int bank) {
  return bank == 1 ? Codes{{0x04, 0x06}, {0x24, 0x26}} : Codes{{0x13, 0x14}, {0x33, 0x34}};
}

class PdTest : public ::testing::Test {
 protected:
  void SetUp() override { Build({}); }
  // A fresh machine: the dock's hub with a PD made from `config`, its banks as given, powered.
  void Build(sim::RealtekPdConfig config, const Bytes& bank1 = {}, const Bytes& bank2 = {});
  // The dock described instead: `pd` is the "i2c" entry of the hub.
  void Describe(const std::string& pd);

  // 0xB5: one packet; the transfer's error (0 done).
  uint32_t Packet(const Bytes& bytes);
  // 0xB6: the status of the last packet; -1 when the request failed.
  int Ping();
  // A packet and its status.
  int Send(const Bytes& bytes);
  // 0xB4: n bytes of the PD's answer (empty when the request failed).
  Bytes Fetch(uint16_t n);

  int Enable(uint8_t p, uint8_t k1 = kKey1, uint8_t k2 = kKey2) { return Send({0x01, 0x00, k1, k2, p}); }
  Bytes IcStatus();
  // A bank written as a host does: 29-byte chunks (all-0xFF chunks skipped), each half from
  // offset 0; the first status other than 1 ends it and is returned.
  int WriteBank(int bank, const Bytes& image);
  // A bank's first n bytes read back in 31-byte chunks (empty on a status other than 1).
  Bytes ReadBank(int bank, size_t n);

  sim::HubVendor* hub_ = nullptr;
  std::shared_ptr<sim::RealtekPd> pd_;
};

}  // namespace pdtest

// A dock's hub with the Nuvoton boot loader behind its relay, driven as a host drives it: the
// relay requests (OUT 0xB6 switch, OUT 0xB4 packet, IN 0xB5 reply) through the hub maker's
// filter driver; the MCU's APROM, packet log and the hub's I2C log read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/nuvoton_image.h"
#include "sim/nuvoton_mcu.h"

namespace nuvotontest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kMcu = 0x60;
constexpr uint32_t kStalled = 31;  // ERROR_GEN_FAILURE, what a stalled request gives

// A reply as the host reads it.
struct Reply {
  uint32_t error = 0;
  uint16_t checksum = 0;
  uint32_t number = 0;
  Bytes data;  // the 56 data bytes
  Bytes raw;
};

class NuvotonTest : public ::testing::Test {
 protected:
  void SetUp() override { Build({}); }
  void Build(sim::NuvotonMcuConfig config);
  // The dock described instead: `mcu` is the "i2c" entry of the hub.
  void Describe(const std::string& mcu);

  uint32_t Switch(uint16_t value);
  // OUT 0xB4: the 60 bytes {u32 number, 56 data}; the transfer's error.
  uint32_t Command(uint32_t code, uint32_t number, const Bytes& data = {});
  uint32_t RawCommand(uint16_t code, const Bytes& sixty, uint8_t slave = kMcu);
  // IN 0xB5 of 64 bytes.
  Reply Fetch(uint16_t length = 64, uint8_t slave = kMcu);
  // A command and its reply, with the given wait between on the machine's clock.
  Reply Exchange(uint32_t code, uint32_t number, const Bytes& data = {}, uint64_t waitMs = 0);
  // The sum a reply must carry: code bytes plus the 60 bytes.
  static uint16_t Sum(uint32_t code, uint32_t number, const Bytes& data);
  // A whole update as a host writes it: relay on, 0xA4, 0xA0 with the u32 `announced` length,
  // then 56-byte pieces; the first failing exchange's error, else 0 (ISP_ERR-like mismatch: 1).
  int Update(const Bytes& image, uint32_t announced, uint32_t start = 0);
  int Update(const Bytes& image) { return Update(image, static_cast<uint32_t>(image.size())); }

  static void Wait(uint64_t ms);

  sim::HubVendor* hub_ = nullptr;
  std::shared_ptr<sim::NuvotonMcu> mcu_;
};

Bytes U32(uint32_t v);

}  // namespace nuvotontest

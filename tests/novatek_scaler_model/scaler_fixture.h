// A dock's hub with a Novatek scaler behind it, driven from the wire: control transfers to the
// hub through the filter-driver transport of the machine, the scaler read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/novatek_scaler.h"
#include "sim/usb_zq.h"

namespace novatek_test {

using Bytes = std::vector<uint8_t>;
namespace usb = sim::usb;

constexpr uint32_t kStalled = 31;

class ScalerTest : public ::testing::Test {
 protected:
  void SetUp() override { Build({}); }
  // A fresh machine: one hub, and a scaler with `config` behind it (none with `withScaler` false).
  void Build(sim::NovatekScalerConfig config, bool withScaler = true);

  usb::TransferResult Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const Bytes& out,
                              uint16_t length);
  // The scaler path's requests.
  uint32_t Isp(uint16_t value) { return Control(0x40, 0x78, value, 0, {}, 0).error; }
  uint32_t Out(uint16_t value, uint16_t index, const Bytes& data) {
    return Control(0x40, 0x79, value, index, data, static_cast<uint16_t>(data.size())).error;
  }
  usb::TransferResult In(uint16_t value, uint16_t length) { return Control(0xC0, 0x80, value, 0, {}, length); }
  uint32_t Raw(const Bytes& bytes) { return Out(0x0110, 0, bytes); }

  // A command and its answer, as a host sends them; the answer's bytes (empty when a request
  // failed).
  Bytes Exchange(uint16_t value, uint16_t index, const Bytes& data, uint16_t answerValue, uint16_t answerLength);
  // ISP entry: the mode request and the MCU id; the id (-1 when a request failed).
  int EnterIsp();
  void SetReg(uint16_t address, uint8_t value);
  int GetReg(uint16_t address);
  void SetExtend(uint8_t ext);
  // An SPI command of n bytes, r bytes read back into F880.
  Bytes SpiCommand(const Bytes& bytes, uint8_t r);
  // A custom command through RAM at 0xA700: write `data`, read `readLength` bytes back.
  Bytes Custom(const Bytes& data, uint8_t readLength);
  // 32 bytes at ext:address.
  Bytes Page32(uint32_t address);
  int PageChecksum(uint32_t page);  // -1 on a wrong answer
  // One gateway block: target, the pages (0-8; missing ones go as zero bytes), trigger.
  void SendBlock(uint32_t address, const std::vector<Bytes>& pages);
  // Polls the programmer's status until it is not busy, up to `polls` times, 2 ms apart.
  int PollStatus(int polls);

  Bytes FlashAt(size_t address, size_t length) const {
    std::vector<uint8_t> flash = scaler_->Flash();
    return Bytes(flash.begin() + static_cast<std::ptrdiff_t>(address),
                 flash.begin() + static_cast<std::ptrdiff_t>(address + length));
  }

  usb::ZqHubChip* chip_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<sim::NovatekScaler> scaler_;
};

// A page of 512 bytes made from a seed.
Bytes PatternPage(uint32_t seed);
uint16_t Sum16(const Bytes& bytes);

}  // namespace novatek_test

// What the Realtek PD controller's tests share: a dock whose hub lists a Realtek PD, a stand-in
// PD on the hub's I2C bus that answers as the packets ask (its banks, its status block, a NACK
// or a corrupt answer where a case wants one), and readers of what the bus carried.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pd/realtek/realtek_pd_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/i2c.h"
#include "sim/realtek_pd.h"
#include "test_support.h"

namespace rtkpdtest {

using Bytes = std::vector<uint8_t>;

// Answers by the packet's first byte, as the tests need them; every other write is taken.
class StandInPd : public sim::I2cDevice {
 public:
  StandInPd();
  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;

  std::array<uint8_t, 16> status{};
  std::array<Bytes, 2> banks;  // bank 1, bank 2
  int nackWrite = -1;          // the write (counted from 0) that is not acknowledged
  int corruptRead = -1;        // the flash read (counted from 0) whose first data byte is flipped
  int writes = 0;
  int flashReads = 0;

 private:
  Bytes answer_;
};

struct Wire {
  bool read;
  Bytes data;
  bool operator==(const Wire& o) const { return read == o.read && data == o.data; }
};
std::ostream& operator<<(std::ostream& os, const Wire& w);

class PdTest : public ::testing::Test {
 protected:
  // A dock with the stand-in at 0xAC (or `address`), settings `extra` in [PD].
  void Build(const std::string& pdSettings = "", uint8_t address = 0xAC);
  // The same dock with the simulated PD in place of the stand-in, bank 1 running `version`.
  void BuildModel(sim::RealtekPdConfig config, uint16_t version = 0x0102);
  // The bus's transactions to the PD since the last Clear.
  std::vector<Wire> Bus() const;
  // The packets written, without the answers read.
  std::vector<Bytes> Packets() const;
  void Clear();
  // Every percentage the controller reported since Watch.
  void Watch(zqi::RealtekPdCtrl& ctrl);
  std::shared_ptr<zqi::FwImage> Image(const Bytes& bytes) const;

  testsupport::TempDir dir_;
  sim::HubVendor* hub_ = nullptr;
  std::shared_ptr<StandInPd> pd_;
  std::shared_ptr<sim::RealtekPd> model_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::vector<uint64_t> percents_;
  // The number of packets written when each percentage came.
  std::vector<size_t> packetsAtPercent_;
  zqi::CallbackInfo callback_{};
};

Bytes Pattern(size_t size, uint8_t seed);
// One line of hexadecimal pairs a packet, for readable differences.
std::string Text(const std::vector<Bytes>& packets);
inline Bytes Keyed(uint8_t command, uint8_t last) { return {command, 0x00, 0x6B, 0x1D, last}; }
inline const Bytes kStatusPacket = {0x3A, 0x03, 0x00, 0x00, 0x0F};

}  // namespace rtkpdtest

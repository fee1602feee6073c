// A dock with a ZQ hub and a ZQ8373 billboard PD, driven at the wire: control transfers through
// the USB tree's one entry (faults, the chip, the request log), frames and sub-commands built
// here from the chip's own command set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb_zq.h"
#include "sim/zq8373_image.h"
#include "sim/zq8373_pd.h"

namespace pdtest {

using Bytes = std::vector<uint8_t>;
namespace usb = sim::usb;

constexpr uint32_t kStalled = 31;

class PdBench : public ::testing::Test {
 protected:
  void SetUp() override;

  // The hub's request 0xA8.
  usb::TransferResult HubOut(uint16_t value, uint16_t index, const Bytes& data = {});
  usb::TransferResult HubIn(uint16_t value, uint16_t index, uint16_t length);
  // A frame {code, n, parameters} to register 0xF0 of the PD at `slave` behind the hub, and its
  // reply (n data bytes after the code and length).
  usb::TransferResult HubFrame(uint8_t slave, uint8_t code, const Bytes& parameters = {});
  Bytes HubReply(uint8_t slave, size_t dataLength);
  // The billboard's vendor requests.
  usb::TransferResult BoardOut(uint8_t request, uint16_t value, uint16_t index, const Bytes& data = {});
  usb::TransferResult BoardIn(uint8_t request, uint16_t value, uint16_t index, uint16_t length);
  // Sub-command `sub` of 0x82 / 0x83 with `high` in wValue's high byte.
  usb::TransferResult BoardSubOut(uint8_t sub, uint8_t high, uint16_t index, const Bytes& data = {});
  usb::TransferResult BoardSubIn(uint8_t sub, uint8_t high, uint16_t index, uint16_t length);
  // Frames that a host sends to turn a PD's flash on: ISP mode, the parameters of `part`.
  void HubTurnOn(uint8_t slave, const sim::pd::FlashPartEntry& part, uint8_t writeMode);

  // A 4 KiB erase and a program of `data` at `address` through the hub front.
  void HubErase(uint8_t slave, uint32_t address);
  void HubProgram(uint8_t slave, uint32_t address, const Bytes& data, uint8_t mode = 0, uint8_t opcode = 0x02);
  Bytes HubRead(uint8_t slave, uint32_t address, uint8_t length, uint8_t mode = 0);
  // Waits out the flash of a PD the way a host does, by status reads (0xA2 05).
  void HubWaitIdle(uint8_t slave);

  usb::ZqHubChip* hubChip_ = nullptr;
  sim::HubVendor* hub_ = nullptr;
  usb::ZqPdChip* pdChip_ = nullptr;
};

// A part's page byte, AAI bytes and so on, by parameter index.
inline uint8_t P(const sim::pd::FlashPartEntry& part, size_t i) { return part.p[i]; }
sim::pd::FlashPartEntry Entry(const char* name);

}  // namespace pdtest

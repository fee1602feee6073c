// A dock's hub with a TI PD behind it, driven from the wire: control transfers 0xAD to the hub
// through the filter-driver transport of the machine, the PD and its flash read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/ti_pd.h"
#include "sim/ti_pd_image.h"
#include "sim/usb_zq.h"

namespace tipd_test {

using Bytes = std::vector<uint8_t>;
namespace usb = sim::usb;

constexpr uint32_t kStalled = 31;
constexpr uint8_t kPd = 0x23, kPdOnBus = 0x46;
constexpr uint8_t kData1 = 0x09, kData2 = 0x11;
enum : uint8_t { FLrr = 1, FLrd = 3, FLem = 4, FLad = 5, FLwd = 6, FLvy = 7, GAID = 8, GPsh = 9, GPsl = 10 };

Bytes Le32(uint32_t value);
uint32_t Le32(const Bytes& bytes, size_t at = 0);
// A 64-byte chunk made from a seed.
Bytes Chunk(uint32_t seed);

class PdTest : public ::testing::Test {
 protected:
  void SetUp() override { Build({}); }
  // A fresh machine: one hub, a PD with `config` and, when `flash` is not empty, that flash.
  void Build(sim::TiPdConfig config, const Bytes& flash = sim::tipd::MakeFlash({}));
  // Takes the hub `chip` of the machine as it stands and the PD at 0x23 behind it.
  void Adopt(const std::string& chip);

  usb::TransferResult Control(uint8_t type, uint16_t value, uint16_t index, const Bytes& out, uint16_t length);
  usb::TransferResult ReadRegister(uint8_t reg, uint16_t length, uint8_t address = kPd) {
    return Control(0xC0, reg, address, {}, length);
  }
  uint32_t WriteRegister(uint8_t reg, const Bytes& data, uint8_t address = kPd) {
    return Control(0x40, reg, address, data, static_cast<uint16_t>(data.size())).error;
  }
  // A 4CC through the hub: the request's error.
  uint32_t Run(uint8_t number, const Bytes& parameters, uint8_t dataRegister = kData1) {
    return Control(0x40, static_cast<uint16_t>(number << 8 | dataRegister), kPd, parameters,
                   static_cast<uint16_t>(parameters.size()))
        .error;
  }
  // A 4CC and its answer (`length` bytes of the data register); empty when a request failed.
  Bytes Ask(uint8_t number, const Bytes& parameters, uint16_t length, uint8_t dataRegister = kData1);
  // The status byte of a 4CC; -1 when a request failed.
  int Status(uint8_t number, const Bytes& parameters, uint8_t dataRegister = kData1);
  std::string Mode();
  uint32_t CustomerVersion();
  void AdvanceMs(uint64_t ms) { sim::Machine::Get().clock().Advance(ms); }
  uint64_t NowUs() { return sim::Machine::Get().clock().NowUs(); }

  // Writes `region` as a host does: FLrr, FLem, FLad, FLwd in 64-byte chunks (0xFF padded,
  // busy answers sent again after 1 ms), FLvy. The first failing step's status, or 0.
  int WriteRegion(unsigned region, const Bytes& bytes);

  Bytes FlashAt(size_t address, size_t length) const {
    std::vector<uint8_t> flash = pd_->Flash();
    return Bytes(flash.begin() + static_cast<std::ptrdiff_t>(address),
                 flash.begin() + static_cast<std::ptrdiff_t>(address + length));
  }

  usb::ZqHubChip* chip_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<sim::TiPd> pd_;
};

}  // namespace tipd_test

// The hub chip on a bus of its own: requests in as a host sends them, the chip's answer out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "sim/hub_vendor.h"
#include "sim/machine.h"

namespace hubtest {

using sim::HubVendorConfig;
using sim::usb::Bytes;
using sim::usb::TransferResult;
namespace usb = sim::usb;
namespace error = sim::usb::error;

class HubChip : public ::testing::Test {
 protected:
  void Build(HubVendorConfig config = {}, const usb::ZqHubOptions& options = {}) {
    sim::Machine::Reset();
    auto& tree = usb::Tree::Get();
    auto& controller = tree.AddHostController();
    hub_ = &usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, options);
    vendor_ = &sim::AttachHubVendor(*hub_, config);
  }
  void BuildCodesign() {
    HubVendorConfig config;
    config.codesign = true;
    Build(config);
  }

  TransferResult In(uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    return usb::Tree::Get().Transfer(usb::Transport::Filter, hub_->usb2(), {0xC0, request, value, index, length}, {});
  }
  TransferResult Out(uint8_t request, uint16_t value, uint16_t index = 0, const Bytes& data = {}) {
    usb::Setup setup{0x40, request, value, index, static_cast<uint16_t>(data.size())};
    return usb::Tree::Get().Transfer(usb::Transport::Filter, hub_->usb2(), setup, data);
  }
  // A one-byte IN answer; 0xEEEE when the request failed.
  int Byte(uint8_t request, uint16_t value, uint16_t index = 0) {
    TransferResult r = In(request, value, index, 1);
    return r.error == 0 && r.data.size() == 1 ? r.data[0] : 0xEEEE;
  }
  void Advance(uint64_t ms) { sim::Machine::Get().clock().Advance(ms); }
  uint8_t Flash(size_t address) const { return vendor_->flash().bytes()[address]; }

  // An erase request and the unit it must erase.
  struct Erase {
    const char* name;
    uint8_t request;
    uint16_t value, index;
    size_t first, size;
    uint64_t busyMs;
  };
  // Each erase on a flash of zeros: exactly its unit erased, then busy for its time.
  void ExpectErases(std::span<const Erase> erases) {
    auto& flash = vendor_->flash();
    const std::vector<uint8_t> zeros(flash.size(), 0x00);
    for (const Erase& e : erases) {
      SCOPED_TRACE(e.name);
      flash.Load(0, zeros);
      ASSERT_EQ(Out(e.request, e.value, e.index).error, 0u);
      EXPECT_TRUE(std::all_of(flash.bytes().begin() + e.first, flash.bytes().begin() + e.first + e.size,
                              [](uint8_t b) { return b == 0xFF; }));
      if (e.first) {
        EXPECT_EQ(Flash(e.first - 1), 0x00);
      }
      if (e.first + e.size < flash.size()) {
        EXPECT_EQ(Flash(e.first + e.size), 0x00);
      }
      Advance(e.busyMs - 1);
      EXPECT_EQ(Byte(0x82, 0x0502), 0x01);
      Advance(1);
      EXPECT_EQ(Byte(0x82, 0x0502), 0x00);
    }
  }

  usb::ZqHubChip* hub_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
};

}  // namespace hubtest

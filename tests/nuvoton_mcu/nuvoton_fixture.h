// What the Nuvoton tests share: a dock whose hub announces a Nuvoton MCU, with the simulated MCU
// or the test boot loader (whose replies a test may change at will) behind its relay, and the
// requests that crossed the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../mcu_script/mcu_script_fixture.h"
#include "sim/hub_vendor.h"
#include "sim/nuvoton_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_loader.h"

namespace nuvotontest {

using mcutest::kHubName;
using mcutest::Wire;

// A fresh machine whose library folder is `lib` with the dock, its hub announcing a Nuvoton
// MCU: the test loader behind it, or with `model` the simulated MCU (APROM `apromSize` bytes).
struct Dock {
  sim::usb::ZqHubChip* chip = nullptr;
  std::unique_ptr<TestLoader> loader;
  std::shared_ptr<sim::NuvotonMcu> mcu;
};

inline Dock FreshDock(const std::filesystem::path& lib, bool model = false, size_t apromSize = 0x10000) {
  auto& chip = mcutest::FreshDockHub(lib, [](sim::usb::HubStringsBuilder& strings) { strings.Vendor(14, '1'); });
  auto& vendor = sim::AttachHubVendor(chip);
  Dock dock;
  dock.chip = &chip;
  if (model) {
    sim::NuvotonMcuConfig config;
    config.apromSize = apromSize;
    dock.mcu = sim::AttachNuvotonMcu(vendor, config);
  } else {
    dock.loader = std::make_unique<TestLoader>(chip);
  }
  return dock;
}

// The relay's requests (0xB4-0xB6) since the log was last cleared; IN data as returned.
inline std::vector<Wire> RelayRequests() {
  std::vector<Wire> wires;
  for (const Wire& w : mcutest::VendorRequests(kHubName))
    if (w.request >= 0xB4 && w.request <= 0xB6) wires.push_back(w);
  return wires;
}

// The requests an update of `image` sends, as the boot loader's side reads them (IN data left
// empty): relay on, sync, start, one continuation per further 56 bytes, relay off.
inline std::vector<Wire> UpdateWire(const std::vector<uint8_t>& image) {
  const auto command = [](uint16_t code, uint32_t number, std::vector<uint8_t> data) {
    data.resize(56, 0);
    std::vector<uint8_t> block = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                                  static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    block.insert(block.end(), data.begin(), data.end());
    return std::vector<Wire>{{0x40, 0xB4, code, kLoaderAddress, 60, block}, {0xC0, 0xB5, 0, kLoaderAddress, 64, {}}};
  };
  std::vector<Wire> wires = {{0x40, 0xB6, 1, 0, 1, {0}}};
  auto add = [&](std::vector<Wire> more) { wires.insert(wires.end(), more.begin(), more.end()); };
  add(command(0xA4, 1, {1, 0, 0, 0}));
  const uint32_t size = static_cast<uint32_t>(image.size());
  std::vector<uint8_t> start = {0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(size),
                                static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size >> 16),
                                static_cast<uint8_t>(size >> 24)};
  start.insert(start.end(), image.begin(), image.begin() + std::min<size_t>(48, image.size()));
  add(command(0xA0, 3, start));
  uint32_t number = 5;
  for (size_t offset = 48; offset < image.size(); offset += 56, number += 2)
    add(command(0x00, number, {image.begin() + offset, image.begin() + std::min(image.size(), offset + 56)}));
  wires.push_back({0x40, 0xB6, 0, 0, 1, {0}});
  return wires;
}

// IN data dropped, for comparing with UpdateWire.
inline std::vector<Wire> WithoutReplies(std::vector<Wire> wires) {
  for (Wire& w : wires)
    if (w.type & 0x80) w.data.clear();
  return wires;
}

}  // namespace nuvotontest

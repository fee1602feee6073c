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

using mcutest::Wire;

inline constexpr const char* kHubName = "dock";

// A fresh machine whose library folder is `lib` (empty: the test's own) with the dock: a
// ZQ4796 hub on root port 1 announcing a Nuvoton MCU, with the loader behind it.
// With `model` the simulated MCU answers instead (its APROM `apromSize` bytes).
struct Dock {
  sim::usb::ZqHubChip* chip = nullptr;
  std::unique_ptr<TestLoader> loader;
  std::shared_ptr<sim::NuvotonMcu> mcu;
};

inline Dock FreshDock(const std::filesystem::path& lib, bool model = false, size_t apromSize = 0x10000) {
  sim::Machine::Reset();
  testsupport::PlaceModulesIn(lib);
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::HostControllerOptions controller;
  controller.driverKeyIndex = 0;
  tree.AddHostController(controller);
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.Bonding(105).FormatLevel('4').VendorFormat("10").Vendor(14, '1').Firmware("1.02.03", "FW-BUILD-0042",
                                                                                    "ZQ-RELEASE-A");
  sim::usb::ZqHubOptions options;
  options.name = kHubName;
  options.pid3 = 0;
  options.strings = strings.Build();
  auto& chip = sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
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

// What the tests against the scaler model share: a dock (a ZQ hub announcing a Novatek scaler,
// the scaler behind it), images built by code, and reads of the scaler's flash.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "device_fixtures.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/novatek_scaler.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace novatektest {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kHubName = "dock";

// The dock's hub identity: vendor byte 16 announces the Novatek scaler (kind 6, vendor 9).
inline sim::usb::HubStrings DockStrings() {
  return sim::usb::HubStringsBuilder("4796", 50)
      .Bonding(105)
      .FormatLevel('4')
      .VendorFormat("10")
      .Vendor(16, '1')
      .Firmware("1.02.03", "FW-BUILD-0042", "ZQ-RELEASE-A")
      .Build();
}

// A fresh machine whose library folder is `lib`, with the dock on root port 1.
inline std::shared_ptr<sim::NovatekScaler> FreshDock(const std::filesystem::path& lib, sim::NovatekScalerConfig config,
                                                     sim::usb::ZqHubChip** hub = nullptr) {
  devicetest::PlaceModulesIn(lib);
  sim::usb::HostController& controller = devicetest::FreshMachine();
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::ZqHubOptions options;
  options.name = kHubName;
  options.pid3 = 0;
  options.strings = DockStrings();
  auto& chip = sim::usb::AddZqHub(tree, {&controller.rootHub(), 1}, options);
  if (hub) *hub = &chip;
  return sim::AttachNovatekScaler(sim::AttachHubVendor(chip), std::move(config));
}

// A scaler image: every page distinct and none blank; the tag block's nine words (image
// offsets 0x6000 + 8k) are small code offsets.
inline Bytes ScalerImage(size_t size, uint8_t seed) {
  Bytes image(size);
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345;
    image[i] = static_cast<uint8_t>(x >> 16);
  }
  for (size_t k = 0; k < 9 && 0x6000 + 8 * k + 4 <= size; ++k) {
    const uint32_t word = 0x100u * (k + 1) + seed;
    for (int b = 0; b < 4; ++b) image[0x6000 + 8 * k + b] = static_cast<uint8_t>(word >> (24 - 8 * b));
  }
  return image;
}

inline uint32_t Word(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]); }

inline void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline Bytes ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes Slice(const Bytes& bytes, size_t at, size_t length) {
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + length));
}

}  // namespace novatektest

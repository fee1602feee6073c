// The dock the Realtek PD's tests and benchmark run on: a ZQ4796 hub on root port 1 of the first
// host controller whose vendor string lists a Realtek PD (byte 4 bit 1), with its vendor
// requests and its I2C bus; and the simulated PD behind it, bank 1 running a firmware.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/hub_vendor.h"
#include "sim/realtek_pd.h"
#include "sim/realtek_pd_image.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace rtkpdtest {

inline constexpr const char* kDockName = "dock";

inline sim::HubVendor& AddPdDock(char formatLevel = '4') {
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.Bonding(105).FormatLevel(formatLevel).VendorFormat("10").Vendor(4, '2');
  sim::usb::ZqHubOptions options;
  options.name = kDockName;
  options.pid3 = 0;
  options.strings = strings.Build();
  auto& chip = sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
  return sim::AttachHubVendor(chip);
}

inline std::shared_ptr<sim::RealtekPd> AttachRunningPd(sim::HubVendor& hub, sim::RealtekPdConfig config,
                                                       sim::RealtekPdImageRecipe running) {
  auto pd = sim::AttachRealtekPd(hub, config);
  pd->LoadBank(1, 0, sim::BuildRealtekPdImage(running));
  pd->PowerCycle();
  return pd;
}

}  // namespace rtkpdtest

// What the TI MCU suites share: the dock's hub announcing the TI MCUs, and a small answering box
// of the suite on the hub's 0xC4/0xC3 requests. The box keeps no flash: it answers reads with a
// status and the data a test gives, so the controller's packets, polls and refusals show on the
// wire.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace titest {

using Bytes = std::vector<uint8_t>;

// A ZQ4796 dock hub (USB 2 only) on root port `port` whose vendor string announces the TI MCUs,
// with the hub chip's model.
inline sim::HubVendor& AddTiDock(uint8_t port = 1) {
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.FormatLevel('8').VendorFormat("10").Vendor(6, '2').Bonding(105);
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  options.pid3 = 0;
  options.strings = strings.Build();
  sim::usb::ZqHubChip& chip = sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), port}, options);
  return sim::AttachHubVendor(chip);
}

struct AnsweringBox {
  // Takes the chip's 0xC4 and 0xC3 requests; the box must outlive the machine's use of them.
  void Install(sim::usb::ZqHubChip& chip) {
    chip.requests().OnVendor(0xC4, [this](const sim::usb::Request& r) {
      const uint8_t address = static_cast<uint8_t>(r.setup.wValue);
      if (gone.count(address) || (stallAt && r.data.size() > 5 &&
                                  (r.data[3] | r.data[4] << 8 | r.data[5] << 16) == static_cast<int>(*stallAt)))
        return sim::usb::Reply::Stall();
      if (r.data.size() > 2 && r.data[2] == 0xAA && onBoot) onBoot(address);
      return sim::usb::Reply::Ack();
    });
    chip.requests().OnVendor(0xC3, [this](const sim::usb::Request& r) {
      const uint8_t address = static_cast<uint8_t>(r.setup.wValue);
      if (gone.count(address & 0xFE)) return sim::usb::Reply::Stall();
      ++reads;
      Bytes answer(r.setup.wLength, 0);
      const uint8_t command = static_cast<uint8_t>(r.setup.wValue >> 8);
      if (answer.empty()) return sim::usb::Reply::Ack(answer);
      if (reads <= busyReads || stuck.count(address)) {
        answer[0] = 0x01;
      } else if (const auto it = data.find({address, command}); it != data.end()) {
        std::memcpy(answer.data() + 1, it->second.data(), std::min(it->second.size(), answer.size() - 1));
      }
      return sim::usb::Reply::Ack(answer);
    });
  }

  // The data after the status in answers to `command` at the read address.
  void Answer(uint8_t readAddress, uint8_t command, Bytes bytes) { data[{readAddress, command}] = std::move(bytes); }

  std::map<std::pair<uint8_t, uint8_t>, Bytes> data;
  int reads = 0;
  int busyReads = 0;                    // the first readings answer busy
  std::set<uint8_t> stuck;              // read addresses whose status never clears
  std::set<uint8_t> gone;               // write addresses that NACK: the hub stalls both requests
  std::optional<uint32_t> stallAt;      // write packets to this flash address stall
  std::function<void(uint8_t)> onBoot;  // a boot-loader start was written to this address
};

}  // namespace titest

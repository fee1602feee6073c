// Port locations of devices in simulated trees, read through the set-up API.
#include <gtest/gtest.h>

#include "device/usb_dev_info.h"
#include "device_fixtures.h"

namespace {

using namespace sim::usb;

HubOptions Generic(uint16_t pid3 = 0) {
  HubOptions o;
  o.pid3 = pid3;
  return o;
}

UsbDevice& HubAt(UsbDevice& parent, uint8_t port) { return *Tree::Get().AddHub({&parent, port}, Generic()).usb2; }

TEST(PortLocation, OneBytePerHopFromTheHostController) {
  UsbDevice& root = devicetest::FreshMachine().rootHub();
  UsbDevice& hub = HubAt(root, 2);
  UsbDevice& device = HubAt(hub, 3);
  EXPECT_EQ(devicetest::PortLocationOf(hub), 0x0102000000000000u);
  EXPECT_EQ(devicetest::PortLocationOf(device), 0x0102030000000000u);
  EXPECT_EQ(zqi::PortNumberOf(devicetest::PortLocationOf(device)), 3u);
}

TEST(PortLocation, HostControllerNumberIsTheTopByte) {
  struct Case {
    std::optional<uint32_t> number;
    const char* driverKey;  // replaces the controller's key when set
    uint64_t expected;
  };
  const Case cases[] = {
      {3, nullptr, 0x0402000000000000u},
      {254, nullptr, 0xFF02000000000000u},
      {255, nullptr, 0x0200000000000000u},  // would carry into the port bytes
      {0, "{36fc9e60-c465-11cf-8056-444553540000}\\x1", 0x0200000000000000u},
      {0, "{745a17a0-74d3-11d0-b6fe-00a0c9085e01}\\0001", 0x0200000000000000u},
      {0, "{36fc9e60-c465-11cf-8056-444553540000}\\4294967296", 0x0200000000000000u},
  };
  for (const Case& c : cases) {
    sim::Machine::Reset();
    HostControllerOptions options;
    options.driverKeyIndex = c.number;
    HostController& controller = Tree::Get().AddHostController(options);
    if (c.driverKey) controller.driverKey = c.driverKey;
    EXPECT_EQ(devicetest::PortLocationOf(HubAt(controller.rootHub(), 2)), c.expected) << controller.driverKey;
  }
}

// The halves of a USB 3 hub take the same ports below the root; the root hub numbers its
// SuperSpeed ports after its high-speed ones.
TEST(PortLocation, BothHalvesOfAHubBelowTheRootTakeTheSamePorts) {
  UsbDevice& root = devicetest::FreshMachine().rootHub();
  HubPair parent = Tree::Get().AddHub({&root, 1}, Generic(0x0102));
  ZqHubOptions options;
  ZqHubChip& chip = AddZqHub(Tree::Get(), {parent.usb2, 3}, options);
  ASSERT_NE(chip.usb3(), nullptr);
  EXPECT_EQ(devicetest::PortLocationOf(chip.usb2()), 0x0101030000000000u);
  EXPECT_EQ(devicetest::PortLocationOf(*chip.usb3()), 0x0105030000000000u);
}

TEST(PortLocation, StopsAtADeviceWithoutAddressAndAtEightBytes) {
  UsbDevice& root = devicetest::FreshMachine().rootHub();
  UsbDevice& hub = HubAt(root, 2);
  UsbDevice& device = HubAt(hub, 4);
  hub.address.reset();
  EXPECT_EQ(devicetest::PortLocationOf(device), 0x0400000000000000u);
  device.address.reset();
  EXPECT_EQ(devicetest::PortLocationOf(device), 0u);

  // Nine hops: the chain keeps eight bytes and the device's own port stays the lowest.
  UsbDevice* at = &devicetest::FreshMachine().rootHub();
  for (uint8_t tier = 1; tier <= 8; ++tier) at = &HubAt(*at, static_cast<uint8_t>(tier % 4 + 1));
  const uint64_t deep = devicetest::PortLocationOf(*at);
  EXPECT_EQ(deep, 0x0203040102030401u);
  EXPECT_EQ(zqi::PortNumberOf(deep), 1u);
}

}  // namespace

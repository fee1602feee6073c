// The "nuvotonMcu" entry of a machine description, and the example dock that lists the MCU.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "nuvoton_fixture.h"
#include "sim/machine.h"
#include "test_support.h"

namespace nuvotontest {
namespace {

// The image and contents values are written as hex strings, numbers and a bare hex byte string,
// and each must land in the configuration or in the APROM.
TEST_F(NuvotonTest, DescribedMcuTakesSizeEraseTimeImageAndContents) {
  Describe(R"({"model": "nuvotonMcu", "address": "0x60", "apromSize": "0x8000", "eraseMs": 300,
      "image": {"version": "0x2A", "size": "0x4000", "seed": 6},
      "contents": [{"address": "0x7FFE", "bytes": "A55A"}]})");
  EXPECT_EQ(mcu_->config().apromSize, 0x8000u);
  EXPECT_EQ(mcu_->config().eraseMs, 300u);
  const Bytes aprom = mcu_->Aprom();
  // Rebuilding the image from the same version, size and seed gives the bytes to compare, so a
  // match shows that all three values came through.
  const Bytes image = sim::BuildNuvotonAprom({.version = 0x2A, .size = 0x4000, .seed = 6});
  EXPECT_TRUE(std::equal(image.begin(), image.end(), aprom.begin()));
  // 0x4000 is the first byte past the image and stays erased; the contents entry fills the last
  // two bytes of the 0x8000-byte APROM, 0x7FFE and 0x7FFF.
  EXPECT_EQ(aprom[0x4000], 0xFF);
  EXPECT_EQ(aprom[0x7FFE], 0xA5);
  EXPECT_EQ(aprom[0x7FFF], 0x5A);
  ASSERT_EQ(Switch(1), 0u);
  // The packet is accepted at once and its erase then runs on the simulated clock, so replies
  // stall at 299 ms and come at 300.
  ASSERT_EQ(Command(0xA0, 1, Bytes(56, 0)), 0u);
  Wait(299);
  EXPECT_EQ(Fetch().error, kStalled);
  Wait(1);
  EXPECT_EQ(Fetch().error, 0u);
}

TEST_F(NuvotonTest, DescribedDefaultsAndFaults) {
  Describe(R"({"model": "nuvotonMcu", "faults": {"badNumberAfter": 1, "badCount": 1, "nackAfter": 4}})");
  EXPECT_EQ(mcu_->config().apromSize, 0x10000u);
  EXPECT_EQ(mcu_->config().eraseMs, 2000u);
  ASSERT_EQ(Switch(1), 0u);
  // One good reply passes first (1 + 1 = 2). The second should carry 4 but carries 5, one too
  // many.
  EXPECT_EQ(Exchange(0xA4, 1, U32(1)).number, 2u);
  EXPECT_EQ(Exchange(0x00, 3).number, 5u);
  // Two exchanges make four transactions, a packet and a reply each, so nackAfter 4 refuses the
  // fifth.
  EXPECT_EQ(Command(0x00, 5), kStalled);
}

TEST_F(NuvotonTest, DescribedPowerLossAndNeverReady) {
  Describe(R"({"model": "nuvotonMcu", "faults": {"powerLossAfter": 10, "neverReady": true}})");
  ASSERT_EQ(Switch(1), 0u);
  // Start address 0 and length 48 take 8 bytes, which leaves 48 bytes of 0x77 to program; the
  // power goes after 10 of them.
  Bytes first = U32(0);
  for (uint8_t b : U32(48)) first.push_back(b);
  first.resize(56, 0x77);
  EXPECT_EQ(Command(0xA0, 1, first), 0u);
  EXPECT_FALSE(mcu_->powered());
  const Bytes aprom = mcu_->Aprom();
  EXPECT_EQ(std::count(aprom.begin(), aprom.end(), uint8_t{0x77}), 10);
}

TEST_F(NuvotonTest, DescriptionsWithBadEntriesAreRefused) {
  // In turn: an unknown key, a zero size, contents that run past the end (0xFF plus two bytes in
  // 0x100), an unknown image key, counts without their "After" key, two reply faults at once, and
  // an unknown fault.
  const char* bad[] = {
      R"({"model": "nuvotonMcu", "flashSize": 4096})",
      R"({"model": "nuvotonMcu", "apromSize": 0})",
      R"({"model": "nuvotonMcu", "apromSize": "0x100", "contents": [{"address": "0xFF", "bytes": "0102"}]})",
      R"({"model": "nuvotonMcu", "image": {"size": 16, "colour": 1}})",
      R"({"model": "nuvotonMcu", "faults": {"nackCount": 1}})",
      R"({"model": "nuvotonMcu", "faults": {"badCount": 1}})",
      R"({"model": "nuvotonMcu", "faults": {"badChecksumAfter": 1, "badNumberAfter": 1}})",
      R"({"model": "nuvotonMcu", "faults": {"unplug": 1}})",
  };
  for (const char* entry : bad) EXPECT_THROW(Describe(entry), std::runtime_error) << entry;
}

// The example dock (bin/dock-nuvoton.json): the hub lists the MCU (vendor byte 14 bit 0) and
// its boot loader answers the version byte of its APROM through the relay.
TEST_F(NuvotonTest, ExampleDockListsItsMcu) {
  // hub_ and mcu_ still refer to what SetUp built, so both are looked up again after the load.
  sim::Machine::LoadFile(testsupport::BinDir() / "dock-nuvoton.json");
  hub_ = sim::FindHubVendor("dock");
  ASSERT_NE(hub_, nullptr);
  const auto& strings = hub_->chip().strings();
  ASSERT_GT(strings.vendor.size(), 14u);
  EXPECT_NE(strings.vendor[0], 0);
  EXPECT_TRUE(strings.vendor[14] & 0x01) << "the vendor string lists a Nuvoton MCU";
  mcu_ = sim::FindNuvotonMcu("dock");
  ASSERT_NE(mcu_, nullptr);
  EXPECT_EQ(mcu_->config().apromSize, 0x10000u);
  ASSERT_EQ(Switch(1), 0u);
  Reply r = Exchange(0xA6, 0, {});
  // Number and data are all zero, so the sum is the code byte alone.
  EXPECT_EQ(r.checksum, 0x00A6);
  EXPECT_EQ(r.data[0], 0x21);
}

}  // namespace
}  // namespace nuvotontest

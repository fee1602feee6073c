// The "realtekPd" entry of a machine description: banks, mode, key, switch and faults.
#include <gtest/gtest.h>

#include <stdexcept>

#include "pd_fixture.h"
#include "sim/machine.h"
#include "test_support.h"

namespace pdtest {
namespace {

using sim::BuildRealtekPdImage;

// Two valid images compete at boot, and 0x0103 in bank 2 beats 0x0102 in bank 1. An image entry
// without a seed is accepted.
TEST_F(PdTest, DescribedPdBootsItsBanks) {
  Describe(R"({"model": "realtekPd", "mcm": 1,
      "banks": [{"image": {"version": "0x0102", "size": "0x8000", "seed": 4}},
                {"image": {"version": "0x0103", "size": "0x18000"}}]})");
  EXPECT_EQ(pd_->config().mcm, 1);
  EXPECT_EQ(pd_->runningBank(), 2);
  EXPECT_EQ(pd_->runningVersion(), 0x0103);
  Bytes bank1 = pd_->Bank(1);
  // Building the same recipe again gives the same bytes. The compare stops at the image's 0x8000
  // bytes, as the bank is longer.
  const Bytes image = BuildRealtekPdImage({.version = 0x0102, .size = 0x8000, .seed = 4});
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bank1.begin()));
  Bytes s = IcStatus();
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(s[1], 1);
  // Byte 15 tells which bank runs: 16 for bank 2, 0 for bank 1.
  EXPECT_EQ(s[15], 16);
}

TEST_F(PdTest, DescribedKeyAddressSwitchAndContents) {
  Describe(R"({"model": "realtekPd", "address": "0xAC", "vendorKey": "1234", "eraseOnFirstWrite": false,
      "banks": [{"image": {"version": "0x0101", "broken": "checksum"}},
                {"contents": [{"address": "0x10", "bytes": "A55A"}]}]})");
  EXPECT_FALSE(pd_->config().eraseOnFirstWrite);
  EXPECT_EQ(pd_->runningBank(), std::nullopt);  // neither bank valid: the loader
  // The described key replaces the default one, so Enable without key bytes is refused. "1234" is
  // hex for the two bytes 0x12 and 0x34.
  EXPECT_EQ(Enable(1), kRefused);
  EXPECT_EQ(Enable(1, 0x12, 0x34), kDone);
  Bytes bank2 = pd_->Bank(2);
  EXPECT_EQ(bank2[0x10], 0xA5);
  EXPECT_EQ(bank2[0x11], 0x5A);
  // Bytes that the contents list leaves out read as erased flash.
  EXPECT_EQ(bank2[0x12], 0xFF);
}

// The faults share one PD, so the order of the packets matters: each step uses up a count that a
// later one relies on.
TEST_F(PdTest, DescribedFaults) {
  Describe(R"({"model": "realtekPd",
      "faults": {"status": [{"status": 2, "command": "0x16", "polls": "forever"}],
                 "nackAfter": 2, "nackCount": 1, "corruptReads": 1, "powerLossAfter": 3}})");
  // This packet counts towards nackAfter: with the write below it makes two, so the next one is
  // not acknowledged.
  EXPECT_EQ(Enable(3), kDone);
  EXPECT_EQ(Send({0x13, 0x04, 0x00, 0x00, 0x01, 0x00}), kDone);
  EXPECT_EQ(Send({0x13, 0x04, 0x01, 0x00, 0x01, 0x00}), kRefused);  // the NACKed third packet
  Bytes read = ReadBank(2, 2);
  // Offset 0 was programmed to 0x00 and reads with bit 0 flipped; offset 1 is still 0xFF because
  // its packet did nothing.
  EXPECT_EQ(read, (Bytes{0x01, 0xFF}));  // the first read corrupt
  EXPECT_EQ(Enable(1), kDone);
  EXPECT_EQ(Send({0x16, 0x01, 0x01}), kBusy);
  // Enable(1) turned flash access off, and writes need it.
  EXPECT_EQ(Enable(3), kDone);
  // With the byte at offset 0 these two make three programmed bytes, the whole powerLossAfter
  // allowance.
  EXPECT_EQ(Send({0x13, 0x05, 0x10, 0x00, 0x02, 0x00, 0x00}), kDone);
  EXPECT_EQ(Send({0x13, 0x05, 0x12, 0x00, 0x02, 0x00, 0x00}), kRefused);  // the third byte cuts the power
  EXPECT_TRUE(pd_->poweredOff());
  Bytes bank = pd_->Bank(2);
  EXPECT_EQ(Bytes(bank.begin() + 0x10, bank.begin() + 0x14), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
}

// The size and address cases sit just past the 0x20000-byte bank: two bytes at 0x1FFFF overrun it
// by one.
TEST_F(PdTest, BadDescriptionsAreRefused) {
  const char* bad[] = {
      R"({"model": "realtekPd", "colour": 1})",
      R"({"model": "realtekPd", "mcm": 2})",
      R"({"model": "realtekPd", "vendorKey": "12"})",
      R"({"model": "realtekPd", "banks": [{}, {}, {}]})",
      R"({"model": "realtekPd", "banks": [{"image": {"size": "0x20001"}}]})",
      R"({"model": "realtekPd", "banks": [{"image": {"broken": "maybe"}}]})",
      R"({"model": "realtekPd", "banks": [{"contents": [{"address": "0x1FFFF", "bytes": "0000"}]}]})",
      R"({"model": "realtekPd", "faults": {"nackCount": 1}})",
      R"({"model": "realtekPd", "faults": {"status": [{"state": 2}]}})",
  };
  for (const char* entry : bad) EXPECT_THROW(Describe(entry), std::runtime_error) << entry;
}

}  // namespace
}  // namespace pdtest

namespace pdtest {
namespace {

// The example dock (bin/dock-realtek-pd.json): the hub lists the PD (vendor byte 4 bit 1 at
// format level 3 or more) and the PD runs bank 1, answering through the bridge.
TEST_F(PdTest, ExampleDockListsAndRunsItsPd) {
  sim::Machine::LoadFile(testsupport::BinDir() / "dock-realtek-pd.json");
  hub_ = sim::FindHubVendor("dock");
  ASSERT_NE(hub_, nullptr);
  const auto& strings = hub_->chip().strings();
  ASSERT_GT(strings.vendor.size(), 4u);
  EXPECT_TRUE(strings.vendor[4] & 0x02) << "the vendor string lists a Realtek PD";
  ASSERT_FALSE(strings.basic.empty());
  // The level is an ASCII digit, so it is compared as a character.
  EXPECT_GE(strings.basic[0], '3');
  pd_ = sim::FindRealtekPd("dock");
  ASSERT_NE(pd_, nullptr);
  EXPECT_EQ(pd_->runningBank(), 1);
  Bytes s = IcStatus();
  ASSERT_EQ(s.size(), 16u);
  // The version is stored high byte first.
  EXPECT_EQ(s[4] << 8 | s[5], 0x0102);
  EXPECT_EQ(s[15], 0);
  EXPECT_EQ(Enable(3), kDone);
}

}  // namespace
}  // namespace pdtest

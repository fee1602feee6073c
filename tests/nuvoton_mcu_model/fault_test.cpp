// The boot loader's injectable faults: NACKs, bad replies, an erase that never ends and a power
// loss in the middle of programming, and an update cut by one completed by a re-run.
#include <gtest/gtest.h>

#include <algorithm>

#include "nuvoton_fixture.h"

namespace nuvotontest {
namespace {

using sim::NuvotonMcu;

TEST_F(NuvotonTest, NackAfterRefusesTheCountedTransactions) {
  ASSERT_EQ(Switch(1), 0u);
  mcu_->NackAfter(1, 2);  // the first transaction goes through, the next two are NACKed
  EXPECT_EQ(Command(0xA4, 1, U32(1)), 0u);
  EXPECT_EQ(Fetch().error, kStalled);
  EXPECT_EQ(Command(0x00, 3), kStalled);
  // Packet 3 never reached the loader, so the waiting reply still answers packet 1 and carries 2.
  EXPECT_EQ(Fetch().number, 2u) << "the NACKed packet was not taken";
  EXPECT_EQ(mcu_->Packets().size(), 1u);
  // Without a count the NACKs go on until ClearFaults, starting here with the very next
  // transaction.
  mcu_->NackAfter(0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch().error, kStalled);
  mcu_->ClearFaults();
  EXPECT_EQ(Fetch().error, 0u);
}

TEST_F(NuvotonTest, BadRepliesCarryAWrongSumOrNumber) {
  struct Case {
    NuvotonMcu::ReplyFault fault;
    uint64_t after, count;
  };
  const Case cases[] = {
      {NuvotonMcu::ReplyFault::Checksum, 0, 1},
      {NuvotonMcu::ReplyFault::Checksum, 2, NuvotonMcu::kForever},
      {NuvotonMcu::ReplyFault::Number, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "after " << c.after << " count " << c.count);
    // A fresh machine for each case keeps the faults and transaction counts of the previous one
    // out.
    Build({});
    ASSERT_EQ(Switch(1), 0u);
    mcu_->BadRepliesAfter(c.after, c.fault, c.count);
    for (uint32_t i = 0; i < 5; ++i) {
      // The host sends odd numbers, 1, 3, 5, 7, 9, and a good reply carries the even number after
      // each.
      const uint32_t number = 1 + 2 * i;
      const Bytes data(56, static_cast<uint8_t>(i));
      Reply r = Exchange(i == 0 ? 0xA4 : 0xA6, number, i == 0 ? U32(1) : data);
      ASSERT_EQ(r.error, 0u);
      // The first test guards the unsigned subtraction: with i = 0 and after = 2, i - after would
      // wrap to a huge value. For after 1 and count 2, replies 1 and 2 are bad and reply 3 is good
      // again.
      const bool bad = i >= c.after && i - c.after < c.count;
      const uint16_t sum = Sum(i == 0 ? 0xA4 : 0xA6, number, i == 0 ? U32(1) : data);
      const bool badSum = bad && c.fault == NuvotonMcu::ReplyFault::Checksum;
      const bool badNumber = bad && c.fault == NuvotonMcu::ReplyFault::Number;
      // The faulty sum has its low byte inverted: the first packet adds up to 0xA4 + 1 + 1 = 0xA6,
      // which becomes 0x59.
      EXPECT_EQ(r.checksum, badSum ? static_cast<uint16_t>(sum ^ 0xFF) : sum) << i;
      EXPECT_EQ(r.number, number + 1 + (badNumber ? 1 : 0)) << i;
    }
  }
}

TEST_F(NuvotonTest, NeverReadyKeepsTheEraseGoing) {
  ASSERT_EQ(Switch(1), 0u);
  mcu_->NeverReady();
  EXPECT_EQ(Exchange(0xA4, 1, U32(1)).error, 0u) << "armed only: nothing is erasing yet";
  EXPECT_EQ(Command(0xA0, 3, Bytes(56, 0)), 0u);
  // An hour on the simulated clock, far beyond the default erase time of 2000 ms.
  Wait(60 * 60 * 1000);
  EXPECT_TRUE(mcu_->erasing());
  EXPECT_EQ(Fetch().error, kStalled);
  EXPECT_EQ(Command(0x00, 5), kStalled);
  mcu_->ClearFaults();
  // Packet 5 was refused during the erase, so the reply that now comes out belongs to packet 3.
  EXPECT_EQ(Fetch().number, 4u);
}

TEST_F(NuvotonTest, NeverReadyCaughtDuringAnErase) {
  ASSERT_EQ(Switch(1), 0u);
  ASSERT_EQ(Command(0xA0, 1, Bytes(56, 0)), 0u);
  Wait(1000);
  // The fault arrives halfway through a 2000 ms erase; without it the 5000 ms that follow would be
  // more than enough to finish.
  mcu_->NeverReady();
  Wait(5000);
  EXPECT_EQ(Fetch().error, kStalled);
}

TEST_F(NuvotonTest, PowerLossKeepsExactlyTheProgrammedBytesAndAReRunCompletes) {
  const Bytes image = sim::BuildNuvotonAprom({.version = 0x44, .size = 1000, .seed = 7});
  // The cuts sit at the edges: nothing programmed, one byte, either side of the 48 bytes the first
  // packet carries, inside the second data packet (bytes 48 to 103), and one byte short of the
  // whole image.
  for (uint64_t cut : {uint64_t{0}, uint64_t{1}, uint64_t{47}, uint64_t{48}, uint64_t{100}, uint64_t{999}}) {
    SCOPED_TRACE(cut);
    Build({.apromSize = 0x1000});
    mcu_->PowerLossAfter(cut);
    EXPECT_NE(Update(image), 0);
    EXPECT_FALSE(mcu_->powered());
    const Bytes aprom = mcu_->Aprom();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut), aprom.begin()));
    // The erase precedes programming, so everything from the cut onward reads 0xFF.
    EXPECT_TRUE(
        std::all_of(aprom.begin() + static_cast<ptrdiff_t>(cut), aprom.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(Fetch().error, kStalled) << "no power, no answer";
    // The fault has to be cleared as well as the power restored, or the re-run could be cut again.
    mcu_->ClearFaults();
    mcu_->PowerOn();
    // Power-on puts the packet number back to 0, which fits Update, as it starts numbering from 1
    // on each run.
    EXPECT_EQ(mcu_->packetNumber(), 0u);
    ASSERT_EQ(Update(image), 0);
    const Bytes done = mcu_->Aprom();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), done.begin()));
  }
}

}  // namespace
}  // namespace nuvotontest

// The hub's Nuvoton relay: its switch, the packets it puts on the bus and the replies it reads,
// and the PD bridge's opposite forms of the same request codes beside it.
#include <gtest/gtest.h>

#include "nuvoton_fixture.h"
#include "sim/usb.h"
#include "test_support.h"

namespace nuvotontest {
namespace {

namespace usb = sim::usb;

TEST_F(NuvotonTest, RelayForwardsOnlyWhileSwitchedOn) {
  struct Step {
    const char* what;
    int switchTo;  // -1: no switch request
    uint32_t switchError, commandError, replyError;
  };
  const Step steps[] = {
      {"at power-on", -1, 0, kStalled, kStalled},
      {"a value other than 0 and 1", 2, kStalled, kStalled, kStalled},
      {"on", 1, 0, 0, 0},
      {"on twice", 1, 0, 0, 0},
      {"off", 0, 0, kStalled, kStalled},
      {"on again", 1, 0, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.switchTo >= 0) {
      EXPECT_EQ(Switch(static_cast<uint16_t>(s.switchTo)), s.switchError);
    }
    EXPECT_EQ(sim::NuvotonRelayOn(*hub_), s.commandError == 0);
    EXPECT_EQ(Command(0xA4, 1, U32(1)), s.commandError);
    EXPECT_EQ(Fetch().error, s.replyError);
  }
}

TEST_F(NuvotonTest, PacketGoesOnTheBusAsCodeThenTheSixtyBytes) {
  ASSERT_EQ(Switch(1), 0u);
  hub_->i2c().ClearTransfers();
  Bytes sixty(60);
  for (size_t i = 0; i < sixty.size(); ++i) sixty[i] = static_cast<uint8_t>(0x30 + i);
  ASSERT_EQ(RawCommand(0x01A6, sixty), 0u);
  Reply r = Fetch();
  ASSERT_EQ(r.error, 0u);
  auto transfers = hub_->i2c().Transfers();
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].address, kMcu);
  EXPECT_FALSE(transfers[0].read);
  Bytes expected = {0xA6, 0x01, 0x00, 0x00};
  expected.insert(expected.end(), sixty.begin(), sixty.end());
  EXPECT_EQ(transfers[0].data, expected);
  EXPECT_TRUE(transfers[1].read);
  EXPECT_EQ(transfers[1].data.size(), 64u);
  EXPECT_EQ(transfers[1].data, r.raw);
  ASSERT_EQ(mcu_->Packets().size(), 1u);
  EXPECT_EQ(mcu_->Packets()[0].code, 0x01A6u);  // not a code the loader knows: answered only
  EXPECT_EQ(mcu_->Packets()[0].number, 0x33323130u);

  // The request log holds the three requests as the filter driver sent them.
  auto& log = usb::Tree::Get().log();
  auto packets = log.With(0xB4), replies = log.With(0xB5), switches = log.With(0xB6);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].setup.bmRequestType, 0x40);
  EXPECT_EQ(packets[0].setup.wValue, 0x01A6);
  EXPECT_EQ(packets[0].setup.wIndex, kMcu);
  EXPECT_EQ(packets[0].data, sixty);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].setup.bmRequestType, 0xC0);
  EXPECT_EQ(replies[0].data, r.raw);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].setup.wValue, 1);
}

TEST_F(NuvotonTest, RelayStallsMalformedRequestsAndMissingSlaves) {
  ASSERT_EQ(Switch(1), 0u);
  struct Case {
    const char* what;
    uint32_t error;
  };
  const Case cases[] = {
      {"a packet of 59 bytes", RawCommand(0xA4, Bytes(59))},
      {"a packet of 61 bytes", RawCommand(0xA4, Bytes(61))},
      {"a packet to an empty address", RawCommand(0xA4, Bytes(60), 0x62)},
      {"a reply of 63 bytes", Fetch(63).error},
      {"a reply from an empty address", Fetch(64, 0x62).error},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, kStalled) << c.what;
  EXPECT_TRUE(mcu_->Packets().empty());
}

TEST_F(NuvotonTest, BridgeFormsOfTheSameCodesStayThePdBridge) {
  ASSERT_EQ(Switch(1), 0u);
  ASSERT_EQ(Command(0xA4, 1, U32(1)), 0u);
  // IN 0xB6: the ping status of the last transaction at the address (1: acknowledged).
  testsupport::HubAnswer ping = testsupport::FilterControl(0xC0, 0xB6, 0xFF00 | kMcu, 10, {}, 1);
  ASSERT_EQ(ping.error, 0u);
  EXPECT_EQ(ping.data, Bytes{1});
  EXPECT_TRUE(sim::NuvotonRelayOn(*hub_)) << "a status read does not switch the relay";
  // IN 0xB4: the bridge reads the address in wValue's low byte (the prepared reply here).
  testsupport::HubAnswer read = testsupport::FilterControl(0xC0, 0xB4, kMcu, 0, {}, 8);
  ASSERT_EQ(read.error, 0u);
  EXPECT_EQ(read.data, (Bytes{0xA6, 0, 0, 0, 2, 0, 0, 0}));
  // OUT 0xB5: a bridged packet of other than 64 bytes, which the loader NACKs; the bridge
  // itself does not stall.
  EXPECT_EQ(testsupport::FilterControl(0x40, 0xB5, kMcu, 0, {1, 2, 3}, 3).error, 0u);
  ping = testsupport::FilterControl(0xC0, 0xB6, 0xFF00 | kMcu, 10, {}, 1);
  EXPECT_EQ(ping.data, Bytes{3});
  EXPECT_EQ(mcu_->Packets().size(), 1u);
}

}  // namespace
}  // namespace nuvotontest

// The PD's injected faults, seen from the wire: statuses, unacknowledged packets, corrupt
// read-back, power loss in the middle of a write, and a failing bridge transfer.
#include <gtest/gtest.h>

#include "pd_fixture.h"
#include "sim/usb.h"

namespace pdtest {
namespace {

using sim::BuildRealtekPdImage;
using sim::RealtekPd;
using sim::RealtekPdStatusFault;

struct StatusCase {
  const char* name;
  RealtekPdStatusFault fault;
  std::vector<int> pings;  // status reads after the packet that matches
  bool acts;               // whether the packet did its work
};

class StatusFaultTest : public PdTest, public ::testing::WithParamInterface<StatusCase> {};

// The third write packet of a run is the one that matches; every status read after it shows.
TEST_P(StatusFaultTest, PacketShowsTheInjectedStatus) {
  const StatusCase& c = GetParam();
  ASSERT_EQ(Enable(3), kDone);
  pd_->InjectStatus(c.fault);
  for (uint8_t o = 0; o < 2; ++o) ASSERT_EQ(Send({0x13, 0x04, o, 0x00, 0x01, 0x00}), kDone) << int(o);
  ASSERT_EQ(Packet({0x13, 0x04, 0x02, 0x00, 0x01, 0x00}), 0u);
  for (size_t i = 0; i < c.pings.size(); ++i) EXPECT_EQ(Ping(), c.pings[i]) << "status read " << i;
  EXPECT_EQ(pd_->Bank(2)[2], c.acts ? 0x00 : 0xFF);
  // The next packet has its own status again.
  EXPECT_EQ(Send({0x13, 0x04, 0x03, 0x00, 0x01, 0x00}), kDone);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusFaultTest,
    ::testing::Values(StatusCase{"busyOnce", {2, std::nullopt, 2, 1}, {2, 1, 1}, true},
                      StatusCase{"busyNinePolls", {2, 0x13, 2, 9}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 1}, true},
                      StatusCase{"busyForever", {2, 0x13, 2, RealtekPd::kForever}, {2, 2, 2, 2, 2}, true},
                      StatusCase{"refused", {3, 0x13, 2, 1}, {3, 3}, false},
                      StatusCase{"otherCommandDoesNotCount", {2, 0x16, 0, 1}, {1}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdTest, ValidationNeverReady) {
  Build({}, BuildRealtekPdImage({.version = 0x0105}));
  pd_->InjectStatus({2, 0x16, 0, RealtekPd::kForever});
  ASSERT_EQ(Enable(3), kDone);
  ASSERT_EQ(Send({0x03, 0x00, kKey1, kKey2, 0x00}), kDone);
  ASSERT_EQ(WriteBank(2, BuildRealtekPdImage({.version = 0x0106})), kDone);
  ASSERT_EQ(Enable(1), kDone);
  ASSERT_EQ(Packet({0x16, 0x01, 0x01}), 0u);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Ping(), kBusy) << i;
  EXPECT_EQ(pd_->validations(), 1);
}

// Not acknowledged: the packet does nothing, and the hub's status reads 3.
TEST_F(PdTest, NackAfterPackets) {
  ASSERT_EQ(Enable(3), kDone);
  pd_->NackAfter(1, 2);
  EXPECT_EQ(Send({0x13, 0x04, 0x00, 0x00, 0x01, 0x00}), kDone);
  EXPECT_EQ(Send({0x13, 0x04, 0x01, 0x00, 0x01, 0x00}), kRefused);
  EXPECT_EQ(Send({0x13, 0x04, 0x02, 0x00, 0x01, 0x00}), kRefused);
  EXPECT_EQ(Send({0x13, 0x04, 0x03, 0x00, 0x01, 0x00}), kDone);
  Bytes bank = pd_->Bank(2);
  EXPECT_EQ(Bytes(bank.begin(), bank.begin() + 4), (Bytes{0x00, 0xFF, 0xFF, 0x00}));
  auto bus = hub_->i2c().Transfers();
  size_t nacked = std::count_if(bus.begin(), bus.end(), [](const auto& t) { return !t.acked; });
  EXPECT_EQ(nacked, 2u);
}

TEST_F(PdTest, CorruptReadsFlipOneBit) {
  const Bytes image = BuildRealtekPdImage({.version = 0x0105});
  Build({}, image);
  ASSERT_EQ(Enable(3), kDone);
  pd_->CorruptReads(1);
  Bytes first = ReadBank(1, 62);
  ASSERT_EQ(first.size(), 62u);
  EXPECT_EQ(first[0], image[0] ^ 0x01);
  EXPECT_TRUE(std::equal(first.begin() + 1, first.end(), image.begin() + 1));
  EXPECT_EQ(ReadBank(1, 62), Bytes(image.begin(), image.begin() + 62));
  EXPECT_EQ(pd_->Bank(1), [&] {
    Bytes b(RealtekPd::kBankSize, 0xFF);
    std::copy(image.begin(), image.end(), b.begin());
    return b;
  }());
}

struct PowerCase {
  const char* name;
  uint8_t mcm;
  uint64_t cutAfter;  // programmed bytes
};

class PowerLossTest : public PdTest, public ::testing::WithParamInterface<PowerCase> {};

// The bank keeps exactly the bytes programmed before the cut; the PD answers nothing until it is
// powered again, and then runs the old firmware.
TEST_P(PowerLossTest, BankKeepsWhatWasWritten) {
  const PowerCase& c = GetParam();
  sim::RealtekPdConfig config;
  config.mcm = c.mcm;
  Build(config, BuildRealtekPdImage({.version = 0x0105}));
  const Bytes image = BuildRealtekPdImage({.version = 0x0106, .size = 0x18000, .blankLength = 0});
  ASSERT_EQ(Enable(3), kDone);
  if (c.mcm == 0) {
    ASSERT_EQ(Send({0x03, 0x00, kKey1, kKey2, 0x00}), kDone);
  }
  pd_->LosePowerAfter(c.cutAfter);
  EXPECT_EQ(WriteBank(2, image), kRefused);
  EXPECT_TRUE(pd_->poweredOff());
  EXPECT_EQ(Enable(1), kRefused);
  EXPECT_EQ(Fetch(4), Bytes(4, 0xFF));  // the released bus
  Bytes expected(RealtekPd::kBankSize, 0xFF);
  std::copy(image.begin(), image.begin() + c.cutAfter, expected.begin());
  EXPECT_EQ(pd_->Bank(2), expected);
  pd_->PowerCycle();
  EXPECT_EQ(pd_->runningBank(), 1);
  EXPECT_EQ(pd_->runningVersion(), 0x0105);
  // A re-run completes.
  ASSERT_EQ(Enable(3), kDone);
  if (c.mcm == 0) {
    ASSERT_EQ(Send({0x03, 0x00, kKey1, kKey2, 0x00}), kDone);
  }
  ASSERT_EQ(WriteBank(2, image), kDone);
  ASSERT_EQ(Enable(1), kDone);
  EXPECT_EQ(Send({0x16, 0x01, 0x01}), kDone);
  ASSERT_EQ(Send({0x05, 0x00, kKey1, kKey2, 0x01}), kDone);
  EXPECT_EQ(pd_->runningVersion(), 0x0106);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerLossTest,
                         ::testing::Values(PowerCase{"mcm0First", 0, 0}, PowerCase{"mcm0MidPacket", 0, 45},
                                           PowerCase{"mcm0SecondHalf", 0, 0x10000 + 7},
                                           PowerCase{"mcm1MidPacket", 1, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bridge transfer that fails on the USB side never reaches the PD.
TEST_F(PdTest, FailedBridgeTransferNeverReachesThePd) {
  ASSERT_EQ(Enable(3), kDone);
  sim::usb::Fault fault;
  fault.bRequest = 0xB5;
  fault.nth = 2;
  fault.error = 31;
  sim::usb::Tree::Get().InjectFault(fault);
  pd_->ClearPackets();
  EXPECT_EQ(Packet({0x13, 0x04, 0x00, 0x00, 0x01, 0x00}), 0u);
  EXPECT_NE(Packet({0x13, 0x04, 0x01, 0x00, 0x01, 0x00}), 0u);
  EXPECT_EQ(Packet({0x13, 0x04, 0x02, 0x00, 0x01, 0x00}), 0u);
  EXPECT_EQ(pd_->Packets().size(), 2u);
  Bytes bank = pd_->Bank(2);
  EXPECT_EQ(Bytes(bank.begin(), bank.begin() + 3), (Bytes{0x00, 0xFF, 0x00}));
}

}  // namespace
}  // namespace pdtest

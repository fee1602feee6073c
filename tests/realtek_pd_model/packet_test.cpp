// The PD's packets as the hub's bridge carries them: the key check, the mode flags, the IC
// status, refused packets, and what the hub's status request answers for it and for others.
#include <gtest/gtest.h>

#include "pd_fixture.h"
#include "sim/i2c.h"
#include "test_support.h"

namespace pdtest {
namespace {

using sim::RealtekPdImageRecipe;

struct EnableCase {
  const char* name;
  Bytes before;  // enable values sent first (right key)
  uint8_t k1, k2, p;
  int status;
  bool vendor, flash;
};

class EnableTest : public PdTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableTest, KeyAndFlags) {
  const EnableCase& c = GetParam();
  for (uint8_t p : c.before) ASSERT_EQ(Enable(p), kDone);
  EXPECT_EQ(Enable(c.p, c.k1, c.k2), c.status);
  EXPECT_EQ(pd_->vendorEnabled(), c.vendor);
  EXPECT_EQ(pd_->flashAccess(), c.flash);
  // The IC status reports the same flags (bits 0 and 1 of byte 2).
  Bytes status = IcStatus();
  ASSERT_EQ(status.size(), 16u);
  EXPECT_EQ(status[2] & 3, (c.vendor ? 1 : 0) | (c.flash ? 2 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, EnableTest,
                         ::testing::Values(EnableCase{"vendorOn", {}, kKey1, kKey2, 1, kDone, true, false},
                                           EnableCase{"flashAccess", {}, kKey1, kKey2, 3, kDone, true, true},
                                           EnableCase{"flashWithoutVendor", {3}, kKey1, kKey2, 2, kDone, false, false},
                                           EnableCase{"off", {3}, kKey1, kKey2, 0, kDone, false, false},
                                           EnableCase{"flashOffVendorStays", {3}, kKey1, kKey2, 1, kDone, true, false},
                                           EnableCase{"wrongFirstKeyByte", {}, 0x6C, kKey2, 1, kRefused, false, false},
                                           EnableCase{"wrongSecondKeyByte", {}, kKey1, 0x1C, 3, kRefused, false, false},
                                           EnableCase{"keyBytesSwapped", {}, kKey2, kKey1, 1, kRefused, false, false},
                                           EnableCase{"wrongKeyKeepsFlags", {3}, 0x00, 0x00, 0, kRefused, true, true},
                                           EnableCase{"unknownBit", {}, kKey1, kKey2, 5, kRefused, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdTest, KeyIsAKnob) {
  sim::RealtekPdConfig config;
  config.vendorKey = {0x12, 0x34};
  Build(config);
  EXPECT_EQ(Enable(1), kRefused);
  EXPECT_EQ(Enable(1, 0x12, 0x34), kDone);
  EXPECT_TRUE(pd_->vendorEnabled());
}

struct IcCase {
  const char* name;
  uint8_t mcm;
  std::optional<uint16_t> bank1, bank2;  // versions of valid images; none: blank
  uint8_t running;                       // byte 15
  uint16_t version;                      // bytes 4-5
  uint8_t firmware;                      // byte 3
};

class IcStatusTest : public PdTest, public ::testing::WithParamInterface<IcCase> {};

TEST_P(IcStatusTest, ReplyBytes) {
  const IcCase& c = GetParam();
  sim::RealtekPdConfig config;
  config.mcm = c.mcm;
  auto image = [](std::optional<uint16_t> v) { return v ? sim::BuildRealtekPdImage({.version = *v}) : Bytes{}; };
  Build(config, image(c.bank1), image(c.bank2));
  Bytes s = IcStatus();  // no enable first: taken in any mode
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(s[0], 15);
  EXPECT_EQ(s[1], c.mcm);
  EXPECT_EQ(s[3], c.firmware);
  EXPECT_EQ(s[4] << 8 | s[5], c.version);
  EXPECT_EQ(s[6] << 8 | s[7], c.bank1.value_or(0));
  EXPECT_EQ(s[8] << 8 | s[9], c.bank2.value_or(0));
  EXPECT_EQ(s[10], c.bank1 ? 1 : 0);
  EXPECT_EQ(s[11], c.bank2 ? 1 : 0);
  EXPECT_EQ(s[15], c.running);
  // A read asks for the answer again from its start; bytes past it read 0.
  Bytes longer = Fetch(20);
  ASSERT_EQ(longer.size(), 20u);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), longer.begin()));
  EXPECT_EQ(Bytes(longer.begin() + 16, longer.end()), Bytes(4, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, IcStatusTest,
                         ::testing::Values(IcCase{"bank1Runs", 0, 0x0102, std::nullopt, 0, 0x0102, 1},
                                           IcCase{"bank2Runs", 1, std::nullopt, 0x0203, 16, 0x0203, 1},
                                           IcCase{"higherBank2", 0, 0x0102, 0x0103, 16, 0x0103, 1},
                                           IcCase{"higherBank1", 1, 0x0110, 0x0103, 0, 0x0110, 1},
                                           IcCase{"tieBank1", 0, 0x0105, 0x0105, 0, 0x0105, 1},
                                           IcCase{"loader", 0, std::nullopt, std::nullopt, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  uint8_t enable;  // 0: nothing enabled first
  Bytes packet;
};

class RefusedTest : public PdTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, StatusThreeAndNothingChanges) {
  Build({}, sim::BuildRealtekPdImage({.version = 0x0102}), sim::BuildRealtekPdImage({.version = 0x0101}));
  const Bytes bank1 = pd_->Bank(1), bank2 = pd_->Bank(2);
  if (GetParam().enable) {
    ASSERT_EQ(Enable(GetParam().enable), kDone);
  }
  ASSERT_EQ(Packet(GetParam().packet), 0u);  // acknowledged on the bus all the same
  EXPECT_EQ(Ping(), kRefused);
  EXPECT_EQ(pd_->Bank(1), bank1);
  EXPECT_EQ(pd_->Bank(2), bank2);
  EXPECT_EQ(pd_->runningBank(), 1);
  EXPECT_EQ(pd_->resets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTest,
    ::testing::Values(RefusedCase{"unknownCode", 3, {0x55, 0x00, kKey1, kKey2, 0x00}},
                      RefusedCase{"eraseWithoutFlashAccess", 1, {0x03, 0x00, kKey1, kKey2, 0x00}},
                      RefusedCase{"eraseWrongKey", 3, {0x03, 0x00, kKey1, 0x00, 0x00}},
                      RefusedCase{"eraseLastByte", 3, {0x03, 0x00, kKey1, kKey2, 0x01}},
                      RefusedCase{"resetWithoutVendor", 0, {0x05, 0x00, kKey1, kKey2, 0x01}},
                      RefusedCase{"resetWrongKey", 1, {0x05, 0x00, 0x00, kKey2, 0x01}},
                      RefusedCase{"writeWithoutFlashAccess", 1, {0x13, 0x04, 0x00, 0x00, 0x01, 0x00}},
                      RefusedCase{"writeLengthByte", 3, {0x13, 0x05, 0x00, 0x00, 0x01, 0x00}},
                      RefusedCase{"writeShortData", 3, {0x13, 0x05, 0x00, 0x00, 0x02, 0x00}},
                      RefusedCase{"writeOverThirtyBytes", 3,
                                  [] {
                                    Bytes p = {0x13, 33, 0, 0, 30};
                                    p.resize(35, 0);
                                    return p;
                                  }()},
                      RefusedCase{"writePastHalf", 3, {0x14, 0x05, 0xFF, 0xFF, 0x02, 0x00, 0x00}},
                      RefusedCase{"writeRunningBank", 3, {0x04, 0x04, 0x00, 0x00, 0x01, 0x00}},
                      RefusedCase{"readWithoutVendor", 0, {0x33, 0x03, 0x00, 0x00, 1}},
                      RefusedCase{"readOver31", 3, {0x33, 0x03, 0x00, 0x00, 32}},
                      RefusedCase{"readZero", 3, {0x33, 0x03, 0x00, 0x00, 0}},
                      RefusedCase{"icStatusWrongBytes", 0, {0x3A, 0x03, 0x00, 0x00, 0x10}},
                      RefusedCase{"validationWithoutVendor", 0, {0x16, 0x01, 0x01}}, RefusedCase{"empty", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdTest, ProtectionRefusesWritesAndErase) {
  ASSERT_EQ(Enable(3), kDone);
  ASSERT_EQ(Send({0x07, 0x01, 0x01}), kDone);
  EXPECT_TRUE(pd_->flashProtected());
  EXPECT_EQ(Send({0x13, 0x04, 0x00, 0x00, 0x01, 0x00}), kRefused);
  EXPECT_EQ(Send({0x03, 0x00, kKey1, kKey2, 0x00}), kRefused);
  EXPECT_EQ(pd_->erases(2), 0);
  ASSERT_EQ(Send({0x07, 0x01, 0x00}), kDone);
  EXPECT_EQ(Send({0x13, 0x04, 0x00, 0x00, 0x01, 0x00}), kDone);
  EXPECT_EQ(pd_->Bank(2)[0], 0x00);
}

// The status the hub answers is the PD's own; other devices keep the acknowledge rule.
TEST_F(PdTest, PingStatusOfOtherDevices) {
  auto memory = std::make_shared<sim::I2cMemoryDevice>(16);
  hub_->i2c().Attach(0x50, memory);
  auto ping = [](uint8_t slave) {
    testsupport::HubAnswer a = testsupport::FilterControl(0xC0, 0xB6, 0xFF00 | slave, 10, {}, 1);
    return a.error == 0 && a.data.size() == 1 ? a.data[0] : -1;
  };
  auto write = [](uint8_t slave) { return testsupport::FilterControl(0x40, 0xB5, slave, 0, {0x00, 0x01}, 2).error; };
  EXPECT_EQ(ping(0x50), 1);  // answers its address
  EXPECT_EQ(ping(0x60), 3);  // nothing there
  ASSERT_EQ(write(0x50), 0u);
  EXPECT_EQ(ping(0x50), 1);
  ASSERT_EQ(write(0x60), 0u);  // the bridge write itself does not fail on a NACK
  EXPECT_EQ(ping(0x60), 3);
  // The PD: a packet it refused reads 3 though its bytes were acknowledged.
  ASSERT_EQ(write(kPd), 0u);
  EXPECT_EQ(Ping(), kRefused);
  EXPECT_EQ(Enable(1), kDone);
}

TEST_F(PdTest, PacketsOnTheBusAndInTheLog) {
  hub_->i2c().ClearTransfers();
  ASSERT_EQ(Enable(1), kDone);
  ASSERT_EQ(IcStatus().size(), 16u);
  std::vector<sim::I2cTransfer> bus = hub_->i2c().Transfers();
  ASSERT_EQ(bus.size(), 3u);  // enable, IC status packet, 16-byte read; the status is the hub's
  EXPECT_EQ(bus[0].address, kPd);
  EXPECT_FALSE(bus[0].read);
  EXPECT_EQ(bus[0].data, (Bytes{0x01, 0x00, kKey1, kKey2, 0x01}));
  EXPECT_EQ(bus[1].data, (Bytes{0x3A, 0x03, 0x00, 0x00, 0x0F}));
  EXPECT_TRUE(bus[2].read);
  EXPECT_EQ(bus[2].data.size(), 16u);
  auto packets = pd_->Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].status, kDone);
  EXPECT_TRUE(packets[1].acked);
}

}  // namespace
}  // namespace pdtest

// The scaler's DDC/CI face through the hub's 0x7C/0x7F pair: request checks, the answers by
// query, the checksums, the reply latency, injected bad replies and the package version the
// monitor reports after it restarts on a new image.
#include "scaler_fixture.h"
#include "sim/mstar_image.h"

using namespace scalertest;

namespace {

constexpr uint8_t kDdcWrite = 0x7C, kDdcRead = 0x7F;

Bytes Packet(const Bytes& payload) {
  Bytes packet = {0x6E, 0x51, static_cast<uint8_t>(0x80 | payload.size())};
  packet.insert(packet.end(), payload.begin(), payload.end());
  uint8_t check = 0;
  for (uint8_t b : packet) check ^= b;
  packet.push_back(check);
  return packet;
}

// The reply a host expects: 6F 6E 80|L data, checksum with 0x50 in place of 0x6F.
Bytes Reply(const Bytes& data) {
  Bytes reply = {0x6F, 0x6E, static_cast<uint8_t>(0x80 | data.size())};
  reply.insert(reply.end(), data.begin(), data.end());
  uint8_t check = 0x50;
  for (size_t i = 1; i < reply.size(); ++i) check ^= reply[i];
  reply.push_back(check);
  return reply;
}

Bytes Text(Bytes head, const std::string& text) { return head + Bytes(text.begin(), text.end()); }

class DdcTest : public ScalerTest {
 protected:
  uint32_t Request(const Bytes& packet) { return Out(kDdcWrite, 0, packet).error; }
  TransferResult Fetch() { return In(kDdcRead, 1, 64); }
  // The fetched bytes up to the checksum of the length they claim.
  Bytes Answer(const Bytes& payload) {
    EXPECT_EQ(Request(Packet(payload)), kOk);
    TransferResult r = Fetch();
    EXPECT_EQ(r.error, kOk);
    if (r.data.size() < 3) return r.data;
    size_t length = 3 + (r.data[2] & 0x7F) + 1;
    return Bytes(r.data.begin(), r.data.begin() + std::min(length, r.data.size()));
  }
};

TEST_F(DdcTest, RequestsCarryTheXorOfEveryByteBeforeTheChecksum) {
  EXPECT_EQ(Packet({0xCD, 0x01, 0x07}), (Bytes{0x6E, 0x51, 0x83, 0xCD, 0x01, 0x07, 0x77}));
  EXPECT_EQ(Packet({0xCD, 0x99, 0xD4, 9, 0, 0, 0, 5, 0, 0, 0}).back(), 0x38);
  Build();
  ASSERT_EQ(Request({0x6E, 0x51, 0x83, 0xCD, 0x01, 0x07, 0x77}), kOk);
  ASSERT_EQ(scaler_->DdcRequests().size(), 1u);
  EXPECT_EQ(scaler_->DdcRequests()[0], (Bytes{0xCD, 0x01, 0x07}));
  auto wires = I2c();
  ASSERT_EQ(wires.size(), 1u);
  EXPECT_EQ(wires[0].address, 0x6E);
  EXPECT_EQ(wires[0].data, (Bytes{0x51, 0x83, 0xCD, 0x01, 0x07, 0x77})) << "6E is the address phase";

  // Packets a display does not take: ignored, the last answer stays.
  struct Bad {
    const char* name;
    Bytes packet;
  } bad[] = {
      {"wrong checksum", {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x06, 0x77}},
      {"wrong length", {0x6E, 0x51, 0x84, 0xCD, 0x01, 0x06, 0x76}},
      {"wrong source", {0x6E, 0x50, 0x83, 0xCD, 0x01, 0x06, 0x77}},
  };
  const Bytes before = Fetch().data;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(Request(b.packet), kOk);
    EXPECT_EQ(scaler_->DdcRequests().size(), 1u);
    EXPECT_EQ(Fetch().data, before);
  }
}

TEST_F(DdcTest, EveryQueryHasItsAnswer) {
  MStarScalerConfig config;
  auto& m = config.monitor;
  m.state = {0x55, 0xAA};
  m.modelName = "ZQ27Q";
  m.extendedModelName = "ZQ27Q-EXT";
  m.combinationId = 0x04030201;
  m.serialNumber = "SN123";
  m.packageVersion = 0x01020304;
  m.monitorPackageVersion = 0x0A0B0C0D;
  m.ladmFwVersion = "L1";
  m.ladmModelName = "LDM";
  m.ladmSerialNumber = "LS9";
  m.ladmHardwareType = 7;
  m.osd = {5, 9};
  Build(config);
  struct Case {
    Bytes payload, data;
  } cases[] = {
      {{0xCD, 0x01, 0x07}, {0xCD, 0x01, 0x07, 0x00, 0x55, 0xAA}},
      {{0xCD, 0x01, 0x0B}, Text({0xCD, 0x01, 0x0B, 0x00}, "ZQ27Q")},
      {{0xCD, 0x01, 0x80}, Text({0xCD, 0x01, 0x80, 0x00}, "ZQ27Q-EXT")},
      {{0xCD, 0x01, 0x20}, {0xCD, 0x01, 0x20, 0x00, 0x01, 0x02, 0x03, 0x04}},
      {{0xCD, 0x01, 0xE2}, Text({0xCD, 0x01, 0xE2, 0x00}, "SN123")},
      {{0xCD, 0x01, 0x06}, {0xCD, 0x01, 0x06, 0x00, 0x01, 0x02, 0x03, 0x04}},
      {{0xCD, 0x01, 0x22}, {0xCD, 0x01, 0x22, 0x00, 0x0A, 0x0B, 0x0C, 0x0D}},
      {{0xCD, 0x99, 0xCA}, Text({}, "L1")},
      {{0xCD, 0x99, 0xC9}, Text({}, "LDM")},
      {{0xCD, 0x99, 0xCC}, Text({}, "LS9")},
      {{0xCD, 0x99, 0xCE}, {0x07}},
      {{0xCD, 0x99, 0xD3}, {0x09, 0x00, 0x05, 0x00}},
      {{0xCD, 0x01, 0x55}, {}},  // unknown: the null message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.payload));
    EXPECT_EQ(Answer(c.payload), Reply(c.data));
  }
  EXPECT_EQ(Answer({0xCD, 0x01, 0x06}),
            (Bytes{0x6F, 0x6E, 0x88, 0xCD, 0x01, 0x06, 0x00, 0x01, 0x02, 0x03, 0x04, 0x78}));
  EXPECT_EQ(Answer({0xCD, 0x01, 0x55}), (Bytes{0x6F, 0x6E, 0x80, 0xBE}));
}

TEST_F(DdcTest, SetsChangeWhatLaterQueriesAnswer) {
  Build();
  EXPECT_EQ(Answer({0xCD, 0x03, 0x22, 0x04, 0x03, 0x02, 0x01}), Reply({}));
  EXPECT_EQ(scaler_->monitor().monitorPackageVersion, 0x04030201u);
  EXPECT_EQ(Answer({0xCD, 0x01, 0x22}), Reply({0xCD, 0x01, 0x22, 0x00, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(Answer({0xCD, 0x03, 0x30, 0x01, 0x02, 0x34, 0x12}), Reply({}));
  EXPECT_EQ(scaler_->scheduleConfig(), (Bytes{0x01, 0x02, 0x34, 0x12}));
  ASSERT_EQ(Request(Packet({0xCD, 0x99, 0xD4, 9, 0, 0, 0, 5, 0, 0, 0})), kOk);
  EXPECT_EQ(scaler_->monitor().osd, (std::array<uint32_t, 2>{5, 9}));
  EXPECT_EQ(Answer({0xCD, 0x99, 0xD3}), Reply({0x09, 0x00, 0x05, 0x00}));
}

TEST_F(DdcTest, PartNumberAnswerHoldsFourteenBytesAfterTheAddress) {
  MStarScalerConfig config;
  config.monitor.partNumber = std::string("PN12\0\0ABCDEFGH", 14);
  Build(config);
  ASSERT_EQ(Request({0x6E, 0x51, 0x84, 0xC0, 0x99, 0xEE, 0x0F, 0x03}), kOk);
  TransferResult r = Fetch();
  ASSERT_EQ(r.error, kOk);
  ASSERT_EQ(r.data.size(), 64u);
  EXPECT_EQ(r.data[0], 0x6F);
  EXPECT_EQ(r.data[1], 0x6E);
  EXPECT_EQ(std::string(r.data.begin() + 2, r.data.begin() + 16), config.monitor.partNumber);
  config.monitor.partNumber = "SHORT";
  Build(config);
  ASSERT_EQ(Request({0x6E, 0x51, 0x84, 0xC0, 0x99, 0xEE, 0x0F, 0x03}), kOk);
  const Bytes reply = Fetch().data;
  EXPECT_EQ(std::string(reply.begin() + 2, reply.begin() + 16), std::string("SHORT\0\0\0\0\0\0\0\0\0", 14));
}

TEST_F(DdcTest, ReplyIsFetchedOnlyAfterItsLatency) {
  MStarScalerConfig config;
  config.monitor.replyLatencyMs = 700;
  Build(config);
  ASSERT_EQ(Request(Packet({0xCD, 0x01, 0x06})), kOk);
  Advance(699);
  EXPECT_EQ(Fetch().error, kStalled);
  Advance(1);
  EXPECT_EQ(Fetch().error, kOk);
}

TEST_F(DdcTest, InjectedBadRepliesComeInTurnThenTheGoodOne) {
  using K = MStarScaler::DdcFaultKind;
  MStarScalerConfig config;
  config.monitor.modelName = "ABCD";
  Build(config);
  const Bytes good = Reply(Text({0xCD, 0x01, 0x0B, 0x00}, "ABCD"));
  Bytes badChecksum = good;
  badChecksum.back() ^= 0x01;
  Bytes wrongAddress = good;
  wrongAddress[1] = 0x6C;
  const Bytes raw = {0x6E, 0x83, 0x01, 0x02, 0x03, 0x00};
  scaler_->InjectDdc(K::BadChecksum, 2);
  scaler_->InjectDdc(K::WrongAddress);
  scaler_->InjectDdc(K::Length61);
  scaler_->InjectDdc(K::Raw, 1, raw);
  ASSERT_EQ(Request(Packet({0xCD, 0x01, 0x0B})), kOk);
  auto head = [&](size_t n) {
    Bytes d = Fetch().data;
    return Bytes(d.begin(), d.begin() + n);
  };
  EXPECT_EQ(head(good.size()), badChecksum);
  EXPECT_EQ(head(good.size()), badChecksum);
  EXPECT_EQ(head(good.size()), wrongAddress);
  EXPECT_EQ(head(3), (Bytes{0x6F, 0x6E, 0xBD}));
  EXPECT_EQ(head(raw.size() + 1), Bytes{0x6F} + raw);
  EXPECT_EQ(head(good.size()), good);
  scaler_->InjectDdc(K::BadChecksum, MStarScaler::kForever);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(head(good.size()), badChecksum);
}

TEST_F(DdcTest, LeavingIspModeReportsTheVersionOfTheTrailerInFlash) {
  struct Case {
    const char* name;
    bool magic;
    bool sameKey;
    uint32_t reported;
  } cases[] = {
      {"trailer", true, true, 0x02030405},
      {"no header", false, true, 0x01000000},
      {"another key", true, false, 0x01000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MStarScalerConfig config;
    config.monitor.packageVersion = 0x01000000;
    config.monitor.trailerAddress = 0x8000 + 0x3000 - 256;
    Build(config);
    sim::MStarImageRecipe recipe;
    recipe.size = 0x3000;
    recipe.version = 0x02030405;
    recipe.magic = c.magic;
    if (!c.sameKey) recipe.key = {1, 2, 3, 4, 5};
    scaler_->flash().Load(0x8000, sim::BuildMStarImage(recipe));
    EXPECT_EQ(Answer({0xCD, 0x01, 0x06}), Reply({0xCD, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00})) << "before";
    OpenIsp();
    ASSERT_TRUE(Send(kIsp, {0x24}));
    const uint32_t v = c.reported;
    EXPECT_EQ(Answer({0xCD, 0x01, 0x06}),
              Reply({0xCD, 0x01, 0x06, 0x00, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}));
  }
}

TEST_F(DdcTest, ScalerWithoutDdcLeavesTheAddressFree) {
  MStarScalerConfig config;
  config.ddcci = false;
  Build(config);
  EXPECT_EQ(Request(Packet({0xCD, 0x01, 0x06})), kStalled);
  EXPECT_EQ(vendor_->i2c().Find(0x6E), nullptr);
}

}  // namespace

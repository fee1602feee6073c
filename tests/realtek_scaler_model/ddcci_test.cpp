// DDC/CI at 0x6E: MCCS requests and replies with their checksums, the sub-VCP items, the vendor
// commands, the null message and the customer packets through the hub's DDC/CI relay (0x7C/0x7F).
#include <string>

#include "scaler_fixture.h"

namespace scalertest {
namespace {

// The XOR starts at 0x50, the host address that DDC/CI counts into a reply's checksum although it
// is not among the bytes read. The leading 0x6E is counted too, and n must stop short of the
// checksum itself: 6E 88 02 00 10 00 00 64 00 32 gives 0xF2 with n = 10. The caller must pass at
// least n bytes, as the loop checks no bounds.
uint8_t ReplySum(const Bytes& reply, size_t n) {
  uint8_t sum = 0x50;
  for (size_t i = 0; i < n; ++i) sum ^= reply[i];
  return sum;
}

using DdcTest = ScalerTest;

TEST_F(DdcTest, GetVcpKnownAnswerAndItsReply) {
  // A fixed vector for the request framing: 0x82 is 0x80 plus two payload bytes, and 6E ^ 51 ^ 82
  // ^ 01 ^ 10 = AC.
  EXPECT_EQ(Packet({0x01, 0x10}), (Bytes{0x6E, 0x51, 0x82, 0x01, 0x10, 0xAC}));
  ASSERT_EQ(DdcSend({0x01, 0x10}), 0u);
  Answer a = DdcFetch(0x51, 11);
  ASSERT_EQ(a.error, 0u);
  // After the result byte and the code come the type, then the maximum 0x0064 and the present
  // value 0x0032, high bytes first. The checksum would be the eleventh byte, so it is checked
  // apart.
  const Bytes reply = {0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32};
  EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + 10), reply);
  EXPECT_EQ(a.data[10], ReplySum(a.data, 10));
  EXPECT_EQ(DdcFetch(0x51, 11).data, a.data) << "the reply stays until the next request";
  auto bus = hub_->i2c().Transfers();
  ASSERT_GE(bus.size(), 1u);
  // The bus log keeps the address apart from the data, so the logged bytes begin at 0x51 while the
  // checksum still covers 0x6E.
  EXPECT_EQ(bus[0].address, 0x6E);
  EXPECT_EQ(bus[0].data, (Bytes{0x51, 0x82, 0x01, 0x10, 0xAC}));
  ASSERT_TRUE(scaler_->ddcRequests().back().valid);
}

TEST_F(DdcTest, SetVcpAndUnknownCodesAndBadPackets) {
  ASSERT_EQ(DdcSend({0x03, 0x10, 0x00, 0x4B}), 0u);
  ASSERT_EQ(DdcSend({0x01, 0x10}), 0u);
  EXPECT_EQ(DdcFetch(0x51, 11).data[9], 0x4B);
  ASSERT_EQ(DdcSend({0x01, 0x77}), 0u);
  Answer unknown = DdcFetch(0x51, 11);
  EXPECT_EQ(unknown.data[3], 0x01) << "unsupported";
  EXPECT_EQ(unknown.data[10], ReplySum(unknown.data, 10));
  // A wrong checksum or length is ignored: the last reply is gone, the null message answers.
  ASSERT_EQ(W(kDdc, 0x51, {0x82, 0x01, 0x10, 0xAD}), 0u);
  EXPECT_FALSE(scaler_->ddcRequests().back().valid);
  // The result byte 0x01 shows that this is still the reply for code 0x77; a null message would
  // have 0x80 in second place.
  EXPECT_EQ(DdcFetch(0x51, 4).data, (Bytes{0x6E, 0x88, 0x02, 0x01})) << "a bad request leaves the reply";
  // 0x83 announces three payload bytes, but only two stand before the last byte.
  ASSERT_EQ(W(kDdc, 0x51, {0x83, 0x01, 0x10, 0xAC}), 0u);
  EXPECT_FALSE(scaler_->ddcRequests().back().valid);
}

TEST_F(DdcTest, TheNullMessageAndOneByteWrites) {
  // The null message is a reply of length 0, so its checksum is 0x50 ^ 0x6E ^ 0x80 = 0xBE. The
  // fourth byte read lies behind the message and comes back as 0.
  EXPECT_EQ(DdcFetch(0x51, 4).data, (Bytes{0x6E, 0x80, 0xBE, 0x00})) << "nothing asked yet";
  ASSERT_EQ(DdcSend({0x01, 0x12}), 0u);
  const Bytes reply = DdcFetch(0x51, 11).data;
  ASSERT_EQ(W(kDdc, 0x51, {}), 0u);  // the register byte alone
  ASSERT_EQ(W(kDdc, 0x6E, {}), 0u);
  EXPECT_EQ(DdcFetch(0x6E, 11).data, reply) << "one-byte writes are ignored";
  ASSERT_EQ(DdcSend({0x03, 0x12, 0x00, 0x10}), 0u);
  // A valid Set VCP replaces the old reply by the null message, unlike the one-byte writes above,
  // which leave it in place.
  EXPECT_EQ(DdcFetch(0x51, 3).data, (Bytes{0x6E, 0x80, 0xBE})) << "a request without a reply";
}

// Sub-VCP items: a Set VCP chooses item and block, a Get VCP gives its four bytes.
TEST_F(DdcTest, SubVcpItems) {
  sim::RealtekScalerConfig config;
  config.modelName = "ABCDE";
  config.serialNumber = "SN12";
  config.combinationId = 0x0A0B0C0D;
  config.monitorPacketVersion = 0x01020304;
  config.versionOffset = 0x80;
  Build(config);
  scaler_->flash().Load(0x80, Bytes{10, 2, 0, 255});
  struct Row {
    uint8_t code, selector, index;
    Bytes value;
  };
  // Text is cut into blocks of four and filled up with zeros, and a block past the end reads as
  // zeros, not as an error: "SN12" fills block 0 exactly, so block 1 is empty. The number behind
  // 0x8E comes high byte first.
  const Row rows[] = {
      {0xF5, 0x8D, 0, {'A', 'B', 'C', 'D'}},     {0xF5, 0x8D, 1, {'E', 0, 0, 0}},
      {0xF5, 0x8C, 0, {'S', 'N', '1', '2'}},     {0xF5, 0x8C, 1, {0, 0, 0, 0}},
      {0xF5, 0x9D, 0, {'1', '0', '.', '2'}},     {0xF5, 0x9D, 1, {'.', '0', '.', '2'}},
      {0xF5, 0x9D, 2, {'5', '5', 0, 0}},         {0xF5, 0x9C, 0, {'1', '.', '2', '.'}},
      {0xF8, 0x8E, 0, {0x0A, 0x0B, 0x0C, 0x0D}}, {0xF8, 0x8E, 1, {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.selector) + "/" + std::to_string(row.index));
    // The set's value carries the selector in its high byte and the block index in its low byte.
    // It must come before the get, which names only the code.
    ASSERT_EQ(DdcSend({0x03, row.code, row.selector, row.index}), 0u);
    ASSERT_EQ(DdcSend({0x01, row.code}), 0u);
    Bytes a = DdcFetch(0x51, 11).data;
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 6), (Bytes{0x6E, 0x88, 0x02, 0x00, row.code, 0x00}));
    EXPECT_EQ(Bytes(a.begin() + 6, a.begin() + 10), row.value);
    EXPECT_EQ(a[10], ReplySum(a, 10));
  }
  EXPECT_EQ(scaler_->FwPacketVersionText(), "10.2.0.255");
}

TEST_F(DdcTest, ScheduleConfigAndMonitorPacketVersion) {
  // Sent out of key order; the map compared below sorts them, so only the stored values count.
  const Bytes pairs[] = {{0x0C, 0x12}, {0x0D, 0x34}, {0x0B, 0x01}, {0x0A, 0x01}};
  for (const Bytes& p : pairs) ASSERT_EQ(DdcSend({0x03, 0xF2, p[0], p[1]}), 0u);
  EXPECT_EQ(scaler_->scheduleConfig(), (std::map<uint8_t, uint8_t>{{0x0A, 1}, {0x0B, 1}, {0x0C, 0x12}, {0x0D, 0x34}}));
  ASSERT_EQ(DdcSend({0x53, 0x01, 0x05, 0x06, 0x07, 0x08}), 0u);
  EXPECT_EQ(scaler_->monitorPacketVersion(), 0x05060708u);
  ASSERT_EQ(DdcSend({0x03, 0xF5, 0x9C, 0}), 0u);
  ASSERT_EQ(DdcSend({0x01, 0xF5}), 0u);
  const Bytes a = DdcFetch(0x51, 11).data;
  EXPECT_EQ(Bytes(a.begin() + 6, a.begin() + 10), (Bytes{'5', '.', '6', '.'}));
}

// The vendor commands as the host writes them, whole, and their answers.
TEST_F(DdcTest, VendorCommands) {
  struct Row {
    Bytes packet;  // as written, checksum last
    uint8_t reg;
    size_t textAt;
    std::string text;
  };
  // The 0xCB answers have four payload bytes before the text, the 0xC0 answer two, hence textAt 6
  // and 4. The explicit length 14 keeps the zero byte after the 13 characters, which a plain
  // literal would drop.
  const Row rows[] = {
      {{0x6E, 0x51, 0x83, 0xCB, 0x01, 0x04, 0x72}, 0x6E, 6, "PNL27Q"},
      {{0x6E, 0x51, 0x83, 0xCB, 0x01, 0x02, 0x74}, 0x6E, 6, "1.2.3"},
      {{0x6E, 0x51, 0x83, 0xCB, 0x01, 0x03, 0x75}, 0x6E, 6, "20261229"},
      {{0x6E, 0x51, 0x84, 0xC0, 0x99, 0xEE, 0x0F, 0x03}, 0x51, 4, std::string("ZQM27Q-A00001\0", 14)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Packet(Bytes(row.packet.begin() + 3, row.packet.end() - 1)), row.packet) << "the table's checksum";
    // W supplies 0x6E and 0x51 itself, so the written data starts at the length byte.
    ASSERT_EQ(W(kDdc, 0x51, Bytes(row.packet.begin() + 2, row.packet.end())), 0u);
    Bytes a = DdcFetch(row.reg, 32).data;
    ASSERT_EQ(a.size(), 32u);
    // The low seven bits count the payload, which starts at a[2], so the checksum stands at a[2 +
    // n]. For "PNL27Q" n is 4 + 6 = 10 and the checksum is a[12].
    const size_t n = a[1] & 0x7F;
    EXPECT_EQ(a[0], 0x6E);
    EXPECT_EQ(n, row.textAt - 2 + row.text.size());
    EXPECT_EQ(std::string(a.begin() + row.textAt, a.begin() + row.textAt + row.text.size()), row.text);
    EXPECT_EQ(a[2 + n], ReplySum(a, 2 + n));
  }
}

// The customer packets through the hub's DDC/CI relay: 0x7C carries the packet with the display
// address first, 0x7F fetches the reply behind the 0x6F the hub puts first.
TEST_F(DdcTest, CustomerPacketsThroughTheHubsRelay) {
  for (bool customer : {false, true}) {
    SCOPED_TRACE(customer);
    sim::RealtekScalerConfig config;
    config.customer = customer;
    config.runningBank = 1;
    // With bank 1 running, the answers must describe bank 0. Its unusual addresses make them
    // recognisable: 0x050000 gives start bank 0x05, and the flag place 0x0E1234 comes back as 00
    // 0E 12 34.
    config.banks[0] = {0x050000, 0x0E1234, 0x0E2000, 0x0E3000};
    Build(config);
    ASSERT_EQ(Control(0x40, 0x7C, 0, 0, {0x6E, 0x51, 0x86, 0x01, 0xFE, 0xE1, 0xA1, 0x01, 0x00, 0x07}, 10).error, 0u);
    Answer bank = Control(0xC0, 0x7F, 1, 0, {}, 32);
    ASSERT_EQ(bank.error, 0u);
    ASSERT_EQ(Control(0x40, 0x7C, 0, 0, {0x6E, 0x51, 0x86, 0x01, 0xFE, 0xE1, 0xA1, 0x01, 0x01, 0x06}, 10).error, 0u);
    Answer flag = Control(0xC0, 0x7F, 1, 0, {}, 32);
    ASSERT_EQ(flag.error, 0u);
    EXPECT_EQ(bank.data[0], 0x6F);
    EXPECT_EQ(bank.data[1], 0x6E);
    if (!customer) {
      EXPECT_EQ(bank.data[2], 0x80) << "the null message";
      continue;
    }
    EXPECT_EQ(bank.data[2], 0x86);
    EXPECT_EQ(bank.data[8], 0x05) << "start bank";
    EXPECT_EQ(flag.data[2], 0x88);
    EXPECT_EQ(Bytes(flag.data.begin() + 7, flag.data.begin() + 11), (Bytes{0x00, 0x0E, 0x12, 0x34}));
    // The 0x6F in front is not part of the DDC/CI reply, so the sum starts one byte later and
    // covers 0x6E, the length and eight payload bytes.
    EXPECT_EQ(flag.data[11], ReplySum(Bytes(flag.data.begin() + 1, flag.data.end()), 10));
  }
}

}  // namespace
}  // namespace scalertest

namespace scalertest {
namespace {

// A monitor that does not answer, one whose reply is not ready yet, and raw vendor replies.
TEST_F(DdcTest, MonitorsThatDoNotAnswerAsAsked) {
  scaler_->NackDdc(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DdcSend({0x01, 0x10}), kStalled);
  ASSERT_EQ(DdcSend({0x01, 0x10}), 0u);
  EXPECT_EQ(DdcFetch(0x51, 2).data, (Bytes{0x6E, 0x88}));

  // Busy reads return 0xFF without an error and do not use up the reply, which the third read
  // still finds.
  scaler_->BusyDdcReads(2);
  EXPECT_EQ(DdcFetch(0x51, 2).data, (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(DdcFetch(0x51, 2).data, (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(DdcFetch(0x51, 2).data, (Bytes{0x6E, 0x88}));

  scaler_->NackDdc(sim::RealtekScaler::kForever);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(DdcFetch(0x51, 2).error, kStalled);
  scaler_->ClearFaults();
  EXPECT_EQ(DdcFetch(0x51, 2).error, 0u);

  // Raw replies of 0, 3 and 27 bytes: the model must add only the header and checksum. The longest
  // takes 2 + 27 + 1 = 30 bytes, which still fits the 32 read.
  for (const Bytes& raw : {Bytes{}, Bytes{0xCB, 0x01, 0x02}, Bytes(27, 'x')}) {
    SCOPED_TRACE(raw.size());
    sim::RealtekScalerConfig config;
    config.vendorReplies[0x02] = raw;
    Build(config);
    ASSERT_EQ(DdcSend({0xCB, 0x01, 0x02}), 0u);
    const Bytes a = DdcFetch(0x6E, 32).data;
    EXPECT_EQ(a[1], 0x80 | raw.size());
    EXPECT_EQ(Bytes(a.begin() + 2, a.begin() + 2 + raw.size()), raw);
    EXPECT_EQ(a[2 + raw.size()], ReplySum(a, 2 + raw.size()));
    ASSERT_EQ(DdcSend({0xCB, 0x01, 0x04}), 0u);
    EXPECT_EQ(DdcFetch(0x6E, 32).data[1], 0x80 | 10) << "the panel type as built";
  }
}

}  // namespace
}  // namespace scalertest

namespace scalertest {
namespace {

// The host's own null message (no payload) asks nothing; a restart forgets the chosen items.
TEST_F(DdcTest, AnEmptyRequestAndARestart) {
  ASSERT_EQ(DdcSend({0x03, 0xF5, 0x8D, 1}), 0u);
  // Puts a real reply in place first, so that the null message read below proves the empty request
  // replaced it.
  ASSERT_EQ(DdcSend({0x01, 0x10}), 0u);
  ASSERT_EQ(W(kDdc, 0x51, {0x80, 0xBF}), 0u);
  EXPECT_TRUE(scaler_->ddcRequests().back().valid);
  EXPECT_TRUE(scaler_->ddcRequests().back().payload.empty());
  EXPECT_EQ(DdcFetch(0x51, 3).data, (Bytes{0x6E, 0x80, 0xBE}));
  ASSERT_EQ(W(kIsp, 0xEE, {0x02}), 0u);
  ASSERT_EQ(DdcSend({0x01, 0xF5}), 0u);
  const Bytes a = DdcFetch(0x51, 11).data;
  EXPECT_EQ(Bytes(a.begin() + 6, a.begin() + 10), Bytes(4, 0)) << "no item chosen after the restart";
}

}  // namespace
}  // namespace scalertest

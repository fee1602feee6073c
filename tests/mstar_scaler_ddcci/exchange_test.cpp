// The information operations against a display that answers as each row scripts it: the packets
// on the wire, the replies accepted and refused, the fetches and their times, the values read.
#include <functional>
#include <sstream>

#include "ddcci_fixture.h"

namespace ddccitest {
namespace {

using namespace zqi;

// The bare payload the peer's Get takes. The exchange wraps it with the addresses, the length byte
// and the checksum, which gives kStatePacket.
constexpr std::array<uint8_t, 3> kState = {0xCD, 0x01, 0x07};
// A packet closes with the XOR of the bytes before it: 6E ^ 51 ^ 83 is BC, then CD, 01 and 07
// bring it to 77. The third byte is 0x80 | 3, the payload's length.
const Bytes kStatePacket = {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x07, 0x77};
// The package-version answer 1.2.3.4 as a monitor sends it.
const Bytes kVersionReply = {0x6F, 0x6E, 0x88, 0xCD, 0x01, 0x06, 0x00, 0x01, 0x02, 0x03, 0x04, 0x78};

// The vendor IN transfer that collects a reply. It asks for 64 bytes however short the frame is,
// and the scripted display fills the rest with zeros, so the expected data is padded the same way.
Wire Fetch(Bytes frame) {
  frame.resize(64, 0x00);
  return {0xC0, 0x7F, 1, 0, 64, frame};
}

// The hub uses the leading 0x6E as the bus address, so the display records the packet from 0x51
// on.
Bytes WithoutAddress(const Bytes& packet) { return Bytes(packet.begin() + 1, packet.end()); }

Bytes BadChecksum(Bytes frame) {
  // One flipped bit in the last byte leaves the addresses and the length intact, so only the
  // checksum can be the reason for a refusal.
  frame.back() ^= 0x01;
  return frame;
}

// ---------------------------------------------------------------------------------------------
// One query per row: what goes out, what the display answers, what the operation makes of it.
// Every operation starts with sentinel out-values, so a row sees whether they were written.
struct QueryRow {
  const char* name;
  Call call;
  Bytes packet;  // the whole packet the hub is to send
  Bytes reply;   // the display's frame
  ResultCode result;
  // The out-values as the Call renders them. After a failure this is the sentinel text, for
  // example "untouched", or "000000EE" for a one-byte value.
  std::string out;
};

// GoogleTest prints a parameter through this operator; without it a failing row would show as raw
// bytes instead of its name.
std::ostream& operator<<(std::ostream& os, const QueryRow& row) { return os << row.name; }

const Bytes kModelQuery = {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x0B, 0x7B};
const Bytes kSerialQuery = {0x6E, 0x51, 0x83, 0xCD, 0x01, 0xE2, 0x92};
// The 0x99 queries are answered without the echoed header: the reply's data starts right after the
// length byte, so their rows use Frame and not MonitorFrame.
const Bytes kLadmVersionQuery = {0x6E, 0x51, 0x83, 0xCD, 0x99, 0xCA, 0x22};
const Bytes kLadmTypeQuery = {0x6E, 0x51, 0x83, 0xCD, 0x99, 0xCE, 0x26};
const Bytes kLadmOsdQuery = {0x6E, 0x51, 0x83, 0xCD, 0x99, 0xD3, 0x3B};

// The CombinationId and FwPacketVersion rows share one reply, 01 02 03 04, and differ in byte
// order: the id is read low byte first (04030201), the version high byte first (01020304). That
// reply echoes 0x06 even for the 0x20 query, so the row also shows that the echo is not compared.
// The serial rows mark a limit: 15 characters make L = 19 and are taken, 16 make L = 20 and are
// refused. LadmOsdId takes its first value from data byte 2 and its second from byte 0, and needs
// four bytes.
std::vector<QueryRow> QueryRows() {
  const Bytes model = {0xCD, 0x01, 0x0B};
  const Bytes serial = {0xCD, 0x01, 0xE2};
  // The most a 64-byte fetch can hold: 3 frame bytes, the 4-byte header, 56 characters and the
  // checksum.
  const std::string longest(56, 'M');
  return {
      {"ModelName", ModelName, kModelQuery, MonitorFrame(model, Text("MODEL-27Q")), ZQ_NO_ERR, "MODEL-27Q"},
      {"ModelNameWithZeroBytes", ModelName, kModelQuery, MonitorFrame(model, {'A', 0, 'B'}), ZQ_NO_ERR,
       std::string("A\0B", 3)},
      {"ModelNameLongest", ModelName, kModelQuery, MonitorFrame(model, Text(longest)), ZQ_NO_ERR, longest},
      // L = 4 is the header alone: an empty name.
      {"ModelNameLength4", ModelName, kModelQuery, Frame({0xCD, 0x01, 0x0B, 0x00}), ZQ_NO_ERR, ""},
      // Below the header there is no name to read.
      {"ModelNameLength3", ModelName, kModelQuery, Frame({0xCD, 0x01, 0x0B}), SCALER_ERR_GET_INFO, "untouched"},
      {"ModelNameLength0", ModelName, kModelQuery, Frame({}), SCALER_ERR_GET_INFO, "untouched"},
      {"CombinationId",
       CombinationId,
       {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x20, 0x50},
       kVersionReply,
       ZQ_NO_ERR,
       "04030201"},
      {"SerialNumber", SerialNumber, kSerialQuery, MonitorFrame(serial, Text("SN0123456789ABC")), ZQ_NO_ERR,
       "SN0123456789ABC"},
      {"SerialNumberLength20", SerialNumber, kSerialQuery, MonitorFrame(serial, Text("SN0123456789ABCD")),
       SCALER_ERR_GET_INFO, "untouched"},
      {"SerialNumberLength3", SerialNumber, kSerialQuery, Frame({0xCD, 0x01, 0xE2}), SCALER_ERR_GET_INFO, "untouched"},
      {"FwPacketVersion",
       PacketVersion,
       {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x06, 0x76},
       kVersionReply,
       ZQ_NO_ERR,
       "01020304 1.2.3.4"},
      {"MntFwPacketVersion",
       MntPacketVersion,
       {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x22, 0x52},
       MonitorFrame({0xCD, 0x01, 0x22}, {0x0A, 0x00, 0xFF, 0x07}),
       ZQ_NO_ERR,
       "0A00FF07 10.0.255.7"},
      {"LadmFwVersion", LadmFwVersion, kLadmVersionQuery, Frame(Text("LD-1.07")), ZQ_NO_ERR, "LD-1.07"},
      {"LadmFwVersionEmpty", LadmFwVersion, kLadmVersionQuery, Frame({}), ZQ_NO_ERR, ""},
      {"LadmModelName",
       LadmModelName,
       {0x6E, 0x51, 0x83, 0xCD, 0x99, 0xC9, 0x21},
       Frame(Text("LDM-A")),
       ZQ_NO_ERR,
       "LDM-A"},
      {"LadmSerialNumber",
       LadmSerialNumber,
       {0x6E, 0x51, 0x83, 0xCD, 0x99, 0xCC, 0x24},
       Frame(Text("LS-77")),
       ZQ_NO_ERR,
       "LS-77"},
      {"LadmHardwareType", LadmHardwareType, kLadmTypeQuery, Frame({0x05, 0x09}), ZQ_NO_ERR, "00000005"},
      {"LadmHardwareTypeLength0", LadmHardwareType, kLadmTypeQuery, Frame({}), I2C_ERR_SEND_COMMAND, "000000EE"},
      {"LadmOsdId", LadmOsdId, kLadmOsdQuery, Frame({0x11, 0x22, 0x33, 0x44}), ZQ_NO_ERR, "00000033 00000011"},
      {"LadmOsdIdLength3", LadmOsdId, kLadmOsdQuery, Frame({0x11, 0x22, 0x33}), I2C_ERR_SEND_COMMAND,
       "000000EE 000000DD"},
  };
}

class QueryTable : public DdcciTest, public ::testing::WithParamInterface<QueryRow> {};

TEST_P(QueryTable, Exchange) {
  const QueryRow& row = GetParam();
  AddDock();
  display_->replies = {row.reply};
  // Clearing after AddDock keeps requests made while the dock was set up out of the exact
  // comparison below.
  ClearLog();
  const uint64_t start = Now();
  std::string out;
  ResultCode result = ZQ_NO_ERR;
  const std::string log = Console([&] { result = row.call(*ctrl_, device_, out); });

  EXPECT_EQ(result, row.result) << std::hex << result;
  EXPECT_EQ(out, row.out);
  // One send and one fetch, also for the failing rows: a reply that is well framed but has an
  // unsuitable length for its getter is not fetched again.
  EXPECT_EQ(Requests(), (std::vector<Wire>{Send(row.packet), Fetch(row.reply)}));
  EXPECT_EQ(display_->Writes(), std::vector<Bytes>{WithoutAddress(row.packet)});
  // The answer is fetched 500 ms after the query, and left 120 ms to settle.
  EXPECT_EQ(display_->ReadTimes(), std::vector<uint64_t>{start + 500});
  EXPECT_EQ(Now() - start, 620u);
  if (row.result != ZQ_NO_ERR) {
    // The log must carry the same code the getter returned, in hex with its 0x prefix.
    char failed[32];
    std::snprintf(failed, sizeof(failed), "failed!(%#x)", row.result);
    EXPECT_NE(log.find(failed), std::string::npos) << log;
  }
}

// The row's name becomes part of the test's name, so names must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Ddcci, QueryTable, ::testing::ValuesIn(QueryRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The exchange itself: which replies are taken, how often and when the reply is fetched again.
struct ReplyRow {
  const char* name;
  std::vector<Bytes> replies;  // in turn; the last one stays
  // Refused reads do not use up a scripted reply; the first entry of the list is still waiting
  // when the display starts to answer.
  int refusedReads = 0;
  bool refusedWrite = false;
  bool accepted;
  // One entry for each fetch, refused ones included. A row without a delivered send has none.
  std::vector<uint64_t> fetchMs;  // after the start
  uint64_t elapsedMs;
  const char* logged = nullptr;
};

std::ostream& operator<<(std::ostream& os, const ReplyRow& row) { return os << row.name; }

std::vector<ReplyRow> ReplyRows() {
  // The base for the damaged replies: correctly addressed and summed, L = 6.
  const Bytes good = MonitorFrame({0xCD, 0x01, 0x07}, {0xAA, 0x55});
  // Framed and summed as for the host, but from another address.
  const Bytes wrongAddress = Frame({0xCD, 0x01, 0x07, 0x00, 0xAA, 0x55}, 0x6C);
  Bytes tooLong = good;
  // With 61 data bytes the frame would take 65, one more than a fetch returns. The checksum is
  // left stale, yet the row ends after one fetch where a bad checksum is retried, so the length is
  // judged first.
  tooLong[2] = 0xBD;  // L = 61
  // 60 data bytes make a frame of exactly 64. The body does not begin with the query, so
  // acceptance here rests on the framing alone.
  Bytes longestFrame = Frame(Bytes(60, 0x42));
  // The times add up from three waits: 500 ms after the send, 120 ms after a fetch that delivered
  // data, and 1000 ms after a failed try. A bad reply at 500 is thus followed by a fetch at 500 +
  // 120 + 1000 = 1620. A refused fetch skips the 120, giving 1500. The last second is waited even
  // after the fourth try, hence 3860 + 1120 = 4980, while a good fourth reply ends at 3980. A
  // refused send returns with no wait at all.
  return {
      {"Accepted", {good}, 0, false, true, {500}, 620},
      {"LongestAccepted", {longestFrame}, 0, false, true, {500}, 620},
      {"BadChecksumFourFetchesOneSecondApart",
       {BadChecksum(good)},
       0,
       false,
       false,
       {500, 1620, 2740, 3860},
       4980,
       "zqi::CMStarScalerCtrl::__GetMTKScalerDDCCIData() ln:"},
      {"BadChecksumThenGood", {BadChecksum(good), good}, 0, false, true, {500, 1620}, 1740},
      {"WrongAddress", {wrongAddress}, 0, false, false, {500, 1620, 2740, 3860}, 4980, "fail!(0xe0002105)"},
      {"WrongAddressThenGood",
       {wrongAddress, wrongAddress, wrongAddress, good},
       0,
       false,
       true,
       {500, 1620, 2740, 3860},
       3980},
      // A length past the frame ends the exchange at once.
      {"Length61AtOnce", {tooLong}, 0, false, false, {500}, 620, "fail!(0xe0002105)"},
      {"Length61AfterBadChecksum",
       {BadChecksum(good), tooLong},
       0,
       false,
       false,
       {500, 1620},
       1740,
       "fail!(0xe0002105)"},
      {"FetchRefused", {good}, 4, false, false, {500, 1500, 2500, 3500}, 4500, "fail!(0xe0002105)"},
      {"FetchRefusedOnce", {good}, 1, false, true, {500, 1500}, 1620},
      {"SendRefused", {good}, 0, true, false, {}, 0, "fail!(0xe0002103)"},
  };
}

class ReplyTable : public DdcciTest, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(ReplyTable, Fetches) {
  const ReplyRow& row = GetParam();
  AddDock();
  // Get goes straight to the inner exchange and does not bind a device itself. Binding before
  // ClearLog also keeps its requests out of the count.
  ASSERT_EQ(CMStarScalerCtrlPeer::Bind(*ctrl_, device_), ZQ_NO_ERR);
  display_->replies.assign(row.replies.begin(), row.replies.end());
  display_->nackReads = row.refusedReads;
  display_->nackWrites = row.refusedWrite;
  ClearLog();
  const uint64_t start = Now();
  std::array<uint8_t, 64> reply{};
  bool accepted = false;
  const std::string log = Console([&] { accepted = CMStarScalerCtrlPeer::Get(*ctrl_, kState, reply); });

  EXPECT_EQ(accepted, row.accepted);
  std::vector<uint64_t> fetches;
  for (uint64_t ms : display_->ReadTimes()) fetches.push_back(ms - start);
  EXPECT_EQ(fetches, row.fetchMs);
  EXPECT_EQ(Now() - start, row.elapsedMs);
  // The send is logged even when the display refuses it, so SendRefused still counts one request.
  EXPECT_EQ(Requests().size(), 1 + row.fetchMs.size());
  if (row.accepted) {
    // In the accepted rows the reply that was taken is the last one scripted. The caller gets the
    // whole 64 bytes, from the 0x6F source byte through the zero padding.
    Bytes expected = row.replies.back();
    expected.resize(64, 0x00);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), expected);
  }
  if (row.logged) {
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Ddcci, ReplyTable, ::testing::ValuesIn(ReplyRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The getters name the exchange's failure I2C_ERR_SEND_COMMAND, whatever the exchange logged.
TEST_F(DdcciTest, AGetterGivesSendCommandForEveryFailedExchange) {
  struct Case {
    const char* name;
    Bytes reply;
    int refusedReads;
    bool refusedWrite;
  };
  const Bytes good = kVersionReply;
  Bytes tooLong = good;
  tooLong[2] = 0xBD;
  // Eight refused reads cover both getters called below, four fetches each; with fewer,
  // GetModelName would reach the good reply.
  const Case cases[] = {{"refused send", good, 0, true},
                        {"refused fetches", good, 8, false},
                        {"bad checksum", BadChecksum(good), 0, false},
                        {"length 61", tooLong, 0, false}};
  AddDock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display_->replies = {c.reply};
    display_->nackReads = c.refusedReads;
    display_->nackWrites = c.refusedWrite;
    uint32_t version = 0xDEADBEEF;
    std::string text = "untouched";
    std::string id = "untouched";
    const std::string log = Console([&] {
      EXPECT_EQ(ctrl_->GetFwPacketVersion(device_, version, text), I2C_ERR_SEND_COMMAND);
      EXPECT_EQ(ctrl_->GetModelName(device_, id), I2C_ERR_SEND_COMMAND);
    });
    EXPECT_EQ(version, 0xDEADBEEFu);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(id, "untouched");
    EXPECT_NE(log.find("zqi::CMStarScalerCtrl::GetFwPacketVersion() ln:"), std::string::npos) << log;
    // The getter writes "failed!(" and the exchange "fail!(", so this text cannot be matched by
    // the exchange's own line.
    EXPECT_NE(log.find("failed!(0xe0002103)"), std::string::npos) << log;
  }
}

// ---------------------------------------------------------------------------------------------
TEST_F(DdcciTest, StateQueryTellsTheTwoMarksApart) {
  struct Case {
    Bytes mark;
    bool refusedWrite;
    uint32_t state;
  };
  // State 0 stands both for a pair that is neither mark and for a failed exchange. The last case
  // scripts a valid mark but refuses the send, so the mark must not be reported.
  const Case cases[] = {{{0xAA, 0x55}, false, 1u},
                        {{0x55, 0xAA}, false, 2u},
                        {{0xAA, 0xAA}, false, 0u},
                        {{0x55, 0x55}, false, 0u},
                        {{0xAA, 0x55}, true, 0u}};
  AddDock();
  ASSERT_EQ(CMStarScalerCtrlPeer::Bind(*ctrl_, device_), ZQ_NO_ERR);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.mark) + (c.refusedWrite ? " refused" : ""));
    display_->replies = {MonitorFrame({0xCD, 0x01, 0x07}, c.mark)};
    display_->nackWrites = c.refusedWrite;
    ClearLog();
    EXPECT_EQ(CMStarScalerCtrlPeer::State(*ctrl_), c.state);
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().front(), Send(kStatePacket));
  }
}

// The model whose monitor answers its name to a query of its own, named by the hub's project.
TEST_F(DdcciTest, ModelNameQueryFollowsTheProjectsFirstPartExactly) {
  struct Case {
    const char* project;
    Bytes packet;
  };
  // The project's text up to the first underscore, or all of it when there is none, must equal the
  // model's name, case included. A longer name, a prefix or another first part gets the ordinary
  // query.
  const Case cases[] = {
      {"CorvaneRV279KLM_RV27KLTE_A", {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x80, 0xF0}},
      {"CorvaneRV279KLM", {0x6E, 0x51, 0x83, 0xCD, 0x01, 0x80, 0xF0}},
      {"CorvaneRV279KLMX_B", kModelQuery},
      {"corvaneRV279KLM_B", kModelQuery},
      {"XCorvaneRV279KLM_B", kModelQuery},
      {"ZQ_CorvaneRV279KLM", kModelQuery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    devicetest::FreshMachine();
    testsupport::PlaceModulesIn(dir_.path());
    // A new display starts with an empty record, so the check on Writes sees this case's packet
    // alone.
    display_ = std::make_shared<ScriptedDisplay>();
    AddDock(c.project);
    // The reply echoes 0x80 in every case, also when 0x0B was asked, and the name is still read.
    display_->replies = {MonitorFrame({0xCD, 0x01, 0x80}, Text("RV279"))};
    std::string name;
    EXPECT_EQ(ctrl_->GetModelName(device_, name), ZQ_NO_ERR);
    EXPECT_EQ(name, "RV279");
    EXPECT_EQ(display_->Writes(), std::vector<Bytes>{WithoutAddress(c.packet)});
    // The driver is a single shared instance, and the next case replaces the simulated machine
    // beneath it.
    ZqHubDriver::GetInstance().TearDown();
  }
}

// ---------------------------------------------------------------------------------------------
// The settings: a query with data and no reply, 500 ms either side of the send.
struct SetRow {
  const char* name;
  std::function<ResultCode(CMStarScalerCtrl&, DevicePtr)> call;
  Bytes packet;
  // Kept per row because the operations differ: SetScheduleUpdateConfig reports
  // ISP_ERR_SEND_COMMAND, the other two I2C_ERR_SEND_COMMAND.
  ResultCode failure;  // when the display refuses the packet
};

std::ostream& operator<<(std::ostream& os, const SetRow& row) { return os << row.name; }

std::vector<SetRow> SetRows() {
  // The version goes out high byte first. The schedule row sends 0x56 and then the low 16 bits of
  // 0x7A1234, low byte first, as 34 12; the 7A does not go out. SetLadmOsdId sends its second
  // value before its first, each widened to four bytes with the low byte in front.
  return {
      {"SetMntFwPacketVersion",
       [](Ctrl& c, DevicePtr d) { return c.SetMntFwPacketVersion(d, 0x01020304); },
       {0x6E, 0x51, 0x87, 0xCD, 0x03, 0x22, 0x01, 0x02, 0x03, 0x04, 0x50},
       I2C_ERR_SEND_COMMAND},
      {"SetScheduleUpdateConfig",
       [](Ctrl& c, DevicePtr d) { return c.SetScheduleUpdateConfig(d, 0x7A1234, 0x56); },
       {0x6E, 0x51, 0x87, 0xCD, 0x03, 0x30, 0x01, 0x56, 0x34, 0x12, 0x37},
       ISP_ERR_SEND_COMMAND},
      {"SetLadmOsdId",
       [](Ctrl& c, DevicePtr d) { return c.SetLadmOsdId(d, 5, 9); },
       {0x6E, 0x51, 0x8B, 0xCD, 0x99, 0xD4, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x38},
       I2C_ERR_SEND_COMMAND},
  };
}

class SetTable : public DdcciTest, public ::testing::WithParamInterface<SetRow> {};

TEST_P(SetTable, SendsOnceAndFetchesNothing) {
  const SetRow& row = GetParam();
  AddDock();
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "taken");
    // Both passes share one display, so its record must be emptied for the single-event check to
    // hold.
    display_->events.clear();
    display_->nackWrites = refused;
    ClearLog();
    const uint64_t start = Now();
    ResultCode result = ZQ_NO_ERR;
    const std::string log = Console([&] { result = row.call(*ctrl_, device_); });
    EXPECT_EQ(result, refused ? row.failure : ZQ_NO_ERR) << std::hex << result;
    EXPECT_EQ(Requests(), std::vector<Wire>{Send(row.packet)});
    ASSERT_EQ(display_->events.size(), 1u);
    EXPECT_EQ(display_->events[0].ms - start, 500u);
    // The wait after the send is kept even when the display refused the packet.
    EXPECT_EQ(Now() - start, 1000u);
    if (refused) {
      char failed[64];
      // The row's name doubles as the method name looked for in the log, so it must match the
      // controller's method exactly.
      std::snprintf(failed, sizeof(failed), "%s() ln:", row.name);
      EXPECT_NE(log.find(failed), std::string::npos) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ddcci, SetTable, ::testing::ValuesIn(SetRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The part number: a fixed packet, its reply taken without a frame check, 14 bytes from byte 2.
TEST_F(DdcciTest, PartNumberKeepsFourteenBytesZerosIncluded) {
  AddDock();
  // The text starts at byte 2, where a framed reply has its length. Sixteen characters follow, so
  // the final X and Y show that reading stops after fourteen.
  Bytes reply = {0x6F, 0x6E, 'P', 'N', '-', 0x00, '7', 0x00, 0x00, 'Q', 'Z', '9', 0x00, 'K', 'L', 'M', 'X', 'Y'};
  display_->replies = {reply};
  ClearLog();
  const uint64_t start = Now();
  std::string part = "untouched";
  ASSERT_EQ(ctrl_->GetPartNumber(device_, part), ZQ_NO_ERR);
  // The explicit length keeps the embedded zeros. The literal is split because "\0" followed
  // directly by 7 would be read as one octal escape.
  EXPECT_EQ(part, std::string("PN-\0"
                              "7\0\0QZ9\0KLM",
                              14));
  EXPECT_EQ(Requests(), (std::vector<Wire>{Send({0x6E, 0x51, 0x84, 0xC0, 0x99, 0xEE, 0x0F, 0x03}), Fetch(reply)}));
  ASSERT_EQ(display_->events.size(), 2u);
  // Three equal waits of 120 ms: before the send, between send and fetch, and after the fetch.
  EXPECT_EQ(display_->events[0].ms - start, 120u);
  EXPECT_EQ(display_->events[1].ms - start, 240u);
  EXPECT_EQ(Now() - start, 360u);
}

TEST_F(DdcciTest, PartNumberFailsOnARefusedSendOrFetch) {
  AddDock();
  for (bool refuseSend : {true, false}) {
    SCOPED_TRACE(refuseSend ? "send" : "fetch");
    display_->replies = {kVersionReply};
    display_->nackWrites = refuseSend;
    // One refused read is enough: a second fetch would succeed, so the failure and the single read
    // time show there is no retry here.
    display_->nackReads = refuseSend ? 0 : 1;
    display_->events.clear();
    std::string part = "untouched";
    const std::string log = Console([&] { EXPECT_EQ(ctrl_->GetPartNumber(device_, part), I2C_ERR_SEND_COMMAND); });
    EXPECT_EQ(part, "untouched");
    EXPECT_EQ(display_->ReadTimes().size(), refuseSend ? 0u : 1u);
    EXPECT_NE(log.find("zqi::CMStarScalerCtrl::GetPartNumber() ln:"), std::string::npos) << log;
  }
}

// The slots the controller leaves to the base.
TEST_F(DdcciTest, CombinationIdAndScheduleHeaderAreNotOffered) {
  AddDock();
  ClearLog();
  OciCtrl& oci = *ctrl_;
  std::array<uint8_t, OciCtrl::kScheduleHeaderSize> header{};
  // Only setting the id is refused; reading it works, as the CombinationId row shows. No request
  // may reach the hub for either call.
  EXPECT_EQ(oci.SetCombinationID(device_, 7), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(oci.GetScheduleUpdateHeaderInfo(device_, nullptr, header), ZQ_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace ddccitest

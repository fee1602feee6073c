// The monitor face against the scaler model and a scripted monitor: the DDC/CI bytes on the
// hub's relay, the answers, the retries and the waits between them.
#include <functional>

#include "faces_fixture.h"

namespace rtkfacetest {
namespace {

using zqi::ResultCode;

// A Get VCP of `code`, as the relay carries it: request, then the 11-byte reply.
std::vector<std::string> GetVcpWire(uint8_t code) {
  const uint8_t check = 0x6E ^ 0x51 ^ 0x82 ^ 0x01 ^ code;
  return {"W 6E 51: " + Hex({0x82, 0x01, code, check}), "R 6E 51: 11"};
}

struct WireCase {
  const char* name;
  std::function<ResultCode(ScalerFaces&, std::string& got)> action;
  std::vector<std::string> wire;
  std::string answer;  // what the action read, as text
  int pauses;          // RetryDelay waits
  std::function<void(sim::RealtekScaler&)> check = {};
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class Wire : public ScalerFaces, public ::testing::WithParamInterface<WireCase> {
 public:
  zqi::RealtekScalerCtrl& ctrl() { return *ctrl_; }
  zqi::RealtekScalerCtrlPeer& peer() { return *peer_; }
  std::shared_ptr<zqi::IspDeviceInfo> device() { return device_; }
};

TEST_P(Wire, BytesOnTheRelayAndTheAnswer) {
  const WireCase& c = GetParam();
  Start();
  const uint64_t before = NowMs();
  std::string got;
  EXPECT_EQ(c.action(*this, got), zqi::ZQ_NO_ERR);
  EXPECT_EQ(RelayLog(), c.wire);
  EXPECT_EQ(got, c.answer);
  EXPECT_EQ(NowMs() - before, 5u * c.pauses);
  if (c.check) c.check(*scaler_);
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const WireCase kWireCases[] = {
    {"GetVcp10",
     [](ScalerFaces& f, std::string& got) {
       std::array<uint8_t, 4> v{};
       auto& w = static_cast<Wire&>(f);
       EXPECT_EQ(w.peer().Bind(w.device()), zqi::ZQ_NO_ERR);
       const ResultCode rc = w.peer().GetVcp(0x10, v);
       got = Hex({v.begin(), v.end()});
       return rc;
     },
     {"W 6E 51: 82 01 10 AC", "R 6E 51: 11"},
     "00 64 00 32",
     1},
    {"SetMntFwPacketVersion",
     [](ScalerFaces& f, std::string&) {
       auto& w = static_cast<Wire&>(f);
       return w.ctrl().SetMntFwPacketVersion(w.device(), 0x01020304);
     },
     {"W 6E 51: 86 53 01 01 02 03 04 EF"},
     "",
     1,
     [](sim::RealtekScaler& s) { EXPECT_EQ(s.monitorPacketVersion(), 0x01020304u); }},
    {"SetScheduleUpdateConfig",
     [](ScalerFaces& f, std::string&) {
       auto& w = static_cast<Wire&>(f);
       return w.ctrl().SetScheduleUpdateConfig(w.device(), 0x1234, 5);
     },
     {"W 6E 51: 84 03 F2 0C 12 54", "W 6E 51: 84 03 F2 0D 34 73", "W 6E 51: 84 03 F2 0B 05 44",
      "W 6E 51: 84 03 F2 0A 01 41"},
     "",
     4,
     [](sim::RealtekScaler& s) {
       EXPECT_EQ(s.scheduleConfig(), (std::map<uint8_t, uint8_t>{{0x0A, 1}, {0x0B, 5}, {0x0C, 0x12}, {0x0D, 0x34}}));
     }},
    {"GetCombinationID",
     [](ScalerFaces& f, std::string& got) {
       auto& w = static_cast<Wire&>(f);
       uint32_t id = 0;
       const ResultCode rc = w.ctrl().GetCombinationID(w.device(), id);
       got = std::to_string(id);
       return rc;
     },
     Join({{"W 6E 51: 84 03 F8 8E 00 CE"}, GetVcpWire(0xF8)}), std::to_string(0x00010002), 2},
    {"GetModelName",
     [](ScalerFaces& f, std::string& got) {
       auto& w = static_cast<Wire&>(f);
       return w.ctrl().GetModelName(w.device(), got);
     },
     Join({{"W 6E 51: 84 03 F5 8D 00 C0"}, GetVcpWire(0xF5), {"W 6E 51: 84 03 F5 8D 01 C1"}, GetVcpWire(0xF5)}),
     "ZQM27Q", 4},
    {"GetPackageVersion",
     [](ScalerFaces& f, std::string& got) {
       auto& w = static_cast<Wire&>(f);
       return w.ctrl().GetPackageVersion(w.device(), got);
     },
     {"W 6E 51: 83 CB 01 02 74", "R 6F 6E: 32"},
     "1.2.3",
     1},
    {"GetPanelType",
     [](ScalerFaces& f, std::string& got) {
       auto& w = static_cast<Wire&>(f);
       return w.ctrl().GetPanelType(w.device(), got);
     },
     {"W 6E 51: 83 CB 01 04 72", "R 6F 6E: 32"},
     "PNL27Q",
     1},
    {"GetPackageDate",
     [](ScalerFaces& f, std::string& got) {
       auto& w = static_cast<Wire&>(f);
       return w.ctrl().GetPackageDate(w.device(), got);
     },
     {"W 6E 51: 83 CB 01 03 75", "R 6F 6E: 32"},
     "20261229",
     1},
    {"GetPartNumber",
     [](ScalerFaces& f, std::string& got) {
       auto& w = static_cast<Wire&>(f);
       return w.ctrl().GetPartNumber(w.device(), got);
     },
     {"W 6E 51: 84 C0 99 EE 0F 03", "R 6E 51: 30"},
     "ZQM27Q-A00001",
     1},
};

INSTANTIATE_TEST_SUITE_P(Mccs, Wire, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text items four characters a block, up to the first block with a zero.
struct TextCase {
  const char* name;
  std::string text;
  int blocks;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextBlocks : public ScalerFaces, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextBlocks, OneSubVcpQueryPerBlockUntilAZero) {
  const TextCase& c = GetParam();
  sim::RealtekScalerConfig config;
  config.modelName = c.text;
  config.serialNumber = c.text + "S";
  Start("", config);
  std::string name, serial;
  ASSERT_EQ(ctrl_->GetModelName(device_, name), zqi::ZQ_NO_ERR);
  EXPECT_EQ(name, c.text);
  std::vector<Bytes> chosen;
  for (const auto& r : scaler_->ddcRequests())
    if (r.payload.size() == 4 && r.payload[0] == 0x03) chosen.push_back(r.payload);
  ASSERT_EQ(chosen.size(), static_cast<size_t>(c.blocks));
  for (int i = 0; i < c.blocks; ++i) EXPECT_EQ(chosen[i], (Bytes{0x03, 0xF5, 0x8D, static_cast<uint8_t>(i)}));
  ASSERT_EQ(ctrl_->GetSerialNumber(device_, serial), zqi::ZQ_NO_ERR);
  EXPECT_EQ(serial, c.text + "S");
}

INSTANTIATE_TEST_SUITE_P(Mccs, TextBlocks,
                         ::testing::Values(TextCase{"Five", "ABCDE", 2}, TextCase{"Four", "ABCD", 2},
                                           TextCase{"Three", "ABC", 1}, TextCase{"Empty", "", 1},
                                           TextCase{"Eleven", "ZQ27Q000001", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScalerFaces, PacketVersionsFromTheRunningBankAndTheMonitor) {
  sim::RealtekScalerConfig config;
  config.versionOffset = 0x100;
  config.monitorPacketVersion = 0x0A020000;
  Start("", config);
  scaler_->flash().Load(config.banks[0].code + 0x100, Bytes{1, 2, 3, 4});
  uint32_t version = 0;
  std::string text;
  ASSERT_EQ(ctrl_->GetFwPacketVersion(device_, version, text), zqi::ZQ_NO_ERR);
  EXPECT_EQ(text, scaler_->FwPacketVersionText());
  EXPECT_EQ(text, "1.2.3.4");
  EXPECT_EQ(version, 0x01020304u);
  ASSERT_EQ(ctrl_->GetMntFwPacketVersion(device_, version, text), zqi::ZQ_NO_ERR);
  EXPECT_EQ(version, 0x0A020000u);
  EXPECT_EQ(text, "10.2.0.0");
}

// Texts the model never gives, from the scripted monitor.
struct VersionCase {
  const char* text;
  uint32_t version;
};

TEST_F(ScalerFaces, PacketVersionTextsParse) {
  const VersionCase cases[] = {
      {"10.2", 0x0A020000}, {"1.2.3", 0x01020300}, {"1.2.3.4.5", 0x01020304}, {"255.0.0.1", 0xFF000001}, {"", 0},
      {"7", 0x07000000}};
  Start();
  auto monitor = std::make_shared<ScriptedMonitor>();
  Replace6E(monitor);
  for (const auto& c : cases) {
    monitor->text = c.text;
    uint32_t version = 0xDEAD;
    std::string text;
    ASSERT_EQ(ctrl_->GetFwPacketVersion(device_, version, text), zqi::ZQ_NO_ERR) << c.text;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(version, c.version) << c.text;
    ASSERT_EQ(ctrl_->GetMntFwPacketVersion(device_, version, text), zqi::ZQ_NO_ERR) << c.text;
    EXPECT_EQ(version, c.version) << c.text;
  }
}

// A monitor that never answers: the scaler in debug mode refuses its DDC/CI address.
struct SilentCase {
  const char* name;
  std::function<ResultCode(zqi::RealtekScalerCtrl&, std::shared_ptr<zqi::IspDeviceInfo>, std::string&)> action;
  ResultCode rc;
  size_t writes;  // refused writes on the relay
  bool emptied;   // the output emptied (else kept)
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class Silent : public ScalerFaces, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(Silent, TimesOutAfterItsTriesAndKeepsTheOutput) {
  const SilentCase& c = GetParam();
  sim::RealtekScalerConfig config;
  config.debugMode = true;
  Start("", config);
  const uint64_t before = NowMs();
  std::string out = "kept";
  EXPECT_EQ(c.action(*ctrl_, device_, out), c.rc);
  EXPECT_EQ(out, c.emptied ? "" : "kept");
  const auto wire = RelayLog();
  EXPECT_EQ(wire.size(), c.writes);
  for (const auto& line : wire) EXPECT_EQ(line.substr(0, 10), "W 6E 51: 8") << line;
  for (const auto& line : wire) EXPECT_EQ(line.substr(line.size() - 4), " NAK") << line;
  // Vendor queries of 200 tries pause only after a write that went through.
  EXPECT_EQ(NowMs() - before, c.writes == 200 ? 0u : 5u * c.writes);
}

using Ctrl = zqi::RealtekScalerCtrl;
using Dev = std::shared_ptr<zqi::IspDeviceInfo>;

INSTANTIATE_TEST_SUITE_P(
    Mccs, Silent,
    ::testing::Values(SilentCase{"ModelName", [](Ctrl& c, Dev d, std::string& o) { return c.GetModelName(d, o); },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 9, false},
                      SilentCase{"SerialNumber", [](Ctrl& c, Dev d, std::string& o) { return c.GetSerialNumber(d, o); },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 9, false},
                      SilentCase{"CombinationID",
                                 [](Ctrl& c, Dev d, std::string& o) {
                                   uint32_t id = 0x1234;
                                   const ResultCode rc = c.GetCombinationID(d, id);
                                   if (id != 0x1234) o = "changed";
                                   return rc;
                                 },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 9, false},
                      SilentCase{"FwPacketVersion",
                                 [](Ctrl& c, Dev d, std::string& o) {
                                   uint32_t v = 0;
                                   return c.GetFwPacketVersion(d, v, o);
                                 },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 9, false},
                      SilentCase{"PartNumber", [](Ctrl& c, Dev d, std::string& o) { return c.GetPartNumber(d, o); },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 3, false},
                      SilentCase{"PackageVersion",
                                 [](Ctrl& c, Dev d, std::string& o) { return c.GetPackageVersion(d, o); },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 3, false},
                      SilentCase{"PanelType", [](Ctrl& c, Dev d, std::string& o) { return c.GetPanelType(d, o); },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 200, true},
                      SilentCase{"PackageDate", [](Ctrl& c, Dev d, std::string& o) { return c.GetPackageDate(d, o); },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 200, false},
                      SilentCase{"SetMntFwPacketVersion",
                                 [](Ctrl& c, Dev d, std::string&) { return c.SetMntFwPacketVersion(d, 0x01020304); },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 3, false},
                      SilentCase{"SetScheduleUpdateConfig",
                                 [](Ctrl& c, Dev d, std::string&) { return c.SetScheduleUpdateConfig(d, 1, 1); },
                                 zqi::I2C_ERR_QUERY_TIMEOUT, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScalerFaces, ABadReplyIsRetriedAndReportedAsACheckFailure) {
  Start();
  // A code the monitor does not have answers result 1.
  std::array<uint8_t, 4> v{9, 9, 9, 9};
  ASSERT_EQ(peer_->Bind(device_), zqi::ZQ_NO_ERR);
  EXPECT_EQ(peer_->GetVcp(0x77, v), zqi::I2C_ERR_CRC_CHECK);
  EXPECT_EQ(RelayLog(), Join({GetVcpWire(0x77), GetVcpWire(0x77), GetVcpWire(0x77)}));
  EXPECT_EQ(v, (std::array<uint8_t, 4>{9, 9, 9, 9}));

  // A spoiled checksum on every reply: three query rounds of three reads, then the time-out.
  auto monitor = std::make_shared<ScriptedMonitor>();
  monitor->text = "NAME";
  monitor->badChecksum = true;
  Replace6E(monitor);
  std::string name = "kept";
  EXPECT_EQ(ctrl_->GetModelName(device_, name), zqi::I2C_ERR_QUERY_TIMEOUT);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(monitor->setVcpRequests, 3);
  monitor->badChecksum = false;
  EXPECT_EQ(ctrl_->GetModelName(device_, name), zqi::ZQ_NO_ERR);
  EXPECT_EQ(name, "NAME");
}

// The package version's length byte counts four header bytes before the text; the model's
// reply holds the data bytes given (0x80 | their count).
struct PackageCase {
  const char* name;
  Bytes data;
  ResultCode rc;
  std::string text;
  bool busy = false;  // the reply is not ready: 0xFF bytes
};
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class PackageVersion : public ScalerFaces, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageVersion, LengthByteDecides) {
  const PackageCase& c = GetParam();
  sim::RealtekScalerConfig config;
  config.vendorReplies[0x02] = c.data;
  Start("", config);
  if (c.busy) scaler_->BusyDdcReads(1);
  std::string text = "kept";
  EXPECT_EQ(ctrl_->GetPackageVersion(device_, text), c.rc);
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(RelayLog(), (std::vector<std::string>{"W 6E 51: 83 CB 01 02 74", "R 6F 6E: 32"}));
}

// The reply's data: the command echo, then `count` text bytes.
Bytes Data(size_t count) {
  Bytes data = {0xCB, 0x01, 0x02, 0x00};
  for (size_t i = 0; i < count; ++i) data.push_back(static_cast<uint8_t>('A' + i));
  return data;
}
Bytes Cut(size_t n) {
  Bytes data = Data(0);
  data.resize(n);
  return data;
}

INSTANTIATE_TEST_SUITE_P(
    Vendor, PackageVersion,
    ::testing::Values(PackageCase{"NoText", {}, zqi::I2C_ERR_NOT_SUPPORT, "kept"},
                      PackageCase{"TooLong", Data(23), zqi::I2C_ERR_SEND_COMMAND, "kept"},
                      PackageCase{"LongestThatFits", Data(22), zqi::ZQ_NO_ERR, "ABCDEFGHIJKLMNOPQRSTUV"},
                      PackageCase{"TwoBytes", Data(2), zqi::ZQ_NO_ERR, "AB"},
                      PackageCase{"HeaderOnly", Data(0), zqi::ZQ_NO_ERR, ""},
                      PackageCase{"ShorterThanItsHeader1", Cut(1), zqi::I2C_ERR_SEND_COMMAND, "kept"},
                      PackageCase{"ShorterThanItsHeader3", Cut(3), zqi::I2C_ERR_SEND_COMMAND, "kept"},
                      PackageCase{"NotReady", Data(2), zqi::ZQ_NO_ERR, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rtkfacetest

// The information operations against the simulated MStar/MTK scaler behind the hub: what the
// monitor was asked (its own log), what it answered, what it keeps after a setting, and its
// bad answers.
#include <functional>

#include "ddcci_fixture.h"
#include "sim/mstar_scaler.h"

namespace ddccitest {
namespace {

using namespace zqi;
using Kind = sim::MStarScaler::DdcFaultKind;

// The monitor's own values, none of them the model's defaults.
sim::MStarScalerConfig Monitor() {
  sim::MStarScalerConfig config;
  sim::MStarMonitorInfo& m = config.monitor;
  m.modelName = "QX-2799 PANEL";
  m.extendedModelName = "QX-2799 PANEL PRO HDR";
  m.combinationId = 0xA1B2C3D4;
  m.serialNumber = "SER-4455667788";
  m.packageVersion = 0x01020304;
  m.monitorPackageVersion = 0x0500FF01;
  m.partNumber = "PN-8812";
  m.state = {0x55, 0xAA};
  m.ladmFwVersion = "LDFW-9.8";
  m.ladmModelName = "LDM-QX";
  m.ladmSerialNumber = "LDS-00042";
  m.ladmHardwareType = 7;
  m.osd = {0x21, 0x43};
  return config;
}

class ModelTest : public DdcciTest {
 protected:
  void AddMonitor(sim::MStarScalerConfig config = Monitor(), const std::string& project = "ZQ_DOCK_DEMO") {
    scaler_ = sim::AttachMStarScaler(AddHub(project), std::move(config));
    scaler_->ClearLogs();
    ClearLog();
  }
  size_t Fetches() const {
    size_t n = 0;
    for (const Wire& w : Requests()) n += w.request == 0x7F;
    return n;
  }

  std::shared_ptr<sim::MStarScaler> scaler_;
};

// One row per query: the payload the monitor took and the value the operation made of it.
struct InfoRow {
  const char* name;
  Call call;
  Bytes payload;
  std::string out;
};

std::ostream& operator<<(std::ostream& os, const InfoRow& row) { return os << row.name; }

const InfoRow kInfoRows[] = {
    {"ModelName", ModelName, {0xCD, 0x01, 0x0B}, "QX-2799 PANEL"},
    {"CombinationId", CombinationId, {0xCD, 0x01, 0x20}, "A1B2C3D4"},
    {"SerialNumber", SerialNumber, {0xCD, 0x01, 0xE2}, "SER-4455667788"},
    {"FwPacketVersion", PacketVersion, {0xCD, 0x01, 0x06}, "01020304 1.2.3.4"},
    {"MntFwPacketVersion", MntPacketVersion, {0xCD, 0x01, 0x22}, "0500FF01 5.0.255.1"},
    {"LadmFwVersion", LadmFwVersion, {0xCD, 0x99, 0xCA}, "LDFW-9.8"},
    {"LadmModelName", LadmModelName, {0xCD, 0x99, 0xC9}, "LDM-QX"},
    {"LadmSerialNumber", LadmSerialNumber, {0xCD, 0x99, 0xCC}, "LDS-00042"},
    {"LadmHardwareType", LadmHardwareType, {0xCD, 0x99, 0xCE}, "00000007"},
    {"LadmOsdId", LadmOsdId, {0xCD, 0x99, 0xD3}, "00000021 00000043"},
};

class ModelInfo : public ModelTest, public ::testing::WithParamInterface<InfoRow> {};

TEST_P(ModelInfo, TheMonitorAnswers) {
  const InfoRow& row = GetParam();
  AddMonitor();
  std::string out;
  EXPECT_EQ(row.call(*ctrl_, device_, out), ZQ_NO_ERR);
  EXPECT_EQ(out, row.out);
  EXPECT_EQ(scaler_->DdcRequests(), std::vector<Bytes>{row.payload});
  EXPECT_EQ(Fetches(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ddcci, ModelInfo, ::testing::ValuesIn(kInfoRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, TheExtendedModelNameForTheMonitorThatHasOne) {
  AddMonitor(Monitor(), "CorvaneRV279KLM_RV27KLTE_A");
  std::string name;
  ASSERT_EQ(ctrl_->GetModelName(device_, name), ZQ_NO_ERR);
  EXPECT_EQ(name, "QX-2799 PANEL PRO HDR");
  EXPECT_EQ(scaler_->DdcRequests(), std::vector<Bytes>{Bytes({0xCD, 0x01, 0x80})});
}

TEST_F(ModelTest, TheStateMarksTheMonitorSets) {
  const std::pair<std::array<uint8_t, 2>, uint32_t> cases[] = {
      {{0xAA, 0x55}, 1u}, {{0x55, 0xAA}, 2u}, {{0x00, 0x00}, 0u}};
  AddMonitor();
  ASSERT_EQ(CMStarScalerCtrlPeer::Bind(*ctrl_, device_), ZQ_NO_ERR);
  for (const auto& [mark, state] : cases) {
    scaler_->monitor().state = mark;
    EXPECT_EQ(CMStarScalerCtrlPeer::State(*ctrl_), state);
  }
}

// What a setting leaves in the monitor, read back by the monitor's own log and by the getter.
TEST_F(ModelTest, SettingsReachTheMonitorAndReadBack) {
  AddMonitor();
  ASSERT_EQ(ctrl_->SetMntFwPacketVersion(device_, 0x0A0B0C0D), ZQ_NO_ERR);
  EXPECT_EQ(scaler_->monitor().monitorPackageVersion, 0x0A0B0C0Du);
  uint32_t version = 0;
  std::string text;
  ASSERT_EQ(ctrl_->GetMntFwPacketVersion(device_, version, text), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x0A0B0C0Du);
  EXPECT_EQ(text, "10.11.12.13");

  ASSERT_EQ(ctrl_->SetLadmOsdId(device_, 5, 9), ZQ_NO_ERR);
  EXPECT_EQ(scaler_->monitor().osd, (std::array<uint32_t, 2>{5, 9}));
  uint8_t first = 0, second = 0;
  ASSERT_EQ(ctrl_->GetLadmOsdId(device_, first, second), ZQ_NO_ERR);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 9);

  ASSERT_EQ(ctrl_->SetScheduleUpdateConfig(device_, 0x1234, 0x56), ZQ_NO_ERR);
  EXPECT_EQ(scaler_->scheduleConfig(), Bytes({0x01, 0x56, 0x34, 0x12}));

  const std::vector<Bytes> asked = {
      {0xCD, 0x03, 0x22, 0x0A, 0x0B, 0x0C, 0x0D},
      {0xCD, 0x01, 0x22},
      {0xCD, 0x99, 0xD4, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00},
      {0xCD, 0x99, 0xD3},
      {0xCD, 0x03, 0x30, 0x01, 0x56, 0x34, 0x12},
  };
  EXPECT_EQ(scaler_->DdcRequests(), asked);
  EXPECT_EQ(Fetches(), 2u);  // the settings fetch nothing
}

// A part number shorter than its 14 bytes comes with the zero bytes that pad it.
TEST_F(ModelTest, PartNumberIsFourteenBytes) {
  AddMonitor();
  std::string part;
  ASSERT_EQ(ctrl_->GetPartNumber(device_, part), ZQ_NO_ERR);
  EXPECT_EQ(part, std::string("PN-8812\0\0\0\0\0\0\0", 14));
  EXPECT_EQ(scaler_->DdcRequests(), std::vector<Bytes>{Bytes({0xC0, 0x99, 0xEE, 0x0F})});
}

// The monitor's bad answers, as the model injects them, and a slow monitor.
struct BadAnswerRow {
  const char* name;
  std::function<void(sim::MStarScaler&)> inject;
  ResultCode result;
  size_t fetches;
  uint64_t elapsedMs;
};

std::ostream& operator<<(std::ostream& os, const BadAnswerRow& row) { return os << row.name; }

const BadAnswerRow kBadAnswers[] = {
    {"BadChecksumThreeTimes", [](sim::MStarScaler& s) { s.InjectDdc(Kind::BadChecksum, 3); }, ZQ_NO_ERR, 4, 3980},
    {"BadChecksumFourTimes", [](sim::MStarScaler& s) { s.InjectDdc(Kind::BadChecksum, 4); }, I2C_ERR_SEND_COMMAND, 4,
     4980},
    {"WrongAddressOnce", [](sim::MStarScaler& s) { s.InjectDdc(Kind::WrongAddress, 1); }, ZQ_NO_ERR, 2, 1740},
    {"Length61", [](sim::MStarScaler& s) { s.InjectDdc(Kind::Length61, 1); }, I2C_ERR_SEND_COMMAND, 1, 620},
    // Not answered before 1.2 s: the fetch at 0.5 s is refused, the one at 1.5 s is taken.
    {"SlowMonitor", [](sim::MStarScaler& s) { s.monitor().replyLatencyMs = 1200; }, ZQ_NO_ERR, 2, 1620},
};

class ModelBadAnswers : public ModelTest, public ::testing::WithParamInterface<BadAnswerRow> {};

TEST_P(ModelBadAnswers, PackageVersion) {
  const BadAnswerRow& row = GetParam();
  AddMonitor();
  row.inject(*scaler_);
  const uint64_t start = Now();
  uint32_t version = 0xDEADBEEF;
  std::string text;
  EXPECT_EQ(ctrl_->GetFwPacketVersion(device_, version, text), row.result);
  EXPECT_EQ(version, row.result == ZQ_NO_ERR ? 0x01020304u : 0xDEADBEEFu);
  EXPECT_EQ(Fetches(), row.fetches);
  EXPECT_EQ(Now() - start, row.elapsedMs);
}

INSTANTIATE_TEST_SUITE_P(Ddcci, ModelBadAnswers, ::testing::ValuesIn(kBadAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Answers framed by hand: the model name's length at and below its 4-byte header.
TEST_F(ModelTest, ShortModelNameAnswers) {
  struct Case {
    Bytes raw;  // from the display's address byte
    ResultCode result;
    std::string name;
  };
  const Case cases[] = {
      {{0x6E, 0x84, 0xCD, 0x01, 0x0B, 0x00, 0x7D}, ZQ_NO_ERR, ""},
      {{0x6E, 0x83, 0xCD, 0x01, 0x0B, 0x7A}, SCALER_ERR_GET_INFO, "untouched"},
  };
  AddMonitor();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    scaler_->InjectDdc(Kind::Raw, 1, c.raw);
    std::string name = "untouched";
    EXPECT_EQ(ctrl_->GetModelName(device_, name), c.result);
    EXPECT_EQ(name, c.name);
  }
}

}  // namespace
}  // namespace ddccitest

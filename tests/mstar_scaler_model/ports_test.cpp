// The scaler's serial-debug and ISP ports through the hub's relay: keys, modes, bus control,
// registers by family, the write-protect pin, the ISP-path locks and the R2 CPU pause.
#include "scaler_fixture.h"

using namespace scalertest;

namespace {

const FamilyCase& CaseOf(MStarFamily family) {
  for (const FamilyCase& c : kFamilyCases)
    if (c.family == family) return c;
  return kFamilyCases[0];
}

MStarScalerConfig Family(MStarFamily family) {
  MStarScalerConfig config;
  config.family = family;
  return config;
}

TEST_F(ScalerTest, DebugPortNaksEverythingUntilItsKey) {
  Build();
  const Bytes key = Key(config_.debugKey);
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"single step 1", {0x10, 0xC0, 0xC1, 0x53}},
      {"debug mode", {0x10, 0x00, 0x00, 0x00}},
      {"register write", {0x10, 0x04, 0x34, 0x10}},
      {"bus control", {0x35}},
      {"exit", {0x45}},
      {"the key less its last byte", Bytes(key.begin(), key.end() - 1)},
      {"the key and one byte more", key + Bytes{0x00}},
      {"the ISP key", Key(config_.ispKey)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Send(kDebug, c.bytes));
  }
  EXPECT_EQ(In(kRelayRead, kDebug, 1).error, kStalled);
  EXPECT_FALSE(scaler_->debugOpen());
  EXPECT_TRUE(Send(kDebug, key));
  EXPECT_TRUE(scaler_->debugOpen());
  EXPECT_TRUE(Send(kDebug, key)) << "the key again changes nothing";
  EXPECT_TRUE(Send(kDebug, {0x10, 0xC0, 0xC1, 0x53}));
}

TEST_F(ScalerTest, DebugKeyKnobsWakeOnTheFirstSendOrRefuseIt) {
  MStarScalerConfig wakes;
  wakes.debugKeyWakes = true;
  wakes.debugKey = {0x01, 0x02, 0x03, 0x04, 0x05};
  Build(wakes);
  EXPECT_FALSE(Send(kDebug, {0x01, 0x02, 0x03, 0x04, 0x05})) << "the port wakes on it";
  EXPECT_TRUE(Send(kDebug, {0x01, 0x02, 0x03, 0x04, 0x05}));

  Build();
  scaler_->Inject(MStarScaler::FaultKind::RefuseDebugKey, 1);
  EXPECT_FALSE(Send(kDebug, Key(config_.debugKey)));
  EXPECT_TRUE(Send(kDebug, Key(config_.debugKey))) << "refused once";
  scaler_->Restart();
  scaler_->Inject(MStarScaler::FaultKind::RefuseDebugKey);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Send(kDebug, Key(config_.debugKey)));
}

TEST_F(ScalerTest, RegistersAnswerOnlyAfterSingleStepDebugModeAndBusControl) {
  const Bytes ss1 = {0x10, 0xC0, 0xC1, 0x53}, ss2 = {0x10, 0x1F, 0xC1, 0x53}, debug = {0x10, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    std::vector<Bytes> steps;  // after the key
    bool reachable;
  } cases[] = {
      {"everything", {ss1, ss2, debug, {0x35}, {0x71}}, true},
      {"bus control before debug mode", {ss1, ss2, {0x35}, {0x71}, debug}, true},
      {"no single step", {debug, {0x35}, {0x71}}, false},
      {"single step 2 without 1", {ss2, debug, {0x35}, {0x71}}, false},
      {"single step 1 only", {ss1, debug, {0x35}, {0x71}}, false},
      {"no debug mode", {ss1, ss2, {0x35}, {0x71}}, false},
      {"no bus control", {ss1, ss2, debug}, false},
      {"0x71 without 0x35", {ss1, ss2, debug, {0x71}}, false},
      {"a channel after the bus control", {ss1, ss2, debug, {0x35}, {0x71}, {0x80}, {0x7F}}, false},
      {"single step left again", {ss1, ss2, debug, {0x35}, {0x71}, {0x10, 0xC0, 0xC1, 0xFF, 0x00}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(Family(MStarFamily::TsumV));
    ASSERT_TRUE(Send(kDebug, Key(config_.debugKey)));
    for (const Bytes& step : c.steps) ASSERT_TRUE(Send(kDebug, step));
    EXPECT_EQ(ReadRegister(0x1B, 0x28).has_value(), c.reachable);
    EXPECT_EQ(WriteRegister(0x1B, 0x28, 0x00), c.reachable);
    EXPECT_EQ(scaler_->RegisterWrites().size(), c.reachable ? 1u : 0u);
  }
}

TEST_F(ScalerTest, RegistersAreOnTheFamilysBusChannel) {
  for (const FamilyCase& c : kFamilyCases) {
    SCOPED_TRACE(sim::MStarFamilyName(c.family));
    Build(Family(c.family));
    OpenRegisters(c);
    EXPECT_EQ(ReadRegister(c.bank, c.outputReg), 0x00);
    EXPECT_EQ(ReadRegister(c.bank, c.enableReg), 0xFF);
  }
  struct Wrong {
    MStarFamily family;
    std::vector<uint8_t> before, after;
  } wrong[] = {
      {MStarFamily::TsumG, {}, {}},
      {MStarFamily::Mst9u, kCh3, {}},
      {MStarFamily::TsumR2, {}, kCh0},
      {MStarFamily::TsumR2, {}, {}},
  };
  for (const Wrong& w : wrong) {
    SCOPED_TRACE(sim::MStarFamilyName(w.family));
    Build(Family(w.family));
    FamilyCase c = CaseOf(w.family);
    c.channelBeforeDebug = w.before;
    c.channelAfterDebug = w.after;
    OpenRegisters(c);
    EXPECT_FALSE(ReadRegister(c.bank, c.outputReg).has_value());
  }
}

TEST_F(ScalerTest, ExactStringsComeBeforeRegisterForms) {
  Build(Family(MStarFamily::TsumV));
  OpenRegisters(CaseOf(MStarFamily::TsumV));
  scaler_->ClearLogs();
  ASSERT_TRUE(Send(kDebug, {0x10, 0xC0, 0xC1, 0x53}));
  ASSERT_TRUE(Send(kDebug, {0x10, 0x1F, 0xC1, 0x53}));
  ASSERT_TRUE(Send(kDebug, {0x10, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(scaler_->RegisterWrites().empty()) << "mode strings are no register writes";
  EXPECT_EQ(scaler_->Register(0xC0C1), 0);
  EXPECT_EQ(scaler_->Register(0x0000), 0);

  // Register forms: 4 and 6 bytes write, 3 and 5 point a read; other lengths NAK.
  ASSERT_TRUE(WriteRegister(0x12, 0x34, 0x56));
  ASSERT_TRUE(WriteRegister(0x12, 0x35, 0x57));
  ASSERT_TRUE(Send(kRegister, {0x10, 0x12, 0x34}));
  TransferResult two = In(kRelayRead, kRegister, 2);
  ASSERT_EQ(two.error, kOk);
  EXPECT_EQ(two.data, (Bytes{0x56, 0x57})) << "a read goes on to the next register";
  EXPECT_FALSE(Send(kDebug, {0x10, 0x12})) << "2 bytes";
  EXPECT_FALSE(Send(kDebug, {0x10, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})) << "7 bytes";
  EXPECT_FALSE(Send(kDebug, {0x11, 0x12, 0x34, 0x56})) << "not a register command";
  EXPECT_FALSE(Send(kDebug, {0x10, 0x00, 0x10, 0x0F, 0xD7})) << "no R2 registers on a TSUM_V";
  EXPECT_FALSE(Send(kDebug, {0x99})) << "no such bus-control byte";
  std::vector<sim::MStarRegisterWrite> want = {{0x1234, false, 0x56}, {0x1235, false, 0x57}};
  EXPECT_EQ(scaler_->RegisterWrites(), want);
}

TEST_F(ScalerTest, GpioRowOfEachFamilyReleasesWriteProtect) {
  for (const FamilyCase& c : kFamilyCases) {
    SCOPED_TRACE(sim::MStarFamilyName(c.family));
    Build(Family(c.family));
    OpenRegisters(c);
    EXPECT_TRUE(scaler_->writeProtected());
    ASSERT_TRUE(WriteRegister(c.bank, c.outputReg, c.orBits));
    EXPECT_TRUE(scaler_->writeProtected()) << "the pin is still an input";
    ASSERT_TRUE(WriteRegister(c.bank, c.enableReg, c.andMask));
    EXPECT_FALSE(scaler_->writeProtected());
    ASSERT_TRUE(WriteRegister(c.bank, c.outputReg, 0x00));
    EXPECT_TRUE(scaler_->writeProtected()) << "driven low";
  }
  // Another family's row leaves this one's pin alone.
  Build(Family(MStarFamily::TsumU));
  OpenRegisters(CaseOf(MStarFamily::TsumU));
  const FamilyCase& other = CaseOf(MStarFamily::TsumV);
  ASSERT_TRUE(WriteRegister(other.bank, other.outputReg, other.orBits));
  ASSERT_TRUE(WriteRegister(other.bank, other.enableReg, other.andMask));
  EXPECT_TRUE(scaler_->writeProtected());
}

TEST_F(ScalerTest, LockBitsKeepTheIspPortShutUntilBothAreCleared) {
  for (const FamilyCase& c : kFamilyCases) {
    if (!c.unlock) continue;
    SCOPED_TRACE(sim::MStarFamilyName(c.family));
    Build(Family(c.family));
    OpenRegisters(c);
    EXPECT_EQ(ReadRegister(0x06, 0xA8), 0x02);
    EXPECT_EQ(ReadRegister(0x07, 0xA8), 0x02);
    EXPECT_TRUE(scaler_->ispPathLocked());
    EXPECT_FALSE(Send(kIsp, Key(config_.ispKey)));
    ASSERT_TRUE(WriteRegister(0x06, 0xA8, 0x00));
    EXPECT_FALSE(Send(kIsp, Key(config_.ispKey))) << "0x07A8 still locks";
    ASSERT_TRUE(WriteRegister(0x07, 0xA8, 0xFD));
    EXPECT_FALSE(scaler_->ispPathLocked());
    EXPECT_TRUE(Send(kIsp, Key(config_.ispKey)));
    EXPECT_TRUE(scaler_->inIsp());
  }
  MStarScalerConfig unlocked;
  unlocked.ispLocked = false;
  Build(unlocked);
  EXPECT_TRUE(Send(kIsp, Key(config_.ispKey))) << "a board that leaves the path open";
}

TEST_F(ScalerTest, Mst9uIspPortOpensOnlyWithItsR2CpuPausedOnChannel4) {
  Build(Family(MStarFamily::Mst9u));
  const FamilyCase& c = CaseOf(MStarFamily::Mst9u);
  OpenRegisters(c);
  EXPECT_FALSE(scaler_->ispPathLocked()) << "no lock bits";
  EXPECT_EQ(ReadRegister(0x06, 0xA8), 0x00);
  EXPECT_FALSE(Send(kIsp, Key(config_.ispKey))) << "the R2 CPU runs";
  EXPECT_FALSE(Send(kRegister, {0x10, 0x00, 0x10, 0x0F, 0xD7})) << "R2 registers are on channel 4";

  // Serial debug left while single step holds: debug mode again without the key.
  ASSERT_TRUE(Send(kDebug, {0x45}));
  EXPECT_TRUE(scaler_->debugOpen());
  EXPECT_FALSE(scaler_->debugMode());
  EXPECT_FALSE(ReadRegister(c.bank, c.outputReg).has_value());
  ASSERT_TRUE(Send(kDebug, {0x10, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(SendEach(kCh4));
  EXPECT_EQ(scaler_->channel(), 4);
  ASSERT_TRUE(SendEach({0x35, 0x71}));
  ASSERT_TRUE(Send(kRegister, {0x10, 0x00, 0x10, 0x0F, 0xD7}));
  EXPECT_EQ(In(kRelayRead, kRegister, 1).data, Bytes{0x00});
  ASSERT_TRUE(Send(kDebug, {0x10, 0x00, 0x10, 0x0F, 0xD7, 0x80}));
  EXPECT_TRUE(scaler_->r2Paused());
  ASSERT_TRUE(Send(kRegister, {0x10, 0x00, 0x10, 0x0F, 0xD7}));
  EXPECT_EQ(In(kRelayRead, kRegister, 1).data, Bytes{0x80});
  EXPECT_EQ(scaler_->RegisterWrites().back(), (sim::MStarRegisterWrite{0x100FD7, true, 0x80}));
  EXPECT_TRUE(Send(kIsp, Key(config_.ispKey)));
}

TEST_F(ScalerTest, LeavingSerialDebugKeepsTheKeyUntilTheMonitorRestarts) {
  Build();
  OpenRegisters(CaseOf(MStarFamily::TsumG));
  ASSERT_TRUE(Send(kDebug, {0x10, 0xC0, 0xC1, 0xFF, 0x00}));
  EXPECT_FALSE(scaler_->singleStep());
  ASSERT_TRUE(Send(kDebug, {0x45}));
  EXPECT_TRUE(scaler_->debugOpen());
  EXPECT_FALSE(scaler_->debugMode());
  EXPECT_FALSE(scaler_->busControl());
  EXPECT_TRUE(Send(kDebug, {0x10, 0xC0, 0xC1, 0x53})) << "no key needed";
  scaler_->Restart();
  EXPECT_FALSE(scaler_->debugOpen());
  EXPECT_FALSE(Send(kDebug, {0x10, 0xC0, 0xC1, 0x53}));
  EXPECT_TRUE(Send(kDebug, Key(config_.debugKey)));
}

TEST_F(ScalerTest, IspPortNaksUntilItsKeyAndLeavingRestartsTheMonitor) {
  Build();
  const FamilyCase& c = CaseOf(MStarFamily::TsumG);
  EXPECT_FALSE(Send(kIsp, {0x10, 0x9F}));
  EXPECT_FALSE(Send(kIsp, {0x24}));
  scaler_->Inject(MStarScaler::FaultKind::RefuseIspKey, 1);
  OpenRegisters(c);
  for (uint8_t bank : {0x06, 0x07}) ASSERT_TRUE(WriteRegister(bank, 0xA8, 0x00));
  ASSERT_TRUE(WriteRegister(c.bank, c.outputReg, c.orBits));
  ASSERT_TRUE(WriteRegister(c.bank, c.enableReg, c.andMask));
  EXPECT_FALSE(Send(kIsp, Key(config_.ispKey))) << "refused once";
  EXPECT_TRUE(Send(kIsp, Key(config_.ispKey)));
  EXPECT_TRUE(Send(kIsp, Key(config_.ispKey))) << "sent again in ISP mode";
  EXPECT_EQ(ReadId().size(), 3u);

  ASSERT_TRUE(Send(kIsp, {0x24}));
  EXPECT_EQ(scaler_->ispExits(), 1);
  EXPECT_FALSE(scaler_->inIsp());
  EXPECT_FALSE(scaler_->debugOpen());
  EXPECT_TRUE(scaler_->ispPathLocked()) << "the lock bits are back after the restart";
  EXPECT_TRUE(scaler_->writeProtected());
  EXPECT_FALSE(Send(kIsp, Key(config_.ispKey)));
  EXPECT_FALSE(Send(kDebug, {0x10, 0xC0, 0xC1, 0x53}));
}

}  // namespace

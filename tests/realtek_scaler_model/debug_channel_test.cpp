// The scaler's modes and its debug channel at 0x6A: commands 1-8 with their answers, the not-
// ready knobs, the two banks, the boot by user flag or command 7, and the signing after a restart.
#include <algorithm>

#include "scaler_fixture.h"
#include "sim/machine.h"

namespace scalertest {
namespace {

const Bytes kSwitch = {0x7A, 0x71, 0xD5};
const Bytes kFlag = {0xAA, 0xFF, 0xAA, 0xFF, 0xFF};

class DebugChannelTest : public ScalerTest {
 protected:
  void ToDebug() {
    ASSERT_EQ(W(kDdc, 0x71, kSwitch), 0u);
    ASSERT_EQ(R(kDebug, 0x23, 1).error, 0u);
  }
  // One exchange: the command to 0xCA, the answer read at `reg`.
  Answer Command(uint8_t command, uint8_t reg, uint16_t length) {
    EXPECT_EQ(W(kDebug, 0xCA, {command}), 0u);
    return R(kDebug, reg, length);
  }
  void Restart() {
    int v = Reg(0xEE);
    W(kIsp, 0xEE, {static_cast<uint8_t>(v | 0x02)});
  }
  // The flash as a host's update leaves it: code in a bank, the user flag at its place.
  void WriteBank(unsigned bank, bool flag) {
    const sim::RealtekScalerBank& b = scaler_->config().banks[bank];
    scaler_->flash().Load(b.code, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x20});
    if (flag) scaler_->flash().Load(b.userFlag, kFlag);
  }
};

// Which address answers in which mode, and what moves the scaler between them.
TEST_F(DebugChannelTest, TheModeRules) {
  struct Row {
    const char* what;
    uint8_t slave, reg;
    Bytes data;  // empty: no write
    bool debugAfter;
  };
  const Row rows[] = {
      {"power-on", 0, 0, {}, false},
      {"a wrong switch", kDdc, 0x71, {0x5A, 0xA5, 0x02}, false},
      {"a switch of two bytes", kDdc, 0x71, {0x5A, 0xA5}, false},
      {"the switch", kDdc, 0x71, kSwitch, true},
      {"2 to 0x71 at 0x6A", kDebug, 0x71, {0x02}, true},
      {"1 to 0x71 at 0x6A", kDebug, 0x71, {0x01}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.data.empty()) {
      ASSERT_EQ(W(row.slave, row.reg, row.data), 0u);
    }
    EXPECT_EQ(scaler_->debugMode(), row.debugAfter);
    EXPECT_EQ(R(kIsp, 0x23, 1).error, 0u) << "0x94 always answers";
    EXPECT_EQ(R(kDdc, 0x23, 1).error, row.debugAfter ? kStalled : 0u);
    EXPECT_EQ(R(kDebug, 0x23, 1).error, row.debugAfter ? 0u : kStalled);
  }
}

// Each command's answer at its register: the bank that does not run, the running bank's key.
TEST_F(DebugChannelTest, CommandsAnswerForTheBankThatDoesNotRun) {
  struct Row {
    uint8_t command, reg;
    uint16_t length;
    Bytes answer;
  };
  const Row rows[] = {
      {1, 0x71, 2, {0xCA, 0x00}},
      {2, 0xCA, 4, {0xCA, 0x20, 0x00, 0x00}},
      {3, 0xCA, 5, {0xCA, 0x00, 0x3F, 0x10, 0x00}},
      {4, 0xCA, 5, {0xCA, 0x00, 0x3F, 0x00, 0x00}},
      {5, 0xCA, 5, {0xCA, 0x00, 0x3F, 0x20, 0x00}},
      {6, 0x71, 2, {0xCA, 0x00}},
      {8, 0xCA, 5, {0xCA, 0x00, 0x1F, 0x10, 0x00}},
  };
  ToDebug();
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.command));
    Answer a = Command(row.command, row.reg, row.length);
    ASSERT_EQ(a.error, 0u);
    EXPECT_EQ(a.data, row.answer);
    const uint8_t other = row.reg == 0xCA ? 0x71 : 0xCA;
    EXPECT_EQ(R(kDebug, other, row.length).data, Bytes(row.length, 0)) << "not at the other register";
  }
  EXPECT_EQ(Command(9, 0xCA, 5).data, Bytes(5, 0)) << "no command 9";
  EXPECT_EQ(scaler_->debugCommands(), (Bytes{1, 2, 3, 4, 5, 6, 8, 9}));

  // Running the second bank, the commands name the first.
  sim::RealtekScalerConfig config;
  config.runningBank = 1;
  Build(config);
  ToDebug();
  EXPECT_EQ(Command(2, 0xCA, 4).data, (Bytes{0xCA, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Command(4, 0xCA, 5).data, (Bytes{0xCA, 0x00, 0x1F, 0x00, 0x00}));
  EXPECT_EQ(Command(8, 0xCA, 5).data, (Bytes{0xCA, 0x00, 0x3F, 0x10, 0x00}));
}

TEST_F(DebugChannelTest, NotReadyKnobs) {
  struct Row {
    uint8_t command, reg;
    uint64_t count;
    Bytes notReady;
  };
  const Row rows[] = {
      {1, 0x71, 2, {0xCA, 0x01}},    {2, 0xCA, 3, {0, 0, 0, 0}},    {3, 0xCA, 1, {0, 0, 0, 0, 0}},
      {4, 0xCA, 4, {0, 0, 0, 0, 0}}, {5, 0xCA, 2, {0, 0, 0, 0, 0}}, {6, 0x71, 5, {0, 0}},
      {8, 0xCA, 1, {0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.command));
    Build({});
    ToDebug();
    scaler_->NotReady(row.command, row.count);
    const uint16_t length = static_cast<uint16_t>(row.notReady.size());
    for (uint64_t i = 0; i < row.count; ++i) EXPECT_EQ(Command(row.command, row.reg, length).data, row.notReady);
    Answer ready = Command(row.command, row.reg, length);
    EXPECT_EQ(ready.data[0], 0xCA);
    EXPECT_NE(ready.data, row.notReady);
  }
  scaler_->NotReady(2);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Command(2, 0xCA, 4).data, Bytes(4, 0)) << "never ready";
}

// A restart runs the bank that does not run when its flag is there and its code is not blank;
// the old bank's flag sector is cleared, so the next restart stays.
TEST_F(DebugChannelTest, TheUserFlagChoosesTheBankAtRestart) {
  struct Row {
    const char* what;
    bool code, flag;
    unsigned after;
  };
  const Row rows[] = {
      {"nothing written", false, false, 0},
      {"code without flag", true, false, 0},
      {"flag without code", false, true, 0},
      {"code and flag", true, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Build({});
    scaler_->flash().Load(0x1F0000, kFlag);  // the running bank's own flag
    if (row.code) WriteBank(1, false);
    if (row.flag) scaler_->flash().Load(0x3F0000, kFlag);
    Restart();
    EXPECT_EQ(scaler_->runningBank(), row.after);
    EXPECT_EQ(FlashAt(0x1F0000, 5) == kFlag, row.after == 0) << "the old flag is cleared on a switch";
    Restart();
    EXPECT_EQ(scaler_->runningBank(), row.after) << "a second restart stays";
  }
}

// A firmware that boots by command 7: a restart keeps the bank and the debug channel; command 7
// restarts into the other bank in DDC/CI mode.
TEST_F(DebugChannelTest, CommandSevenSwitchesTheBank) {
  sim::RealtekScalerConfig config;
  config.bootRule = sim::RealtekScalerConfig::BootRule::Command7;
  Build(config);
  ToDebug();
  ASSERT_EQ(W(kDebug, 0xCA, {7}), 0u);
  EXPECT_EQ(scaler_->runningBank(), 0u) << "no code in the other bank";
  EXPECT_EQ(scaler_->restarts(), 0);
  EXPECT_EQ(scaler_->notes().size(), 1u);
  WriteBank(1, true);
  Restart();
  EXPECT_EQ(scaler_->runningBank(), 0u);
  EXPECT_TRUE(scaler_->debugMode());
  ASSERT_EQ(W(kDebug, 0xCA, {7}), 0u);
  EXPECT_EQ(scaler_->runningBank(), 1u);
  EXPECT_FALSE(scaler_->debugMode());
  EXPECT_EQ(scaler_->restarts(), 2);
  EXPECT_EQ(scaler_->FwPacketVersionText(), "1.2.3.4");
}

// Signing: a restart after programming keeps command 6 not ready for signMs, then the state.
TEST_F(DebugChannelTest, SigningAfterARestart) {
  for (uint8_t state : {uint8_t{0x01}, uint8_t{0x0F}, uint8_t{0x10}}) {
    SCOPED_TRACE(static_cast<int>(state));
    sim::RealtekScalerConfig config;
    config.signMs = 2000;
    config.signState = state;
    Build(config);
    ToDebug();
    EXPECT_EQ(Command(6, 0x71, 2).data, (Bytes{0xCA, 0x00})) << "nothing to sign before";
    EnterIsp();
    DefaultValues();
    EraseSector(0x200000);
    ProgramPage(0x200000, Bytes{1, 2, 3, 4});
    Restart();
    ToDebug();
    const uint64_t start = NowMs();
    int tries = 0;
    Answer a;
    for (; tries < 200; ++tries) {
      a = Command(6, 0x71, 2);
      if (a.data[0] == 0xCA) break;
      Sleep(100);
    }
    EXPECT_EQ(NowMs() - start, 2000u);
    EXPECT_EQ(a.data, (Bytes{0xCA, state}));
  }
}

TEST_F(DebugChannelTest, TheCurrentKeyIsHeldAtTheRunningBanksKeyPlace) {
  const Bytes key = {0x30, 0x82, 0x01, 0x22, 0x30, 0x0D};
  scaler_->HoldKey(key);
  Bytes expected = {0x06, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), key.begin(), key.end());
  EXPECT_EQ(FlashAt(0x1F1000, expected.size()), expected);
  EnterIsp();
  DefaultValues();
  EXPECT_EQ(ReadData(0x1F1000, 4), (Bytes{0x06, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace scalertest

namespace scalertest {
namespace {

// While it signs, the monitor leaves DDC/CI requests unanswered (the null message).
TEST_F(ScalerTest, ASigningMonitorAnswersNoDdcRequest) {
  EnterIsp();
  DefaultValues();
  EraseSector(0x200000);
  ProgramPage(0x200000, Bytes{1, 2, 3, 4});
  W(kIsp, 0xEE, {0x06});
  ASSERT_EQ(DdcSend({0x01, 0x10}), 0u);
  EXPECT_EQ(DdcFetch(0x51, 3).data, (Bytes{0x6E, 0x80, 0xBE}));
  Sleep(scaler_->config().signMs);
  ASSERT_EQ(DdcSend({0x01, 0x10}), 0u);
  EXPECT_EQ(DdcFetch(0x51, 3).data, (Bytes{0x6E, 0x88, 0x02}));
}

}  // namespace
}  // namespace scalertest

namespace scalertest {
namespace {

// A bank switch as a host drives it, from the wire: ask for the bank that does not run and its
// flag place, write the firmware there chunk by chunk with its CRC, the flag, restart; the new
// bank runs and reports its version, and after signing the host takes DDC/CI back.
TEST_F(DebugChannelTest, ABankSwitchOnTheWire) {
  scaler_->flash().Load(0x1F0000, kFlag);
  Bytes firmware(0x2100);
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 13 + 5);
  firmware[0] = 2, firmware[1] = 0, firmware[2] = 1, firmware[3] = 9;
  ToDebug();
  ASSERT_EQ(Command(1, 0x71, 2).data, (Bytes{0xCA, 0x00}));
  const Bytes bank = Command(2, 0xCA, 4).data;
  const Bytes flag = Command(4, 0xCA, 5).data;
  const uint32_t code = bank[1] << 16;
  const uint32_t flagAt = static_cast<uint32_t>(flag[1]) << 24 | flag[2] << 16 | flag[3] << 8 | flag[4];
  EnterIsp();
  DefaultValues();
  for (size_t offset = 0; offset < firmware.size(); offset += 0x1000) {
    const size_t chunk = std::min<size_t>(0x1000, firmware.size() - offset);
    EraseSector(static_cast<uint32_t>(code + offset));
    ASSERT_EQ(HwCrc(static_cast<uint32_t>(code + offset), static_cast<uint32_t>(code + offset + 0xFFF)), 0x09);
    for (size_t page = 0; page < chunk; page += 256)
      ProgramPage(static_cast<uint32_t>(code + offset + page),
                  Bytes(firmware.begin() + offset + page, firmware.begin() + offset + std::min(chunk, page + 256)));
    const Bytes want(firmware.begin() + offset, firmware.begin() + offset + chunk);
    EXPECT_EQ(HwCrc(static_cast<uint32_t>(code + offset), static_cast<uint32_t>(code + offset + chunk - 1)),
              sim::RealtekScalerCrc8(want));
  }
  EraseSector(flagAt);
  ProgramPage(flagAt, kFlag);
  W(kIsp, 0xEE, {0x06});

  EXPECT_EQ(scaler_->runningBank(), 1u);
  EXPECT_EQ(FlashAt(0x200000, firmware.size()), firmware);
  EXPECT_EQ(FlashAt(0x1F0000, 5), Bytes(5, 0xFF)) << "the old bank's flag cleared";
  ASSERT_EQ(DdcSend({0x03, 0xF5, 0x9D, 0}), 0u);
  Sleep(scaler_->config().signMs);
  ASSERT_EQ(DdcSend({0x03, 0xF5, 0x9D, 0}), 0u);
  ASSERT_EQ(DdcSend({0x01, 0xF5}), 0u);
  const Bytes text = DdcFetch(0x51, 11).data;
  EXPECT_EQ(Bytes(text.begin() + 6, text.begin() + 10), (Bytes{'2', '.', '0', '.'}));
  EXPECT_EQ(scaler_->FwPacketVersionText(), "2.0.1.9");
  ToDebug();
  EXPECT_EQ(Command(6, 0x71, 2).data, (Bytes{0xCA, 0x01}));
  ASSERT_EQ(W(kDebug, 0x71, {0x01}), 0u);
  EXPECT_EQ(R(kDdc, 0x23, 1).error, 0u);
  EXPECT_EQ(W(kDebug, 0xCA, {2}), kStalled) << "DDC/CI mode again";
  ToDebug();
  EXPECT_EQ(Command(2, 0xCA, 4).data, (Bytes{0xCA, 0x00, 0x00, 0x00})) << "now the first bank is the other";
  EXPECT_TRUE(scaler_->notes().empty());
}

}  // namespace
}  // namespace scalertest

namespace scalertest {
namespace {

// The switch sequence and the user flag are the firmware's: other values do nothing.
TEST_F(DebugChannelTest, TheSwitchAndTheFlagAreKnobs) {
  sim::RealtekScalerConfig config;
  config.debugSwitch = {0x01, 0x02, 0x03};
  config.userFlag = {0x12, 0x34};
  Build(config);
  ASSERT_EQ(W(kDdc, 0x71, kSwitch), 0u);
  EXPECT_FALSE(scaler_->debugMode()) << "the default sequence is not this firmware's";
  ASSERT_EQ(W(kDdc, 0x71, {0x01, 0x02, 0x03}), 0u);
  EXPECT_TRUE(scaler_->debugMode());
  WriteBank(1, true);  // the default flag bytes
  Restart();
  EXPECT_EQ(scaler_->runningBank(), 0u);
  scaler_->flash().Load(scaler_->config().banks[1].userFlag, Bytes{0x12, 0x34});
  Restart();
  EXPECT_EQ(scaler_->runningBank(), 1u);
}

}  // namespace
}  // namespace scalertest

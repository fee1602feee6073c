// The scaler's ISP window at 0x94 over the hub's 0xAA/0xAB relay: the hub's side of the relay,
// the instruction engine, the program FIFO, the CRC unit, the data port, /WP and the restart.
#include <algorithm>
#include <numeric>
#include <string>

#include "scaler_fixture.h"
#include "sim/machine.h"
#include "sim/usb.h"

namespace scalertest {
namespace {

namespace usb = sim::usb;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
  return b;
}

TEST(RealtekScalerCrc, KnownAnswers) {
  const std::string digits = "123456789";
  EXPECT_EQ(sim::RealtekScalerCrc8(Bytes(digits.begin(), digits.end())), 0xF4);
  EXPECT_EQ(sim::RealtekScalerCrc8(Bytes(4096, 0xFF)), 0x09);
  EXPECT_EQ(sim::RealtekScalerCrc8(Bytes(65536, 0xFF)), 0xDE);
  EXPECT_EQ(sim::RealtekScalerCrc8(Bytes{}), 0x00);
}

using HubRelayTest = ScalerTest;

// 0xAB writes [register, data...] to the slave in wValue's low byte (bit 0 ignored); 0xAA
// writes [register], a repeated start, and reads; both directions as the bus saw them.
TEST_F(HubRelayTest, WritesAndReadsReachTheSlaveAsTheBusSeesThem) {
  ASSERT_EQ(Control(0x40, 0xAB, 0x6495, 0, {0x12, 0x34}, 2).error, 0u);  // bit 0 of the slave set
  Answer a = Control(0xC0, 0xAA, 0x6494, 0, {}, 2);
  ASSERT_EQ(a.error, 0u);
  EXPECT_EQ(a.data, (Bytes{0x12, 0x34}));
  auto bus = hub_->i2c().Transfers();
  ASSERT_EQ(bus.size(), 3u);
  EXPECT_EQ(bus[0].address, 0x94);
  EXPECT_FALSE(bus[0].read);
  EXPECT_EQ(bus[0].data, (Bytes{0x64, 0x12, 0x34}));
  EXPECT_EQ(bus[1].data, (Bytes{0x64})) << "the register byte before the repeated start";
  EXPECT_TRUE(bus[2].read);
  EXPECT_EQ(bus[2].data, (Bytes{0x12, 0x34}));
  EXPECT_EQ(scaler_->Register(0x64), 0x12);
  EXPECT_EQ(scaler_->Register(0x65), 0x34) << "the next byte goes to the next register";
  auto log = usb::Tree::Get().log().With(0xAB);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].setup.wValue, 0x6495);
}

// A NAK stalls the request; a request in the wrong direction stalls without bus traffic.
TEST_F(HubRelayTest, ANakOrAWrongDirectionStalls) {
  struct Row {
    const char* what;
    uint8_t type, request;
    uint16_t value;
    bool busTraffic;
  };
  const Row rows[] = {
      {"debug channel in DDC/CI mode (write)", 0x40, 0xAB, 0xCA6A, true},
      {"debug channel in DDC/CI mode (read)", 0xC0, 0xAA, 0x236A, true},
      {"nobody at 0x50", 0xC0, 0xAA, 0x0050, true},
      {"0xAA as OUT", 0x40, 0xAA, 0x6494, false},
      {"0xAB as IN", 0xC0, 0xAB, 0x6494, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    hub_->i2c().ClearTransfers();
    EXPECT_EQ(Control(row.type, row.request, row.value, 0, {0x01}, 1).error, kStalled);
    EXPECT_EQ(!hub_->i2c().Transfers().empty(), row.busTraffic);
  }
}

// 0xD8: the master's status of its last transaction and its counts, 10 bytes.
TEST_F(HubRelayTest, TheDiagnosticRequestReportsTheLastTransactionAndTheCounts) {
  struct Row {
    const char* what;
    uint8_t request;
    uint16_t value;
    Bytes status;
  };
  const Row rows[] = {
      {"power-on", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a write acknowledged", 0xAB, 0x6494, {0x94, 0x64, 1, 0, 1, 0, 0, 0, 0, 0}},
      {"a read not acknowledged", 0xAA, 0x236A, {0x6A, 0x23, 3, 1, 2, 0, 1, 0, 0, 0}},
      {"a read acknowledged", 0xAA, 0x6F94, {0x94, 0x6F, 1, 1, 3, 0, 1, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.request == 0xAB) W(kIsp, 0x64, {0x00});
    if (row.request == 0xAA) R(static_cast<uint8_t>(row.value), static_cast<uint8_t>(row.value >> 8), 1);
    Answer a = Control(0xC0, 0xD8, 0, 0, {}, 10);
    ASSERT_EQ(a.error, 0u);
    EXPECT_EQ(a.data, row.status);
  }
  ASSERT_EQ(Control(0x40, 0x81, 1, 0, {}, 0).error, 0u);  // the hub in ISP mode
  EXPECT_EQ(Control(0xC0, 0xD8, 0, 0, {}, 10).data[8], 1);
  EXPECT_EQ(Control(0x40, 0xD8, 0, 0, {}, 0).error, kStalled);
}

using IspWindowTest = ScalerTest;

TEST_F(IspWindowTest, TheEngineReadsTheFlashIdAndStatus) {
  EnterIsp();
  DefaultValues();
  EXPECT_EQ(ReadInstruction(0x9F, 3), (Bytes{0xEF, 0x40, 0x16}));
  EXPECT_EQ(ReadInstruction(0x05, 1), (Bytes{0x00}));
  EXPECT_EQ(scaler_->Register16(0x06A0), 0x74);
  EXPECT_EQ(scaler_->Register(0xE9), 0x81);
  EXPECT_TRUE(scaler_->notes().empty());
}

// Flash operations act only in ISP mode, and an instruction runs only after its arming value.
TEST_F(IspWindowTest, OutsideIspModeOrUnarmedNothingReachesTheFlash) {
  DefaultValues();
  scaler_->flash().ResetCounters();
  SetAddress(0x64, 0);
  ASSERT_EQ(W(kIsp, 0x60, {0xB8}), 0u);
  ASSERT_EQ(W(kIsp, 0x61, {0x20}), 0u);
  ASSERT_EQ(W(kIsp, 0x60, {0xB9}), 0u);  // not in ISP mode
  EnterIsp();
  ASSERT_EQ(W(kIsp, 0x61, {0x20}), 0u);
  ASSERT_EQ(W(kIsp, 0x60, {0xB9}), 0u);  // armed no more
  ASSERT_EQ(W(kIsp, 0x60, {0x46}), 0u);
  ASSERT_EQ(W(kIsp, 0x60, {0xB9}), 0u);  // armed for another kind
  EXPECT_EQ(scaler_->flash().counters().transactions, 0u);
  EXPECT_EQ(scaler_->notes().size(), 3u);
}

// Erase: the engine sends the write enable of 0x62 itself; bit 0 of 0x60 follows the flash's busy
// time; the blank check over the sector (inclusive end) gives 0x09.
TEST_F(IspWindowTest, AnEraseIsBusyOnTheFlashsTimeAndBlankChecksTo09) {
  scaler_->flash().Load(0x12000, Pattern(0x2000, 3));
  EnterIsp();
  DefaultValues();
  SetAddress(0x64, 0x12000);
  ASSERT_EQ(W(kIsp, 0x60, {0xB8}), 0u);
  ASSERT_EQ(W(kIsp, 0x61, {0x20}), 0u);
  const uint64_t start = NowMs();
  ASSERT_EQ(W(kIsp, 0x60, {0xB9}), 0u);
  EXPECT_EQ(Reg(0x60), 0xB9) << "busy at once";
  EXPECT_TRUE(WaitClear(0x60, 0x01));
  EXPECT_EQ(NowMs() - start, 60u) << "45 ms of erase seen by polls 30 ms apart";
  EXPECT_EQ(HwCrc(0x12000, 0x12FFF), 0x09);
  const Bytes next = Pattern(0x2000, 3);
  EXPECT_EQ(FlashAt(0x13000, 0x1000), Bytes(next.begin() + 0x1000, next.end())) << "the next sector kept";
  EXPECT_EQ(HwCrc(0x12000, 0x12000), sim::RealtekScalerCrc8(Bytes{0xFF})) << "end inclusive";
}

// Without the write-enable opcode in 0x62 the flash takes no erase, write or program.
TEST_F(IspWindowTest, WithoutTheWriteEnableOpcodeTheFlashTakesNoWrite) {
  scaler_->flash().Load(0x1000, Bytes(16, 0x00));
  EnterIsp();
  EraseSector(0x1000);
  ProgramPage(0x2000, Bytes(16, 0x11));
  EXPECT_EQ(FlashAt(0x1000, 16), Bytes(16, 0x00));
  EXPECT_EQ(FlashAt(0x2000, 16), Bytes(16, 0xFF));
  EXPECT_GE(scaler_->flash().counters().ignored, 2u);
}

// Page program through the FIFO, CRC over the range, read back through the prefetching port.
TEST_F(IspWindowTest, ProgramCrcAndReadBack) {
  EnterIsp();
  DefaultValues();
  EraseSector(0x1000);
  const Bytes page = Pattern(256, 9);
  ProgramPage(0x1000, page);
  EXPECT_EQ(FlashAt(0x1000, 256), page);
  EXPECT_EQ(HwCrc(0x1000, 0x10FF), sim::RealtekScalerCrc8(page));
  Bytes expected(page.begin(), page.begin() + 3);
  EXPECT_EQ(ReadData(0x1000, 3), expected);
  // The port's first byte is the one at the address set: the host sets address - 1.
  SetAddress(0x64, 0x1000);
  ASSERT_EQ(W(kIsp, 0x6A, {0x03}), 0u);
  EXPECT_EQ(R(kIsp, 0x70, 4).data, Bytes(page.begin(), page.begin() + 4)) << "the port gives every byte of a read";
  EXPECT_EQ(R(kIsp, 0x70, 1).data, Bytes{page[4]});
}

// The flash wraps a program inside its 256-byte page; a short FIFO programs 0xFF (noted).
TEST_F(IspWindowTest, AProgramWrapsInsideItsPage) {
  EnterIsp();
  DefaultValues();
  EraseSector(0x1000);
  const Bytes data = Pattern(0x20, 1);
  ProgramPage(0x10F0, data);
  EXPECT_EQ(FlashAt(0x10F0, 0x10), Bytes(data.begin(), data.begin() + 0x10));
  EXPECT_EQ(FlashAt(0x1000, 0x10), Bytes(data.begin() + 0x10, data.end())) << "wrapped to the page's start";
  EXPECT_EQ(FlashAt(0x1100, 0x10), Bytes(0x10, 0xFF));

  ASSERT_EQ(W(kIsp, 0x6D, {0x02}), 0u);
  ASSERT_EQ(W(kIsp, 0x71, {0x03}), 0u);
  SetAddress(0x64, 0x1200);
  ASSERT_EQ(W(kIsp, 0x70, {0x00, 0x00}), 0u);
  ASSERT_EQ(W(kIsp, 0x6F, {0xA0}), 0u);
  EXPECT_EQ(FlashAt(0x1200, 4), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(scaler_->notes().size(), 1u);
}

// A program finishes inside its transaction (the scaler holds the clock for the flash's time).
TEST_F(IspWindowTest, AProgramIsDoneByTheFirstStatusRead) {
  EnterIsp();
  DefaultValues();
  EraseSector(0x1000);
  const uint64_t before = sim::Machine::Get().clock().NowUs();
  ASSERT_EQ(W(kIsp, 0x6D, {0x02}), 0u);
  ASSERT_EQ(W(kIsp, 0x71, {0xFF}), 0u);
  SetAddress(0x64, 0x1000);
  ASSERT_EQ(W(kIsp, 0x70, Pattern(256, 4)), 0u);
  ASSERT_EQ(W(kIsp, 0x6F, {0xA0}), 0u);
  EXPECT_EQ(Reg(0x6F), 0x90) << "ISP mode, FIFO ready, not programming";
  const sim::SpiFlashTimes& t = scaler_->flash().part().times;
  EXPECT_EQ(sim::Machine::Get().clock().NowUs() - before, t.firstByteUs + 255 * t.nextByteNs / 1000)
      << "the part's time for a whole page";
}

// A busy bit that never clears: the flash stays busy after the next operation.
TEST_F(IspWindowTest, ABusyBitThatNeverClears) {
  EnterIsp();
  DefaultValues();
  scaler_->flash().StickBusyAfter(0);
  SetAddress(0x64, 0x1000);
  ASSERT_EQ(W(kIsp, 0x60, {0xB8}), 0u);
  ASSERT_EQ(W(kIsp, 0x61, {0x20}), 0u);
  ASSERT_EQ(W(kIsp, 0x60, {0xB9}), 0u);
  const uint64_t start = NowMs();
  EXPECT_FALSE(WaitClear(0x60, 0x01));
  EXPECT_EQ(NowMs() - start, 1500u);
  EXPECT_EQ(Reg(0x6F) & 0x10, 0) << "no FIFO while the flash is busy";
}

// CorruptPrograms(k): the next k programs lose a bit, so their CRC does not match, then right.
TEST_F(IspWindowTest, CorruptedProgramsMismatchTheirCrcKTimes) {
  EnterIsp();
  DefaultValues();
  scaler_->CorruptPrograms(2);
  const Bytes page = Pattern(256, 0x31);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EraseSector(0x4000);
    ASSERT_EQ(HwCrc(0x4000, 0x4FFF), 0x09);
    ProgramPage(0x4000, page);
    Bytes expected(4096, 0xFF);
    std::copy(page.begin(), page.end(), expected.begin());
    EXPECT_EQ(HwCrc(0x4000, 0x4FFF) == sim::RealtekScalerCrc8(expected), attempt == 2);
  }
}

// A sector that keeps its bytes through the erase fails the blank check.
TEST_F(IspWindowTest, AFailedEraseFailsTheBlankCheck) {
  scaler_->flash().Load(0x5000, Bytes(8, 0x00));
  scaler_->flash().FailErase(0x5000);
  EnterIsp();
  DefaultValues();
  EraseSector(0x5000);
  EXPECT_NE(HwCrc(0x5000, 0x5FFF), 0x09);
  EraseSector(0x6000);
  EXPECT_EQ(HwCrc(0x6000, 0x6FFF), 0x09);
}

// The 16-bit port: read-modify-write of a GPIO register releases /WP; the flash refuses the
// status write while SRP0 is set and /WP held; the protect bits go once /WP is released.
TEST_F(IspWindowTest, HardwareBeforeSoftwareProtect) {
  sim::RealtekScalerConfig config;
  config.flash.powerUpStatus = 0x9C;  // SRP0 and the block-protect bits
  Build(config);
  scaler_->flash().Load(0x1000, Bytes(4, 0x00));
  EnterIsp();
  DefaultValues();
  EXPECT_TRUE(scaler_->wpAsserted());
  WriteInstruction(0x01, 0x00);
  EXPECT_EQ(ReadInstruction(0x05, 1), (Bytes{0x9E})) << "write enable latched, the write refused while /WP is held";
  EraseSector(0x1000);
  EXPECT_EQ(FlashAt(0x1000, 4), Bytes(4, 0x00)) << "still protected";

  Write16(0x0D42, 0x30);
  const int v = Read16(0x0D42);
  ASSERT_EQ(v, 0x30);
  Write16(0x0D42, static_cast<uint8_t>((v & 0xFB) | 0x04));
  EXPECT_EQ(scaler_->Register16(0x0D42), 0x34);
  EXPECT_FALSE(scaler_->wpAsserted());
  WriteInstruction(0x01, 0x00);
  EXPECT_EQ(ReadInstruction(0x05, 1), (Bytes{0x00}));
  EraseSector(0x1000);
  EXPECT_EQ(FlashAt(0x1000, 4), Bytes(4, 0xFF));
}

// 0xEE bit 1 restarts the MCU: ISP mode ends, registers and /WP are as after power-on, the
// scaler is in DDC/CI mode. With the NAK knob the write is not acknowledged, yet it restarts.
TEST_F(IspWindowTest, TheRestartLeavesIspAndDebugMode) {
  for (bool nack : {false, true}) {
    SCOPED_TRACE(nack);
    Build({});
    if (nack) scaler_->NackRestarts(1);
    ASSERT_EQ(W(kDdc, 0x71, {0x7A, 0x71, 0xD5}), 0u);
    ASSERT_TRUE(scaler_->debugMode());
    EnterIsp();
    DefaultValues();
    Write16(0x0D42, 0x04);
    ASSERT_FALSE(scaler_->wpAsserted());
    const int v = Reg(0xEE);
    ASSERT_EQ(v, 0x04);
    EXPECT_EQ(W(kIsp, 0xEE, {static_cast<uint8_t>(v | 0x02)}), nack ? kStalled : 0u);
    EXPECT_EQ(scaler_->restarts(), 1);
    EXPECT_FALSE(scaler_->inIsp());
    EXPECT_FALSE(scaler_->debugMode());
    EXPECT_TRUE(scaler_->wpAsserted());
    EXPECT_EQ(Reg(0x62), 0);
    EXPECT_EQ(Reg(0x6F), 0x10);
    EXPECT_EQ(R(kDdc, 0x23, 1).error, 0u);
    EXPECT_EQ(R(kDebug, 0x23, 1).error, kStalled);
  }
}

}  // namespace
}  // namespace scalertest

namespace scalertest {
namespace {

// With a pin register as well, /WP is released only while both registers hold their values.
TEST_F(ScalerTest, BothGpioRegistersReleaseWriteProtect) {
  sim::RealtekScalerConfig config;
  config.wpGpio = {0x0100, 0x01, 0x01};
  config.wpPin = sim::RealtekScalerGpio{0x0102, 0xC0, 0x40};
  Build(config);
  struct Row {
    uint16_t reg;
    uint8_t value;
    bool asserted;
  };
  const Row rows[] = {
      {0x0100, 0x01, true}, {0x0102, 0x80, true}, {0x0102, 0x7F, false}, {0x0100, 0xFE, true}, {0x0100, 0x03, false}};
  EXPECT_TRUE(scaler_->wpAsserted());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    Write16(row.reg, row.value);
    EXPECT_EQ(Read16(row.reg), row.value);
    EXPECT_EQ(scaler_->wpAsserted(), row.asserted);
  }
}

// Protection switched on by a status write of 0xFF (SRP0 too) holds across a restart until /WP
// is released again.
TEST_F(ScalerTest, ProtectionOnSurvivesTheRestart) {
  EnterIsp();
  DefaultValues();
  Write16(0x0D42, 0x04);
  WriteInstruction(0x01, 0xFF);
  ASSERT_EQ(ReadInstruction(0x05, 1)[0] & 0x9C, 0x9C);
  W(kIsp, 0xEE, {0x06});
  EnterIsp();
  DefaultValues();
  WriteInstruction(0x01, 0x00);
  EXPECT_EQ(ReadInstruction(0x05, 1)[0] & 0x9C, 0x9C) << "/WP held after the restart";
  Write16(0x0D42, 0x04);
  WriteInstruction(0x01, 0x00);
  EXPECT_EQ(ReadInstruction(0x05, 1)[0] & 0x9C, 0x00);
}

}  // namespace
}  // namespace scalertest

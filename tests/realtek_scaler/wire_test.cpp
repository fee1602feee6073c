// The scaler's flash protocol step by step, as the bus carried it, and what the flash holds.
#include <gtest/gtest.h>

#include <string>

#include "scaler_fixture.h"

namespace rtktest {
namespace {

using namespace zqi;

class WireTest : public ScalerTest {
 protected:
  void Ready(const std::string& settings = kWpRelease, sim::RealtekScalerConfig config = {}) {
    Build(settings, std::move(config));
    ctrl_ = std::make_unique<RealtekScalerCtrl>();
    peer_ = std::make_unique<RealtekScalerCtrlPeer>(*ctrl_);
    ASSERT_EQ(peer_->StartRun(device_), ZQ_NO_ERR);
    ASSERT_EQ(peer_->EnterIspMode(), ZQ_NO_ERR);
    Clear();
  }
  // The flash unprotected, as the update leaves it before its first erase.
  void Unprotected() {
    uint8_t id[3] = {};
    ASSERT_EQ(peer_->SetDefaultValue(), ZQ_NO_ERR);
    ASSERT_EQ(peer_->AcquireFlashId(id), ZQ_NO_ERR);
    ASSERT_EQ(peer_->DisableHwWp(), ZQ_NO_ERR);
    ASSERT_EQ(peer_->SwitchSwWp(id, false), ZQ_NO_ERR);
    Clear();
  }
  // Each program the bus carried: its flash address and length.
  std::vector<std::pair<uint32_t, uint32_t>> Programs() const {
    std::vector<std::pair<uint32_t, uint32_t>> programs;
    const std::vector<Wire> bus = Bus();
    for (size_t i = 0; i + 3 < bus.size(); ++i) {
      if (bus[i].read || bus[i].data.size() != 2 || bus[i].data[0] != 0x71) continue;
      const uint32_t address = bus[i + 1].data[1] << 16 | bus[i + 2].data[1] << 8 | bus[i + 3].data[1];
      programs.emplace_back(address, bus[i].data[1] + 1u);
    }
    return programs;
  }
  static Wires Crc(uint32_t start, uint32_t end) {
    return Wires().Address(0x64, start).Address(0x72, end).Read(0x6F, {0x90}).Write(0x6F, 0x94).Read(0x6F).Read(0x75);
  }

  std::unique_ptr<RealtekScalerCtrl> ctrl_;
  std::unique_ptr<RealtekScalerCtrlPeer> peer_;
};

TEST(RealtekCrc8, KnownAnswers) {
  const std::string digits = "123456789";
  struct Case {
    Bytes data;
    uint8_t crc;
  };
  const Case cases[] = {
      {Bytes(digits.begin(), digits.end()), 0xF4},
      {Bytes(4096, 0xFF), 0x09},
      {Bytes(65536, 0xFF), 0xDE},
      {Bytes{}, 0x00},
      {Bytes{0x01}, 0x07},
  };
  for (const Case& c : cases) EXPECT_EQ(RealtekScalerCtrl::_CalcCrc8(c.data.data(), c.data.size()), c.crc);
  // The scaler's CRC unit, written from the chip's side, agrees on any bytes.
  const Bytes pattern = Pattern(5000, 7);
  EXPECT_EQ(RealtekScalerCtrl::_CalcCrc8(pattern.data(), pattern.size()), sim::RealtekScalerCrc8(pattern));
}

TEST_F(WireTest, DefaultValuesGoOutOneRegisterATimeInTheirOrder) {
  Ready();
  ASSERT_EQ(peer_->SetDefaultValue(), ZQ_NO_ERR);
  Wires expected;
  expected.Write(0xF4, 0x9F).Write(0xF5, 0x06).Write(0xF4, 0xA0).Write(0xF5, 0x74);
  const uint8_t table[][2] = {{0x1B, 0x02}, {0x1C, 0x30}, {0x1D, 0x1C}, {0x1E, 0x02}, {0x1F, 0x00}, {0x20, 0x1C},
                              {0x2C, 0x02}, {0x2D, 0x00}, {0x2E, 0x1C}, {0x62, 0x06}, {0x63, 0x50}, {0x6A, 0x03},
                              {0x6B, 0x0B}, {0x6C, 0x00}, {0xED, 0x84}, {0xEE, 0x04}, {0xE9, 0x81}};
  for (const auto& row : table) expected.Write(row[0], row[1]);
  EXPECT_TRUE(SameWires(expected.list, Bus()));
  EXPECT_EQ(scaler_->Register16(0x06A0), 0x74);
  EXPECT_EQ(scaler_->Register(0x62), 0x06);
  EXPECT_EQ(scaler_->Register(0xE9), 0x81);
}

// A read-modify-write of a 16-bit register through the 0xF4/0xF5 port.
Wires PortWrite(uint16_t reg, uint8_t value) {
  auto select = [reg](Wires& w) -> Wires& {
    return w.Write(0xF4, 0x9F).Write(0xF5, static_cast<uint8_t>(reg >> 8)).Write(0xF4, static_cast<uint8_t>(reg));
  };
  Wires wires;
  select(wires).Read(0xF5);
  select(wires).Write(0xF5, value);
  return wires;
}

TEST_F(WireTest, HardwareProtectIsReleasedThroughThePortWithKeepAndSetMasks) {
  struct Case {
    std::string settings;
    Wires wires;
  };
  const std::string gpio = "HwWpGpio=0D42\nHwWpGpioReserved=FB\nHwWpGpioValue=04\n";
  const Case cases[] = {
      // Both 16-bit registers through the port.
      {gpio + "HwWpPin=0C10\nHwWpPinReserved=F0\nHwWpPinValue=03\n",
       PortWrite(0x0D42, 0x04).Add(PortWrite(0x0C10, 0x03))},
      // A pin high byte of 0xFF names a register of the window itself.
      {gpio + "HwWpPin=FF2C\nHwWpPinReserved=FD\nHwWpPinValue=01\n",
       PortWrite(0x0D42, 0x04).Read(0x2C).Write(0x2C, 0x01)},
  };
  for (const Case& c : cases) {
    Ready(c.settings);
    EXPECT_TRUE(scaler_->wpAsserted());
    ASSERT_EQ(peer_->DisableHwWp(), ZQ_NO_ERR);
    EXPECT_TRUE(SameWires(c.wires.list, Bus())) << c.settings;
    EXPECT_EQ(scaler_->Register16(0x0D42), 0x04);
    EXPECT_FALSE(scaler_->wpAsserted());
  }
}

TEST_F(WireTest, SoftwareProtectUsesTheFirstRecipeOfTheFlashThenTheStatusRegister) {
  // 0xEF4016 is the scaler's flash; the recipe of the second entry never applies.
  Ready(std::string(kWpRelease) +
        "ExtraFlashSwWp=EF4016,EF4016\n[EF4016]\nSwWpReadCmd=35\nSwWpWriteCmd=31\n"
        "SwWpByteReserved=BF\nSwWpByteValue=40\n");
  const auto& items = ctrl_->setting().extraSwWp;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].jedecId[0], 0xEF);
  EXPECT_EQ(items[0].statusReadCommand, 0x35);
  uint8_t id[3] = {0xEF, 0x40, 0x16};
  ASSERT_EQ(peer_->DisableHwWp(), ZQ_NO_ERR);
  Clear();
  ASSERT_EQ(peer_->SwitchSwWp(id, false), ZQ_NO_ERR);
  Wires expected;
  expected.Address(0x64, 0).Write(0x60, 0x46).Write(0x61, 0x35).Write(0x60, 0x47).Read(0x60).Read(0x67);
  const Bytes bus = Collapsed(Bus())[9].data;
  ASSERT_EQ(bus.size(), 1u);
  const uint8_t off = bus[0] & 0xBF;
  expected.Write(0x64, off).Write(0x60, 0x68).Write(0x61, 0x31).Write(0x60, 0x69).Read(0x60);
  expected.Write(0x64, 0x00).Write(0x60, 0x68).Write(0x61, 0x01).Write(0x60, 0x69).Read(0x60);
  EXPECT_TRUE(SameWires(expected.list, Collapsed(Bus())));
  EXPECT_EQ(scaler_->flash().ReadStatus(0x05, 0) & 0x9C, 0);
}

TEST_F(WireTest, SectorEraseThenBlankCheckByTheCrcUnit) {
  Ready();
  scaler_->flash().Load(0x10000, Pattern(0x10000, 3));
  Unprotected();
  ASSERT_EQ(peer_->EraseSector(1, 2), ZQ_NO_ERR);
  Wires expected;
  expected.Address(0x64, 0x12000).Write(0x60, 0xB8).Write(0x61, 0x20).Write(0x60, 0xB9).Read(0x60);
  expected.Add(Crc(0x12000, 0x12FFF));
  EXPECT_TRUE(SameWires(expected.list, Collapsed(Bus())));
  EXPECT_EQ(Flash(0x12000, 0x1000), Bytes(0x1000, 0xFF));
  const Bytes pattern = Pattern(0x10000, 3);
  EXPECT_EQ(Flash(0x11000, 0x1000), Bytes(pattern.begin() + 0x1000, pattern.begin() + 0x2000));
  EXPECT_EQ(Flash(0x13000, 0x1000), Bytes(pattern.begin() + 0x3000, pattern.begin() + 0x4000));
}

TEST_F(WireTest, BlockEraseChecksTheWholeBank) {
  Ready();
  scaler_->flash().Load(0x30000, Pattern(0x10000, 4));
  Unprotected();
  ASSERT_EQ(peer_->EraseBlock(3), ZQ_NO_ERR);
  Wires expected;
  expected.Address(0x64, 0x30000).Write(0x60, 0xB8).Write(0x61, 0xD8).Write(0x60, 0xB9).Read(0x60);
  expected.Add(Crc(0x30000, 0x3FFFF));
  EXPECT_TRUE(SameWires(expected.list, Collapsed(Bus())));
  EXPECT_EQ(Flash(0x30000, 0x10000), Bytes(0x10000, 0xFF));
}

TEST_F(WireTest, AFailedBlankCheckIsACrcError) {
  Ready();
  scaler_->flash().Load(0x5000, Pattern(0x1000, 5));
  Unprotected();
  scaler_->flash().FailErase(0x5000);
  EXPECT_EQ(peer_->EraseSector(0, 5), I2C_ERR_CRC_CHECK);
  // Still protected flash: the erase never happens, and the blank check says so.
  Ready("");
  scaler_->flash().Load(0x5000, Pattern(0x1000, 5));
  EXPECT_EQ(peer_->EraseSector(0, 5), I2C_ERR_CRC_CHECK);
  EXPECT_EQ(Flash(0x5000, 0x1000), Pattern(0x1000, 5));
}

TEST_F(WireTest, SectorSixteenIsRefusedWithoutTraffic) {
  Ready();
  EXPECT_EQ(peer_->EraseSector(0, 16), I2C_ERR_INVALID_PARAM);
  EXPECT_EQ(peer_->EraseSector(2, 0xFF), I2C_ERR_INVALID_PARAM);
  EXPECT_TRUE(Bus().empty());
}

TEST_F(WireTest, ABusyBitThatNeverClearsIsFiftyReadsOverOneAndAHalfSeconds) {
  Ready();
  Unprotected();
  scaler_->flash().StickBusyAfter(0);
  const uint64_t before = NowMs();
  EXPECT_EQ(peer_->EraseSector(0, 1), I2C_ERR_QUERY_TIMEOUT);
  const std::vector<Wire> bus = Bus();
  size_t polls = 0;
  for (const Wire& w : bus) polls += !w.read && w.data == Bytes{0x60};
  EXPECT_EQ(polls, 50u);
  EXPECT_EQ(NowMs() - before, 1500u);
}

TEST_F(WireTest, ACrcRangeIsInclusiveAndMatchesTheFlash) {
  Ready();
  const Bytes pattern = Pattern(0x3000, 6);
  scaler_->flash().Load(0x20000, pattern);
  struct Case {
    uint32_t start, end;
  };
  for (const Case& c : {Case{0x20000, 0x20FFF}, Case{0x20010, 0x20010}, Case{0x20123, 0x22FFF}}) {
    Clear();
    uint8_t crc = 0;
    ASSERT_EQ(peer_->ReadCrc(c.start, c.end, crc), ZQ_NO_ERR);
    const uint8_t* from = pattern.data() + (c.start - 0x20000);
    EXPECT_EQ(crc, RealtekScalerCtrl::_CalcCrc8(from, c.end - c.start + 1));
    EXPECT_TRUE(SameWires(Crc(c.start, c.end).list, Collapsed(Bus())));
  }
}

TEST_F(WireTest, AFlashReadStartsOneByteEarlyAndDropsIt) {
  Ready();
  const Bytes pattern = Pattern(0x2000, 8);
  scaler_->flash().Load(0, pattern);
  uint8_t buffer[3] = {};
  ASSERT_EQ(peer_->ReadFlash(0x1000, buffer, 3), ZQ_NO_ERR);
  Wires expected;
  expected.Write(0x64, 0x00).Write(0x65, 0x0F).Write(0x66, 0xFF).Write(0x6A, 0x03);
  expected.Read(0x70, {pattern[0xFFF]});
  for (int i = 0; i < 3; ++i) expected.Read(0x70, {pattern[0x1000 + i]});
  EXPECT_TRUE(SameWires(expected.list, Bus()));
  EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes(pattern.begin() + 0x1000, pattern.begin() + 0x1003));
  EXPECT_EQ(peer_->ReadFlash(0x1000, nullptr, 3), I2C_ERR_INVALID_PARAM);
  EXPECT_EQ(peer_->ReadFlash(0x1000, buffer, 0), I2C_ERR_INVALID_PARAM);
}

TEST_F(WireTest, APageProgramFillsTheFifoInOneWriteAndWaitsForTheEngine) {
  Ready();
  Unprotected();
  Bytes data = Pattern(0x40, 9);
  data[0] = 0x00;  // not an erased page
  ASSERT_EQ(peer_->EraseSector(0, 1), ZQ_NO_ERR);
  Clear();
  ASSERT_EQ(peer_->WriteData(0x1010, data), ZQ_NO_ERR);
  Wires expected;
  expected.Write(0x6D, 0x02).Write(0x71, 0x3F).Address(0x64, 0x1010).Read(0x6F);
  Bytes fifo{0x70};
  fifo.insert(fifo.end(), data.begin(), data.end());
  expected.Add(Wire{0x94, false, fifo}).Write(0x6F, 0xA0).Read(0x6F);
  EXPECT_TRUE(SameWires(expected.list, Collapsed(Bus())));
  EXPECT_EQ(Flash(0x1010, 0x40), data);
}

TEST_F(WireTest, WritesSplitAtPagesAndNeverCrossAFlashLine) {
  struct Case {
    const char* page;
    uint32_t address, length;
    std::vector<std::pair<uint32_t, uint32_t>> programs;
  };
  const Case cases[] = {
      {"100", 0x1080, 0x300, {{0x1080, 0x80}, {0x1100, 0x100}, {0x1200, 0x100}, {0x1300, 0x80}}},
      {"100", 0x10F0, 0x20, {{0x10F0, 0x10}, {0x1100, 0x10}}},
      {"100", 0x10F0, 0x08, {{0x10F0, 0x08}}},
      {"40", 0x1030, 0x60, {{0x1030, 0x40}, {0x1070, 0x20}}},
      {"40", 0x10F0, 0x60, {{0x10F0, 0x10}, {0x1100, 0x40}, {0x1140, 0x10}}},
      {"40", 0x1008, 0x20, {{0x1008, 0x20}}},
      // A page length that does not divide 256 is cut at each line as well.
      {"C0", 0x1000, 0x200, {{0x1000, 0x80}, {0x1080, 0x80}, {0x1100, 0xC0}, {0x11C0, 0x40}}},
      {"C0", 0x10F0, 0x100, {{0x10F0, 0x10}, {0x1100, 0x40}, {0x1140, 0xB0}}},
  };
  for (const Case& c : cases) {
    Ready(std::string(kWpRelease) + "I2cWriteLength=" + c.page + "\n");
    Unprotected();
    ASSERT_EQ(peer_->EraseSector(0, 1), ZQ_NO_ERR);
    Bytes data = Pattern(c.length, 10);
    std::replace(data.begin(), data.end(), uint8_t{0xFF}, uint8_t{0x5A});  // no page skipped
    Clear();
    ASSERT_EQ(peer_->WriteData(c.address, data), ZQ_NO_ERR);
    EXPECT_EQ(Programs(), c.programs) << c.page << " " << std::hex << c.address;
    EXPECT_EQ(Flash(c.address, c.length), data) << c.page << " " << std::hex << c.address;
  }
}

TEST_F(WireTest, ErasedPagesAreNotSent) {
  Ready();
  Unprotected();
  ASSERT_EQ(peer_->EraseSector(0, 2), ZQ_NO_ERR);
  Clear();
  ASSERT_EQ(peer_->WriteData(0x2000, Bytes(256, 0xFF)), ZQ_NO_ERR);
  EXPECT_TRUE(Bus().empty());
  Bytes mixed(0x300, 0xFF);
  mixed[0x150] = 0x12;
  ASSERT_EQ(peer_->WriteData(0x2000, mixed), ZQ_NO_ERR);
  EXPECT_EQ(Programs(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x2100, 0x100}}));
  EXPECT_EQ(Flash(0x2000, 0x300), mixed);
}

TEST_F(WireTest, TheMcuRestartMayGoUnacknowledgedOnlyWithoutKeyedBankSwitch) {
  struct Case {
    const char* settings;
    bool tolerated;
  };
  const Case cases[] = {
      {"", true},
      {"NewDifferBank=1\n", true},
      {"CodeSign=1\n", true},
      {"NewDifferBank=1\nCodeSign=1\n", false},
  };
  for (const Case& c : cases) {
    Ready(c.settings);
    const int restarts = scaler_->restarts();
    scaler_->NackRestarts(1);
    const ResultCode result = peer_->ResetMcu();
    EXPECT_EQ(result == ZQ_NO_ERR, c.tolerated) << c.settings;
    EXPECT_EQ(IsFailure(result), !c.tolerated) << c.settings;
    EXPECT_EQ(scaler_->restarts(), restarts + 1);
    EXPECT_TRUE(SameWires(Wires().Read(0xEE).Write(0xEE, 0x02).list, Bus()));
  }
}

TEST_F(WireTest, ModeSwitchesAndTheProbe) {
  Ready();
  uint8_t slave = 0;
  ASSERT_EQ(peer_->GetSlaveAddress(slave), ZQ_NO_ERR);
  EXPECT_EQ(slave, 0x6E);
  Clear();
  ASSERT_EQ(peer_->ChangeToDebugMode(), ZQ_NO_ERR);
  EXPECT_TRUE(scaler_->debugMode());
  std::vector<Wire> bus = Bus();
  ASSERT_EQ(bus.size(), 3u);
  EXPECT_EQ(bus[0], (Wire{0x6E, false, {0x71, 0x7A, 0x71, 0xD5}}));
  EXPECT_EQ(bus[1], (Wire{0x6A, false, {0x23}}));
  EXPECT_TRUE(bus[2].read && bus[2].address == 0x6A);

  ASSERT_EQ(peer_->GetSlaveAddress(slave), ZQ_NO_ERR);
  EXPECT_EQ(slave, 0x6A);
  Clear();
  ASSERT_EQ(peer_->ChangeToDdcciMode(), ZQ_NO_ERR);
  EXPECT_FALSE(scaler_->debugMode());
  bus = Bus();
  ASSERT_EQ(bus.size(), 3u);
  EXPECT_EQ(bus[0], (Wire{0x6A, false, {0x71, 0x01}}));
  EXPECT_EQ(bus[1], (Wire{0x6E, false, {0x23}}));
}

TEST_F(WireTest, TheDebugSwitchIsTheSetting) {
  sim::RealtekScalerConfig config;
  config.debugSwitch = {0x12, 0x34, 0x56};
  Ready("DebugModeSwitch=123456\n", config);
  ASSERT_EQ(peer_->ChangeToDebugMode(), ZQ_NO_ERR);
  EXPECT_TRUE(scaler_->debugMode());

  // Another monitor's sequence never switches: 200 tries, RetryDelay apart.
  Ready("RetryDelay=10\n", config);
  const uint64_t before = NowMs();
  EXPECT_EQ(peer_->ChangeToDebugMode(), I2C_ERR_QUERY_TIMEOUT);
  EXPECT_FALSE(scaler_->debugMode());
  EXPECT_EQ(NowMs() - before, 2000u);
  size_t switches = 0;
  for (const Wire& w : Bus()) switches += w.address == 0x6E && !w.read && w.data.size() == 4;
  EXPECT_EQ(switches, 200u);
}

TEST_F(WireTest, DebugCommandsNameTheBankThatDoesNotRun) {
  sim::RealtekScalerConfig config;
  config.runningBank = 0;
  Ready("NewDifferBank=1\nRetryDelay=0\n", config);
  scaler_->NotReady(2, 3);
  ASSERT_EQ(peer_->BeforeIsp(), ZQ_NO_ERR);
  EXPECT_EQ(scaler_->debugCommands(), (Bytes{1, 2, 2, 2, 2, 4}));
  EXPECT_EQ(peer_->startBank(), 0x20);
  EXPECT_EQ(peer_->userFlagAddress(), 0x3F0000u);
  EXPECT_EQ(peer_->layout().FwUserCodeAddress, 0x200000u);
  EXPECT_EQ(peer_->debugSlave(), 0x6E);

  // A command that is never ready: 200 tries, then the timeout.
  Ready("NewDifferBank=1\nRetryDelay=0\n", config);
  scaler_->NotReady(4);
  EXPECT_EQ(peer_->BeforeIsp(), I2C_ERR_QUERY_TIMEOUT);
  const Bytes commands = scaler_->debugCommands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 4), 200);
}

TEST_F(WireTest, SigningStateHighNibbleIsAFailure) {
  struct Case {
    uint8_t state;
    ResultCode result;
  };
  for (const Case& c : {Case{0x10, ISP_ERR_SIGNATURE_CHECKSUM}, Case{0x0F, ZQ_NO_ERR}, Case{0x01, ZQ_NO_ERR},
                        Case{0xF0, ISP_ERR_SIGNATURE_CHECKSUM}}) {
    sim::RealtekScalerConfig config;
    config.debugMode = true;
    config.signState = c.state;
    config.signMs = 0;
    Ready("RetryDelay=0\n", config);
    // A restart after programming starts the signing.
    uint8_t id[3] = {};
    ASSERT_EQ(peer_->SetDefaultValue(), ZQ_NO_ERR);
    ASSERT_EQ(peer_->AcquireFlashId(id), ZQ_NO_ERR);
    ASSERT_EQ(peer_->DisableHwWp(), ZQ_NO_ERR);
    ASSERT_EQ(peer_->SwitchSwWp(id, false), ZQ_NO_ERR);
    ASSERT_EQ(peer_->EraseSector(0, 0), ZQ_NO_ERR);
    ASSERT_EQ(peer_->WriteData(0, Bytes(16, 0x11)), ZQ_NO_ERR);
    ASSERT_EQ(peer_->ResetMcu(), ZQ_NO_ERR);
    ASSERT_EQ(peer_->StartRun(device_), ZQ_NO_ERR);
    uint8_t slave = 0;
    ASSERT_EQ(peer_->GetSlaveAddress(slave), ZQ_NO_ERR);
    if (slave == 0x6E) {
      ASSERT_EQ(peer_->ChangeToDebugMode(), ZQ_NO_ERR);
    }
    EXPECT_EQ(peer_->WaitFwSignFinish(), c.result) << std::hex << int(c.state);
  }
}

}  // namespace
}  // namespace rtktest

// The hub's 0xAD bridge on the wire: the request log and the PD's I2C transactions.
#include "pd_fixture.h"

namespace tipd_test {
namespace {

using BridgeTest = PdTest;

Bytes Text(const char* text) { return Bytes(text, text + 4); }

TEST_F(BridgeTest, RegisterReadsDropThePdsByteCount) {
  const sim::tipd::RegionRecipe region0{};
  struct Case {
    uint8_t reg;
    uint16_t length;
    Bytes expected;
    uint8_t count;  // the register's length, the PD's leading byte
  };
  Bytes version = Le32(region0.version);
  version.resize(8, 0);
  Bytes flags(12, 0);
  flags[0] = 0x30;
  const Case cases[] = {
      {0x03, 4, Text("APP "), 4},
      {0x06, 8, version, 8},
      {0x0F, 4, Le32(0x01020304), 4},
      {0x28, 8, Bytes(8, 0), 8},
      {0x2D, 12, flags, 12},
      {0x2D, 2, {0x30, 0x00}, 12},
      {0x03, 6, {'A', 'P', 'P', ' ', 0, 0}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    vendor_->i2c().ClearTransfers();
    usb::TransferResult read = ReadRegister(c.reg, c.length);
    ASSERT_EQ(read.error, 0u);
    EXPECT_EQ(read.data, c.expected);
    // One write of the register byte, then a read of one byte more: the count comes first.
    auto transfers = vendor_->i2c().Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].address, kPdOnBus);
    EXPECT_FALSE(transfers[0].read);
    EXPECT_EQ(transfers[0].data, Bytes{c.reg});
    EXPECT_TRUE(transfers[1].read);
    ASSERT_EQ(transfers[1].data.size(), c.length + 1u);
    EXPECT_EQ(transfers[1].data[0], c.count);
  }
}

TEST_F(BridgeTest, RegisterWritesCarryTheirCountAndOnlyPortConfigTakesThem) {
  const Bytes config = {3, 1, 4, 1, 5, 9, 2, 6};
  vendor_->i2c().ClearTransfers();
  ASSERT_EQ(WriteRegister(0x28, config), 0u);
  auto transfers = vendor_->i2c().Transfers();
  ASSERT_EQ(transfers.size(), 1u);
  Bytes frame = {0x28, 8};
  frame.insert(frame.end(), config.begin(), config.end());
  EXPECT_EQ(transfers[0].data, frame);
  EXPECT_EQ(ReadRegister(0x28, 8).data, config);
  // Read-only registers take the write and keep their value.
  ASSERT_EQ(WriteRegister(0x2D, Bytes(12, 0xEE)), 0u);
  ASSERT_EQ(WriteRegister(0x03, Text("BOOT")), 0u);
  EXPECT_EQ(ReadRegister(0x2D, 1).data, Bytes{0x30});
  EXPECT_EQ(Mode(), "APP ");
  // Longer than the register: the PD NACKs, the hub stalls, nothing changes.
  EXPECT_EQ(WriteRegister(0x28, Bytes(9, 0)), kStalled);
  EXPECT_EQ(ReadRegister(0x28, 8).data, config);
}

TEST_F(BridgeTest, ACommandGoesToTheDataRegisterThenTheLettersBelowItAndIsPolled) {
  struct Case {
    uint8_t dataRegister;
    uint8_t commandRegister;
  };
  for (Case c : {Case{kData1, 0x08}, Case{kData2, 0x10}}) {
    SCOPED_TRACE(c.dataRegister);
    vendor_->i2c().ClearTransfers();
    usb::Tree::Get().log().Clear();
    ASSERT_EQ(Run(FLrr, {1}, c.dataRegister), 0u);
    auto transfers = vendor_->i2c().Transfers();
    ASSERT_GE(transfers.size(), 4u);
    EXPECT_EQ(transfers[0].data, (Bytes{c.dataRegister, 1, 1}));
    EXPECT_EQ(transfers[1].data, (Bytes{c.commandRegister, 4, 'F', 'L', 'r', 'r'}));
    EXPECT_EQ(transfers[2].data, Bytes{c.commandRegister});
    EXPECT_EQ(transfers[3].data, (Bytes{4, 0, 0, 0, 0}));
    EXPECT_EQ(usb::Tree::Get().log().With(0xAD).size(), 1u);
    EXPECT_EQ(Le32(ReadRegister(c.dataRegister, 4).data), sim::tipd::kRegion1Address);
  }
  auto commands = pd_->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].interface, 1u);
  EXPECT_EQ(commands[1].interface, 2u);
}

TEST_F(BridgeTest, EveryNumberOfTheHubsTableRunsItsLetters) {
  const std::pair<uint8_t, const char*> table[] = {{FLrr, "FLrr"}, {FLrd, "FLrd"}, {FLem, "FLem"},
                                                   {FLad, "FLad"}, {FLwd, "FLwd"}, {FLvy, "FLvy"},
                                                   {GPsh, "GPsh"}, {GPsl, "GPsl"}, {GAID, "GAID"}};
  for (auto [number, letters] : table) {
    pd_->ClearCommands();
    Run(number, number == FLwd ? Bytes(64, 0xFF) : Bytes{0, 0, 0, 0, 0});
    auto commands = pd_->Commands();
    ASSERT_EQ(commands.size(), 1u) << letters;
    EXPECT_EQ(commands[0].letters, letters);
  }
}

TEST_F(BridgeTest, GaidWithoutDataWritesOnlyTheLetters) {
  vendor_->i2c().ClearTransfers();
  ASSERT_EQ(Run(GAID, {}), 0u);
  auto transfers = vendor_->i2c().Transfers();
  ASSERT_GE(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].data, (Bytes{0x08, 4, 'G', 'A', 'I', 'D'}));
}

TEST_F(BridgeTest, RequestsOutsideTheBridgesFormsStall) {
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t value, index;
    Bytes data;
    uint16_t length;
  };
  const Case cases[] = {
      {"number 2 is not in the table", 0x40, 0x0209, kPd, {0}, 1},
      {"number 11", 0x40, 0x0B09, kPd, {0}, 1},
      {"the console's form", 0x40, 0xFF01, kPd, {0}, 1},
      {"not a data register", 0x40, 0x010A, kPd, {0}, 1},
      {"an IN with a number", 0xC0, 0x0109, kPd, {}, 4},
      {"an 8-bit address", 0x40, 0x0028, 0x46, Bytes(8, 0), 8},
      {"nobody at the address", 0xC0, 0x0003, 0x24, {}, 4},
      {"nobody at the address, write", 0x40, 0x0028, 0x24, Bytes(8, 0), 8},
  };
  for (const Case& c : cases) {
    pd_->ClearCommands();
    EXPECT_EQ(Control(c.type, c.value, c.index, c.data, c.length).error, kStalled) << c.what;
    EXPECT_TRUE(pd_->Commands().empty()) << c.what;
  }
}

TEST_F(BridgeTest, ARefusedCommandStallsTheRequest) {
  // FLrr of region 2 and FLrd past the flash are refused with "!CMD".
  EXPECT_EQ(Run(FLrr, {2}), kStalled);
  EXPECT_EQ(Run(FLrd, Le32(0x100000)), kStalled);
  EXPECT_EQ(ReadRegister(0x08, 4).data, (Bytes{'!', 'C', 'M', 'D'}));
  pd_->RejectCommand("GAID", 1);
  EXPECT_EQ(Run(GAID, {}), kStalled);
  EXPECT_EQ(pd_->restarts(), 0);
  EXPECT_EQ(Run(GAID, {}), 0u);
  EXPECT_EQ(pd_->restarts(), 1);
}

TEST_F(BridgeTest, TheHubPollsOnTheClockWhileTheFlashWorks) {
  // Four 4 KiB sectors at 45 ms each: the request spends that on the machine's clock.
  const uint64_t start = NowUs();
  vendor_->i2c().ClearTransfers();
  Bytes erase = Le32(sim::tipd::kRegion1Address);
  erase.push_back(4);
  ASSERT_EQ(Run(FLem, erase), 0u);
  const uint64_t spent = NowUs() - start;
  EXPECT_GE(spent, 4 * 45000u);
  EXPECT_LT(spent, 4 * 45000u + 200);
  // Polls every 100 µs: the letters while it erases, then 0.
  auto transfers = vendor_->i2c().Transfers();
  size_t polls = 0;
  for (const auto& t : transfers)
    if (t.read) ++polls;
  EXPECT_GE(polls, 1800u);
  EXPECT_EQ(transfers[transfers.size() - 3].data, (Bytes{4, 'F', 'L', 'e', 'm'}));
  EXPECT_EQ(transfers.back().data, (Bytes{4, 0, 0, 0, 0}));
}

TEST_F(BridgeTest, APoweredOffPdStallsEveryRequest) {
  pd_->PowerOff();
  EXPECT_EQ(ReadRegister(0x03, 4).error, kStalled);
  EXPECT_EQ(Run(FLrr, {0}), kStalled);
  pd_->PowerCycle();
  EXPECT_EQ(Mode(), "BOOT");
}

}  // namespace
}  // namespace tipd_test

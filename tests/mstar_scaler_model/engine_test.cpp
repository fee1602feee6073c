// The ISP port's SPI engine over the scaler's flash: identification, write-enable rules, the
// write-protect pin, reads in chunks, the 16 MiB address space, the bank pointer and the
// injected faults.
#include "scaler_fixture.h"

using namespace scalertest;

namespace {

using Kind = MStarScaler::FaultKind;

TEST_F(ScalerTest, ReadIdAnswersTheConfiguredId) {
  struct Case {
    uint32_t id;
    Bytes answer;
  } cases[] = {
      {0xEF4018, {0xEF, 0x40, 0x18}},
      {0xC22018, {0xC2, 0x20, 0x18}},
      {0xFFFFFF, {0xFF, 0xFF, 0xFF}},
      {0x000000, {0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    MStarScalerConfig config;
    config.jedecId = c.id;
    Build(config);
    OpenIsp();
    ClearLogs();
    EXPECT_EQ(ReadId(), c.answer);
    const auto commands = scaler_->SpiCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], Bytes{0x9F});
  }
}

TEST_F(ScalerTest, EraseProgramAndStatusWriteNeedWriteEnable) {
  Build();
  OpenIsp();
  auto& flash = scaler_->flash();
  flash.Load(0x5000, Bytes(0x1000, 0x00));
  ASSERT_TRUE(Spi({0x20, 0x00, 0x50, 0x00}));
  EXPECT_EQ(flash.bytes()[0x5000], 0x00) << "no write enable";
  ASSERT_TRUE(EraseSector(0x5000));
  EXPECT_EQ(flash.bytes()[0x5000], 0xFF);
  EXPECT_EQ(flash.bytes()[0x5FFF], 0xFF);
  EXPECT_EQ(flash.bytes()[0x6000], 0xFF) << "untouched, still blank";
  EXPECT_EQ(flash.bytes()[0x4FFF], 0xFF);
  Advance(flash.part().times.sectorErase);

  ASSERT_TRUE(Spi({0x02, 0x00, 0x50, 0x00, 0x12, 0x34}));
  EXPECT_EQ(flash.bytes()[0x5000], 0xFF) << "no write enable";
  ASSERT_TRUE(WriteEnable());
  ASSERT_TRUE(Spi({0x02, 0x00, 0x50, 0x00, 0x12, 0x34}));
  EXPECT_EQ(flash.bytes()[0x5000], 0x12);
  EXPECT_EQ(flash.bytes()[0x5001], 0x34);
  Advance(1);

  flash.SetProtect(0x1C);
  ASSERT_TRUE(Spi({0x01, 0x00}));
  EXPECT_EQ(flash.protectBits(), 0x1C) << "no write enable";
  ASSERT_TRUE(WriteEnable());
  ASSERT_TRUE(Spi({0x01, 0x00}));
  EXPECT_EQ(flash.protectBits(), 0x00);
}

TEST_F(ScalerTest, WriteProtectPinKeepsEraseAndProgramFromTheFlash) {
  Build();
  const FamilyCase& c = kFamilyCases[1];
  OpenRegisters(c);
  for (uint8_t bank : {0x06, 0x07}) ASSERT_TRUE(WriteRegister(bank, 0xA8, 0x00));
  ASSERT_TRUE(Send(kIsp, Key(config_.ispKey)));
  ASSERT_TRUE(scaler_->writeProtected());
  auto& flash = scaler_->flash();
  flash.Load(0x1000, Bytes(16, 0x00));
  ASSERT_TRUE(EraseSector(0x1000));
  Advance(100);
  ASSERT_EQ(LargeProgram(0x2000, Pattern(256, 1)).error, kOk);
  ASSERT_TRUE(WriteEnable());
  ASSERT_TRUE(Spi({0x01, 0x00}));
  EXPECT_EQ(flash.bytes()[0x1000], 0x00);
  EXPECT_EQ(flash.bytes()[0x2000], 0xFF);
  EXPECT_EQ(scaler_->blockedByWriteProtect(), 3u);

  ASSERT_TRUE(WriteRegister(c.bank, c.outputReg, c.orBits));
  ASSERT_TRUE(WriteRegister(c.bank, c.enableReg, c.andMask));
  ASSERT_TRUE(EraseSector(0x1000));
  EXPECT_EQ(flash.bytes()[0x1000], 0xFF);
}

TEST_F(ScalerTest, ReadsComeInTheChunksTheHostAsksFor) {
  Build();
  OpenIsp();
  auto& flash = scaler_->flash();
  const Bytes sector = Pattern(0x1000, 0x5A);
  flash.Load(0x3F000, sector);
  for (uint16_t chunk : {64, 256, 4096}) {
    SCOPED_TRACE(chunk);
    ClearLogs();
    auto read = ReadFlash(0x3F000, 0x1000, chunk);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, sector);
    EXPECT_EQ(I2c().size(), 3u + 0x1000 / chunk);
  }
  EXPECT_EQ(In(kRelayRead, kIsp, 4).error, kStalled) << "no command open";
  ASSERT_TRUE(Send(kIsp, {0x10, 0x03, 0x03, 0xF0, 0x00}));
  EXPECT_EQ(In(kRelayRead, kIsp, 4).error, kStalled) << "no 0x11 yet";
  ASSERT_TRUE(Send(kIsp, {0x12}));
  EXPECT_FALSE(Send(kIsp, {0x11})) << "0x11 without a command";
  EXPECT_TRUE(Send(kIsp, {0x12})) << "an end without a command is taken";
  EXPECT_FALSE(Send(kIsp, {0x10})) << "a command needs an opcode";
  EXPECT_FALSE(Send(kIsp, {0x13})) << "no such port string";
}

TEST_F(ScalerTest, FlashSpans16MiBAndAddressesWrapAtItsEnd) {
  Build();
  OpenIsp();
  auto& flash = scaler_->flash();
  ASSERT_EQ(flash.size(), 16u << 20);
  ASSERT_TRUE(EraseSector(0xFFF000));
  Advance(100);
  const Bytes page = Pattern(256, 0x77);
  ASSERT_EQ(LargeProgram(0xFFFF00, page).error, kOk);
  EXPECT_EQ(Bytes(flash.bytes().end() - 256, flash.bytes().end()), page);
  Advance(1);
  flash.Load(0, Bytes{0x01, 0x02});
  auto read = ReadFlash(0xFFFFFE, 4, 4);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (Bytes{page[254], page[255], 0x01, 0x02})) << "a read wraps to address 0";
}

TEST_F(ScalerTest, BankPointerSitsWhereTheFirmwareKeepsIt) {
  Build();
  scaler_->SetBankPointer(0x3000, 0x1F0000);
  OpenIsp();
  auto read = ReadFlash(0x3000, 64, 64);
  ASSERT_TRUE(read);
  EXPECT_EQ(Bytes(read->begin(), read->begin() + 4), (Bytes{0x00, 0x00, 0x1F, 0xFF}));
}

TEST_F(ScalerTest, InjectedFaultsHitTheirCommandTheirTimesOnly) {
  const uint32_t at = 0x20000;
  struct Case {
    const char* name;
    Kind kind;
    uint64_t times;
    std::optional<uint32_t> address;
    int failures;  // of four tries
  } cases[] = {
      {"erase once", Kind::NakErase, 1, at, 1},
      {"erase always", Kind::NakErase, MStarScaler::kForever, std::nullopt, 4},
      {"erase elsewhere", Kind::NakErase, MStarScaler::kForever, at + 0x1000, 0},
      {"program once", Kind::NakProgram, 1, at + 0x80, 1},
      {"program always", Kind::NakProgram, MStarScaler::kForever, at, 4},
      {"program on another page", Kind::NakProgram, MStarScaler::kForever, at + 0x100, 0},
      {"read once", Kind::NakRead, 1, at, 1},
      {"read always", Kind::NakRead, MStarScaler::kForever, std::nullopt, 4},
      {"program corrupted once", Kind::CorruptProgram, 1, at, 1},
      {"program corrupted always", Kind::CorruptProgram, MStarScaler::kForever, at, 4},
      {"read corrupted twice", Kind::CorruptRead, 2, at, 2},
  };
  const Bytes page = Pattern(256, 0x3C);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    OpenIsp();
    scaler_->Inject(c.kind, c.times, c.address);
    int failures = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      bool ok = EraseSector(at);
      Advance(100);
      ok = LargeProgram(at, page).error == kOk && ok;
      Advance(1);
      auto read = ReadFlash(at, 256, 64);
      ok = ok && read && *read == page;
      failures += ok ? 0 : 1;
    }
    EXPECT_EQ(failures, c.failures);
  }
}

TEST_F(ScalerTest, FailedDataReadLeavesTheCommandForItsEnd) {
  Build();
  OpenIsp();
  scaler_->Inject(Kind::NakRead, 1);
  ClearLogs();
  EXPECT_FALSE(ReadFlash(0, 128, 64).has_value());
  auto commands = scaler_->SpiCommands();
  ASSERT_EQ(commands.size(), 1u) << "the end command closed it";
  EXPECT_EQ(commands[0], (Bytes{0x03, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(ReadFlash(0, 128, 64).has_value());
}

}  // namespace

namespace {

TEST_F(ScalerTest, StatusShowsStuckBitsAndAFlashThatStaysBusy) {
  MStarScalerConfig config;
  config.stuckStatusBits = 0x80;
  Build(config);
  OpenIsp();
  EXPECT_EQ(Status(), 0x80);
  ASSERT_TRUE(WriteEnable());
  ASSERT_TRUE(Spi({0x01, 0x00}));
  Advance(20);
  EXPECT_EQ(Status(), 0x80) << "a status write does not clear it";
  scaler_->SetStuckStatusBits(0);
  EXPECT_EQ(Status(), 0x00);

  scaler_->flash().StickBusyAfter(0);
  ASSERT_TRUE(EraseSector(0x1000));
  for (int i = 0; i < 3; ++i) {
    Advance(5000);
    EXPECT_EQ(Status() & 0x01, 0x01);
  }
}

}  // namespace

// The scaler's SPI engines and its gateway programmer over the flash, driven from the wire and
// read back from the flash.
#include <numeric>
#include <string>

#include "scaler_fixture.h"

namespace novatek_test {
namespace {

using sim::NovatekScaler;
using sim::NovatekScalerConfig;

NovatekScalerConfig Flash(size_t mib, std::optional<uint32_t> id = {}) {
  NovatekScalerConfig config;
  config.flashMiB = mib;
  config.jedecId = id;
  return config;
}

TEST_F(ScalerTest, TheIdCustomCommandAnswersThePartsIdOrTheOneConfigured) {
  struct Case {
    size_t mib;
    std::optional<uint32_t> id;
    Bytes expected;
  } cases[] = {
      {2, {}, {0xC2, 0x20, 0x15}},        {16, {}, {0xEF, 0x40, 0x18}},       {32, {}, {0xEF, 0x40, 0x19}},
      {64, {}, {0xC2, 0x20, 0x1A}},       {16, 0x40EF18, {0x40, 0xEF, 0x18}}, {2, 0xBF497F, {0xBF, 0x49, 0x7F}},
      {16, 0x55AA00, {0x55, 0xAA, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mib);
    Build(Flash(c.mib, c.id));
    ASSERT_EQ(EnterIsp(), 0xA500);
    EXPECT_EQ(Custom({0x9F}, 3), c.expected);
    EXPECT_EQ(scaler_->flash().size(), c.mib << 20);
  }
}

TEST_F(ScalerTest, TheSpiCommandEngineReadsAndWritesTheStatusRegister) {
  ASSERT_EQ(EnterIsp(), 0xA500);
  EXPECT_EQ(SpiCommand({0x05}, 1), Bytes{0xAC});
  EXPECT_EQ(GetReg(0xF880), 0x00);
  EXPECT_EQ(SpiCommand({0x06}, 0), Bytes{0xAC});
  EXPECT_EQ(SpiCommand({0x01, 0x9C, 0x02}, 0), Bytes{0xAC});
  sim::Machine::Get().clock().Advance(20);  // the status write's busy time
  EXPECT_EQ(SpiCommand({0x05}, 1), Bytes{0xAC});
  EXPECT_EQ(GetReg(0xF880), 0x9C);
  EXPECT_EQ(scaler_->flash().protectBits(), 0x1C);
  // A command with nothing to read leaves F880 alone.
  EXPECT_EQ(SpiCommand({0x04}, 0), Bytes{0xAC});
  EXPECT_EQ(GetReg(0xF880), 0x9C);
  // What went to the flash, as the host composed it.
  const std::vector<std::pair<Bytes, Bytes>> expected = {
      {{0x05}, {0x00}}, {{0x06}, {}}, {{0x01, 0x9C, 0x02}, {}}, {{0x05}, {0x9C}}, {{0x04}, {}}};
  auto log = scaler_->SpiTransactions();
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].out, expected[i].first) << i;
    EXPECT_EQ(log[i].in, expected[i].second) << i;
    EXPECT_TRUE(log[i].reached);
  }
}

TEST_F(ScalerTest, TheFastReadCustomCommandReadsOneByteWithoutTheExtendedAddress) {
  Build(Flash(32));
  scaler_->LoadFlash(0x6FFF, Bytes{0xAA});
  scaler_->LoadFlash(0x1006FFF, Bytes{0x55});
  ASSERT_EQ(EnterIsp(), 0xA500);
  EXPECT_EQ(Custom({0x0B, 0x00, 0x6F, 0xFF, 0x00}, 1), Bytes{0xAA});
  SetExtend(1);
  EXPECT_EQ(Custom({0x0B, 0x00, 0x6F, 0xFF, 0x00}, 1), Bytes{0xAA});
  EXPECT_EQ(Custom({0x0B, 0x00, 0x7F, 0xFF, 0x00}, 1), Bytes{0xFF});
}

// A transaction the host composes waits for a busy flash; a status read does not.
TEST_F(ScalerTest, HostTransactionsButStatusReadsWaitForABusyFlash) {
  scaler_->LoadFlash(0x6FFF, Bytes{0xAA});
  ASSERT_EQ(EnterIsp(), 0xA500);
  ASSERT_EQ(SpiCommand({0x06}, 0), Bytes{0xAC});
  ASSERT_EQ(SpiCommand({0x01, 0x00, 0x00}, 0), Bytes{0xAC});
  const uint64_t busyUntilUs = scaler_->flash().busyUntilUs();
  ASSERT_GT(busyUntilUs, sim::Machine::Get().clock().NowUs());
  ASSERT_EQ(SpiCommand({0x05}, 1), Bytes{0xAC});
  EXPECT_EQ(GetReg(0xF880), 0x01);  // busy, answered at once
  EXPECT_LT(sim::Machine::Get().clock().NowUs(), busyUntilUs);
  EXPECT_EQ(Custom({0x0B, 0x00, 0x6F, 0xFF, 0x00}, 1), Bytes{0xAA});
  EXPECT_GE(sim::Machine::Get().clock().NowUs(), busyUntilUs);
}

TEST_F(ScalerTest, PageReadsAndChecksumsAddressTheExtendedWindow) {
  struct Case {
    size_t mib;
    uint8_t ext;
    bool high;  // the window above 16 MiB answers, else the low one (the address wraps)
  } cases[] = {{16, 0, false}, {16, 1, false}, {32, 0, false}, {32, 1, true}, {64, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mib) + " MiB ext " + std::to_string(c.ext));
    Build(Flash(c.mib));
    const Bytes low = PatternPage(1), high = PatternPage(2);
    scaler_->LoadFlash(0x400, low);
    if (c.mib > 16 && c.ext) scaler_->LoadFlash((size_t{c.ext} << 24) + 0x400, high);
    ASSERT_EQ(EnterIsp(), 0xA500);
    SetExtend(c.ext);
    const Bytes& expected = c.high ? high : low;
    Bytes read;
    for (uint32_t k = 0; k < 16; ++k) {
      Bytes part = Page32(0x400 + 32 * k);
      read.insert(read.end(), part.begin(), part.end());
    }
    EXPECT_EQ(read, expected);
    EXPECT_EQ(PageChecksum(2), Sum16(expected));
  }
}

TEST_F(ScalerTest, OneGatewayBlockIsErasedAndProgrammedForTheFlashsBusyTime) {
  for (size_t mib : {2, 16, 32, 64}) {
    SCOPED_TRACE(mib);
    Build(Flash(mib));
    const uint32_t address = mib > 16 ? 0x1010000 : 0x10000;
    scaler_->LoadFlash(address, Bytes(0x1000, 0x00));  // old contents: the block must be erased first
    std::vector<Bytes> pages;
    for (uint32_t p = 0; p < 8; ++p) pages.push_back(PatternPage(p + 10));
    ASSERT_EQ(EnterIsp(), 0xA500);
    SetExtend(static_cast<uint8_t>(address >> 24));
    scaler_->flash().ResetCounters();
    const uint64_t startUs = sim::Machine::Get().clock().NowUs();
    SendBlock(address & 0xFFFFFF, pages);
    EXPECT_EQ(PollStatus(500), NovatekScaler::kStatusDone);
    const uint64_t elapsedUs = sim::Machine::Get().clock().NowUs() - startUs;
    // One sector erase and 16 page programs, busy one after the other.
    EXPECT_EQ(scaler_->flash().counters().erases, 1u);
    EXPECT_EQ(scaler_->flash().counters().programs, 16u);
    const uint64_t busyUs = scaler_->flash().counters().busyUs;
    EXPECT_GE(busyUs, scaler_->flash().part().times.sectorErase * 1000);
    EXPECT_GE(elapsedUs, busyUs);
    EXPECT_LT(elapsedUs, std::max<uint64_t>(busyUs, 20000) + 2000);
    Bytes expected;
    uint16_t sum = 0, checksums = 0;
    for (const Bytes& page : pages) {
      expected.insert(expected.end(), page.begin(), page.end());
      sum = static_cast<uint16_t>(sum + Sum16(page));
    }
    EXPECT_EQ(FlashAt(address, 0x1000), expected);
    for (uint32_t p = 0; p < 8; ++p) {
      int checksum = PageChecksum(((address & 0xFFFFFF) >> 9) + p);
      ASSERT_GE(checksum, 0);
      checksums = static_cast<uint16_t>(checksums + checksum);
    }
    EXPECT_EQ(checksums, sum);
    auto blocks = scaler_->Blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, address);
    EXPECT_EQ(blocks[0].eraseOpcode, 0x20);
    EXPECT_EQ(blocks[0].bytesBuffered, 0x1000u);
    EXPECT_EQ(blocks[0].status, NovatekScaler::kStatusDone);
  }
}

TEST_F(ScalerTest, AFivePageBlockProgramsZerosAfterItsPages) {
  ASSERT_EQ(EnterIsp(), 0xA500);
  std::vector<Bytes> pages;
  uint16_t sum = 0;
  for (uint32_t p = 0; p < 5; ++p) {
    pages.push_back(PatternPage(p));
    sum = static_cast<uint16_t>(sum + Sum16(pages.back()));
  }
  SendBlock(0x3000, pages);
  ASSERT_EQ(PollStatus(100), NovatekScaler::kStatusDone);
  EXPECT_EQ(FlashAt(0x3000 + 5 * 512, 3 * 512), Bytes(3 * 512, 0x00));
  uint16_t checksums = 0;
  for (uint32_t p = 0; p < 8; ++p) checksums = static_cast<uint16_t>(checksums + PageChecksum(0x18 + p));
  EXPECT_EQ(checksums, sum);
}

// The erase uses the opcode in F067: one the flash does not know leaves the old bits in.
TEST_F(ScalerTest, TheProgrammerErasesWithTheOpcodeInF067) {
  for (uint8_t opcode : {0x20, 0xD7}) {
    SCOPED_TRACE(opcode);
    Build({});
    scaler_->LoadFlash(0x5000, Bytes(0x1000, 0x0F));
    ASSERT_EQ(EnterIsp(), 0xA500);
    SetReg(0xF067, opcode);
    SendBlock(0x5000, {Bytes(512, 0xF3)});
    ASSERT_EQ(PollStatus(100), NovatekScaler::kStatusDone);
    EXPECT_EQ(FlashAt(0x5000, 1), Bytes{static_cast<uint8_t>(opcode == 0x20 ? 0xF3 : 0x03)});
    EXPECT_EQ(scaler_->Blocks().at(0).eraseOpcode, opcode);
  }
}

TEST_F(ScalerTest, ABlockFailsWithProtectBitsSetAndPassesOnceTheyAreCleared) {
  ASSERT_EQ(EnterIsp(), 0xA500);
  scaler_->flash().SetProtect(0x1C);
  SendBlock(0x8000, {PatternPage(3)});
  EXPECT_EQ(PollStatus(10), NovatekScaler::kStatusFailed);
  EXPECT_EQ(FlashAt(0x8000, 512), Bytes(512, 0xFF));
  EXPECT_EQ(SpiCommand({0x06}, 0), Bytes{0xAC});
  EXPECT_EQ(SpiCommand({0x01, 0x00}, 0), Bytes{0xAC});
  sim::Machine::Get().clock().Advance(20);
  SendBlock(0x8000, {PatternPage(3)});
  EXPECT_EQ(PollStatus(100), NovatekScaler::kStatusDone);
  EXPECT_EQ(FlashAt(0x8000, 512), PatternPage(3));
}

TEST_F(ScalerTest, TheStrictProgrammerWantsAnArmedFullBuffer) {
  NovatekScalerConfig config;
  config.strict = true;
  Build(config);
  ASSERT_EQ(EnterIsp(), 0xA500);
  SendBlock(0x9000, {PatternPage(4)});
  ASSERT_EQ(PollStatus(100), NovatekScaler::kStatusDone);
  // Without the E2 <- 87 arming the trigger fails.
  for (const Bytes& raw : {Bytes{0xB0, 0xFF, 0xF3}, Bytes{0xB0, 0xE2, 0x00}}) ASSERT_EQ(Raw(raw), 0u);
  ASSERT_EQ(Raw({0xB0, 0xFF, 0xF2}), 0u);
  ASSERT_EQ(Raw({0xB0, 0x00, 0x00, 0xA0, 0x00, 0x10, 0x00, 0x00}), 0u);
  ASSERT_EQ(Raw({0x6E, 0x07, 0xB5, 0xF0, 0x0F, 0x6E, 0x91, 0x13, 0xEC, 0x23}), 0u);
  ASSERT_EQ(Raw({0xB0, 0xFF, 0xF2}), 0u);
  EXPECT_EQ(PollStatus(10), NovatekScaler::kStatusFailed);
  EXPECT_EQ(scaler_->Blocks().back().bytesBuffered, 0u);
}

// Each fault knob spends itself on as many blocks as it was given, then the programmer works.
TEST_F(ScalerTest, FaultKnobsFailTheirBlocksAndThenLetGo) {
  struct Case {
    const char* name;
    void (NovatekScaler::*knob)(uint64_t);
    int status;           // of a faulted block
    bool checksumsMatch;  // of a faulted block
  } cases[] = {
      {"status 05", &NovatekScaler::FailStatus, NovatekScaler::kStatusFailed, false},
      {"stuck busy", &NovatekScaler::StickBusy, NovatekScaler::kStatusBusy, false},
      {"wrong checksum", &NovatekScaler::WrongChecksum, NovatekScaler::kStatusDone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({});
    ASSERT_EQ(EnterIsp(), 0xA500);
    (*scaler_.*c.knob)(2);
    const Bytes page = PatternPage(7);
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE(attempt);
      SendBlock(0xA000, {page});
      const bool faulted = attempt < 2;
      EXPECT_EQ(PollStatus(1000), faulted ? c.status : NovatekScaler::kStatusDone);
      uint16_t checksums = 0;
      for (uint32_t p = 0; p < 8; ++p) checksums = static_cast<uint16_t>(checksums + PageChecksum(0x50 + p));
      EXPECT_EQ(checksums == Sum16(page), !faulted || c.checksumsMatch);
    }
    EXPECT_EQ(FlashAt(0xA000, 512), page);
  }
}

// Each unlock and the LEON2 hold, when enforced, gates what it guards until it is done.
TEST_F(ScalerTest, EnforcedUnlocksAndTheLeon2HoldGateWhatTheyGuard) {
  enum Guard { kUnlock1, kUnlock2, kLeon2 };
  for (Guard guard : {kUnlock1, kUnlock2, kLeon2}) {
    for (bool done : {false, true}) {
      SCOPED_TRACE(std::to_string(guard) + (done ? " done" : " not done"));
      NovatekScalerConfig config;
      config.enforceUnlock1 = guard == kUnlock1;
      config.enforceUnlock2 = guard == kUnlock2;
      config.enforceLeon2Hold = guard == kLeon2;
      Build(config);
      ASSERT_EQ(EnterIsp(), 0xA500);
      if (done && guard == kUnlock1) {
        SetReg(config.unlock1.first, config.unlock1.value);
        SetReg(config.unlock1.second, config.unlock1.value);
      }
      SetReg(0xF055, 0x02);
      if (done && guard == kUnlock2) {
        SetReg(config.unlock2.first, config.unlock2.value);
        SetReg(config.unlock2.second, config.unlock2.value);
      }
      for (uint8_t value : {0x02, 0x12}) {
        const Bytes cpu[] = {{0xB0, 0xFF, 0x3D},
                             {0xB0, 0x80, 0x08, 0x00, done ? value : uint8_t(0x00), 0x9F, 0x00, 0x10, 0x00, 0x00},
                             {0xB0, 0x8C, 0x80}};
        for (const Bytes& raw : cpu) ASSERT_EQ(Raw(raw), 0u);
      }
      const bool registersOpen = guard != kUnlock1 || done;
      const bool flashOpen = guard == kUnlock1 || done;
      EXPECT_EQ(GetReg(0xF055), registersOpen ? 0x02 : 0x00);
      EXPECT_EQ(scaler_->leon2Held(), done);
      // Locked registers leave the custom command unarmed; a closed flash reads the idle bus.
      const Bytes id = !registersOpen ? Bytes(3, 0x00) : flashOpen ? Bytes{0xEF, 0x40, 0x18} : Bytes(3, 0xFF);
      EXPECT_EQ(Custom({0x9F}, 3), id);
      if (registersOpen) {
        EXPECT_EQ(scaler_->SpiTransactions().back().reached, flashOpen);
      }
      if (!registersOpen) continue;
      SendBlock(0xB000, {PatternPage(9)});
      EXPECT_EQ(PollStatus(100), flashOpen ? NovatekScaler::kStatusDone : NovatekScaler::kStatusFailed);
    }
  }
}

// The whole ISP entry as a host sends it, against a scaler that enforces every guard: it ends
// unlocked, with its CPU held, the part's erase opcode in F067 and the flash reachable.
TEST_F(ScalerTest, AHostsIspEntryOpensAScalerThatEnforcesEveryGuard) {
  NovatekScalerConfig config;
  config.strict = true;
  config.variant = 0x13;
  config.enforceUnlock1 = config.enforceUnlock2 = config.enforceLeon2Hold = true;
  config.jedecId = 0xBF497F;
  Build(config);
  ASSERT_EQ(EnterIsp(), 0xA500);
  SetReg(config.unlock1.first, config.unlock1.value);
  SetReg(config.unlock1.second, config.unlock1.value);
  const int variant = GetReg(0xF049);
  ASSERT_EQ(variant, 0x13);
  SetReg(0xF055, variant & 0x0F);
  for (uint8_t value : {0x02, 0x12}) {
    ASSERT_EQ(Raw({0xB0, 0xFF, 0x3D}), 0u);
    ASSERT_EQ(Raw({0xB0, 0x80, 0x08, 0x00, value, 0x9F, 0x00, 0x10, 0x00, 0x00}), 0u);
    ASSERT_EQ(Raw({0xB0, 0x8C, 0x80}), 0u);
  }
  const std::pair<uint16_t, uint8_t> special[] = {{0xF1DF, 0x80},
                                                  {0xF1A8, 0x02},
                                                  {0xF068, 0x9F},
                                                  {0xF067, 0x20},
                                                  {0xF0E5, 0x40},
                                                  {0xF0E5, 0x00},
                                                  {0xF0E6, 0x04},
                                                  {0xF04E, 0x00},
                                                  {config.unlock2.first, config.unlock2.value},
                                                  {config.unlock2.second, config.unlock2.value},
                                                  {0xD906, 0x04},
                                                  {0xD905, 0x03},
                                                  {0xD904, 0xFE},
                                                  {0xD90B, 0x84},
                                                  {0xD90C, 0x30},
                                                  {0xF04C, 0x60},
                                                  {0xD929, 0x06}};
  for (auto [reg, value] : special) SetReg(reg, value);
  EXPECT_EQ(Custom({0x9F}, 3), (Bytes{0xBF, 0x49, 0x7F}));
  SetReg(0xF067, 0x20);
  ASSERT_EQ(Out(0x990A, 0x0202, {}), 0u);
  EXPECT_TRUE(scaler_->unlocked1());
  EXPECT_TRUE(scaler_->unlocked2());
  EXPECT_TRUE(scaler_->leon2Held());
  EXPECT_EQ(scaler_->Register(0xF055), 0x03);
  EXPECT_EQ(scaler_->Register(0xD929), 0x06);
  EXPECT_EQ(scaler_->pins(), std::optional<uint8_t>(0x02));
  EXPECT_TRUE(scaler_->Errors().empty()) << scaler_->Errors().front();
  for (const sim::NovatekRegisterWrite& write : scaler_->RegisterWrites())
    EXPECT_TRUE(write.taken) << std::hex << write.address;
  SendBlock(0x2000, {PatternPage(5)});
  EXPECT_EQ(PollStatus(100), NovatekScaler::kStatusDone);
  EXPECT_EQ(FlashAt(0x2000, 512), PatternPage(5));
}

TEST_F(ScalerTest, TheBootRomRunsTheAreaItsTagsChoose) {
  struct Case {
    uint8_t tag1, tag2;
    int area;
  } cases[] = {{0xAA, 0xAA, 1}, {0xAA, 0x00, 1}, {0x00, 0xAA, 2}, {0x00, 0x00, 1}, {0x55, 0xAA, 2}, {0xFF, 0x55, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag1) + "/" + std::to_string(c.tag2));
    Build({});
    scaler_->LoadFlash(0x6000, Bytes{0x00, 0x00, 0x80, 0x00});
    scaler_->LoadFlash(0x7000, Bytes{0x00, 0x80, 0x80, 0x00});
    scaler_->LoadFlash(0x6FFF, Bytes{c.tag1});
    scaler_->LoadFlash(0x7FFF, Bytes{c.tag2});
    sim::NovatekBoot boot = scaler_->Boot();
    EXPECT_EQ(boot.area, c.area);
    EXPECT_EQ(boot.codeStart, c.area == 1 ? 0x8000u : 0x808000u);
    EXPECT_EQ(boot.tag1, c.tag1);
    EXPECT_EQ(boot.tag2, c.tag2);
  }
}

}  // namespace
}  // namespace novatek_test

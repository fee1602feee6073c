// The PD's flash 4CCs, their answers and what they leave in the flash; busy answers and the
// fault knobs.
#include <algorithm>

#include "pd_fixture.h"

namespace tipd_test {
namespace {

using CommandTest = PdTest;

constexpr uint32_t kFree = 0xC0000;  // blank in the factory flash

Bytes Params(uint32_t address, std::initializer_list<uint8_t> more = {}) {
  Bytes bytes = Le32(address);
  bytes.insert(bytes.end(), more);
  return bytes;
}

bool Blank(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

TEST_F(CommandTest, FlrrAnswersTheSumOfEachPointerPair) {
  // Region 1's pair is split across its sector's first and last words.
  const Bytes flash = FlashAt(0, 8192);
  EXPECT_EQ(Le32(flash, 4096) + Le32(flash, 8188), sim::tipd::kRegion1Address);
  EXPECT_NE(Le32(flash, 4096), sim::tipd::kRegion1Address);
  EXPECT_EQ(Le32(Ask(FLrr, {0}, 4)), sim::tipd::kRegion0Address);
  EXPECT_EQ(Le32(Ask(FLrr, {1}, 4)), sim::tipd::kRegion1Address);
  pd_->LoadFlash(4092, Le32(0x100));
  EXPECT_EQ(Le32(Ask(FLrr, {0}, 4)), sim::tipd::kRegion0Address + 0x100);
}

TEST_F(CommandTest, FlrdReadsSixteenBytes) {
  for (uint32_t address : {0u, 0x2000u, 0x2F0Fu, 0xFFFF0u})
    EXPECT_EQ(Ask(FLrd, Le32(address), 16), FlashAt(address, 16)) << address;
}

TEST_F(CommandTest, FlemErasesWholeBlocksAndRefusesBadRanges) {
  struct Case {
    uint32_t address;
    uint8_t blocks;
    int status;
    uint64_t minUs;  // the erase time the command holds the request
  };
  const Case cases[] = {
      {0x2000, 3, 0, 3 * 45000},         // 4 KiB sectors
      {0x80000, 17, 0, 150000 + 45000},  // one 64 KiB block where aligned, then a sector
      {0x2001, 1, 1, 0},                 // not on a block
      {0xFF000, 2, 1, 0},                // past the flash
      {0x100000, 0, 1, 0},               // beyond the flash
      {0x3000, 0, 0, 0},                 // nothing to erase
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Build({});
    const Bytes before = pd_->Flash();
    const uint64_t start = NowUs();
    EXPECT_EQ(Status(FLem, Params(c.address, {c.blocks})), c.status);
    EXPECT_GE(NowUs() - start, c.minUs);
    EXPECT_LT(NowUs() - start, c.minUs + 1000);
    const Bytes after = pd_->Flash();
    const size_t end = c.status == 0 ? c.address + c.blocks * 4096u : c.address;
    for (size_t i = 0; i < after.size(); i += 257) {
      const bool inside = c.status == 0 && i >= c.address && i < end;
      ASSERT_EQ(after[i], inside ? 0xFF : before[i]) << i;
    }
  }
}

TEST_F(CommandTest, FlwdAndsSixtyFourBytesAtTheWritePointerAndMovesOn) {
  ASSERT_EQ(Status(FLad, Le32(kFree + 0xE0)), 0);  // the second chunk crosses a page
  ASSERT_EQ(Status(FLwd, Chunk(1)), 0);
  ASSERT_EQ(Status(FLwd, Chunk(2)), 0);
  EXPECT_EQ(pd_->writePointer(), kFree + 0xE0 + 128);
  EXPECT_EQ(FlashAt(kFree + 0xE0, 64), Chunk(1));
  EXPECT_EQ(FlashAt(kFree + 0x120, 64), Chunk(2));
  // Programming only clears bits.
  ASSERT_EQ(Status(FLad, Le32(kFree + 0xE0)), 0);
  ASSERT_EQ(Status(FLwd, Bytes(64, 0x0F)), 0);
  Bytes anded = Chunk(1);
  for (uint8_t& b : anded) b &= 0x0F;
  EXPECT_EQ(FlashAt(kFree + 0xE0, 64), anded);
}

TEST_F(CommandTest, FlwdAndFladRefuseWhatTheyCannotTake) {
  EXPECT_EQ(Status(FLwd, Chunk(1)), 1);  // no write pointer since the restart
  EXPECT_EQ(Status(FLad, Le32(0x100000)), 1);
  ASSERT_EQ(Status(FLad, Le32(kFree)), 0);
  EXPECT_EQ(Status(FLwd, Bytes(63, 0)), 1);
  EXPECT_EQ(Status(FLad, Le32(0xFFFC0 + 32)), 0);
  EXPECT_EQ(Status(FLwd, Chunk(1)), 1);  // would run past the flash
  EXPECT_TRUE(Blank(FlashAt(kFree, 64)));
  EXPECT_TRUE(Blank(FlashAt(0xFFFE0, 32)));
}

TEST_F(CommandTest, FlwdAnswersBusyWhileTheFlashStillProgramsAndTakesNothing) {
  pd_->SetAnswerAtOnce(true);
  ASSERT_EQ(Status(FLad, Le32(kFree)), 0);
  ASSERT_EQ(Status(FLwd, Chunk(1)), 0);
  EXPECT_EQ(Status(FLwd, Chunk(2)), 0xFF);
  EXPECT_EQ(pd_->writePointer(), kFree + 64);
  EXPECT_TRUE(Blank(FlashAt(kFree + 64, 64)));
  sim::Machine::Get().clock().AdvanceUs(250);  // a 64-byte program is done by then
  EXPECT_EQ(Status(FLwd, Chunk(2)), 0);
  EXPECT_EQ(FlashAt(kFree + 64, 64), Chunk(2));
  EXPECT_EQ(pd_->busyAnswers(), 1u);
}

TEST_F(CommandTest, InjectedAnswersTakeNothingForTheirCount) {
  struct Case {
    const char* command;
    uint8_t number;
    uint8_t status;
  };
  const Case cases[] = {{"FLem", FLem, 0x02}, {"FLad", FLad, 0x01}, {"FLwd", FLwd, 0xFF}, {"FLvy", FLvy, 0x03}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Build({});
    ASSERT_EQ(Status(FLad, Le32(kFree)), 0);
    const Bytes before = pd_->Flash();
    pd_->InjectAnswer(c.command, c.status, 3, 1);
    const Bytes p = c.number == FLwd ? Chunk(1) : c.number == FLem ? Params(kFree, {1}) : Le32(kFree + 0x20000);
    // The first one runs (`after` 1), the next three answer the status, then it runs again.
    std::vector<int> answers;
    for (int i = 0; i < 5; ++i) answers.push_back(Status(c.number, c.number == FLwd ? Chunk(10 + i) : p));
    const int ok = c.number == FLvy ? 1 : 0;  // nothing valid at kFree + 0x20000
    EXPECT_EQ(answers, (std::vector<int>{ok, c.status, c.status, c.status, ok}));
    if (c.number == FLwd) {
      EXPECT_EQ(FlashAt(kFree, 64), Chunk(10));
      EXPECT_EQ(FlashAt(kFree + 64, 64), Chunk(14));
      EXPECT_EQ(pd_->busyAnswers(), 3u);
    } else if (c.number == FLad) {
      EXPECT_EQ(pd_->writePointer(), kFree + 0x20000);
    } else {
      EXPECT_EQ(pd_->Flash(), before);
    }
  }
}

TEST_F(CommandTest, AStuckBusyFlwdNeverTakes) {
  ASSERT_EQ(Status(FLad, Le32(kFree)), 0);
  pd_->InjectAnswer("FLwd", 0xFF);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Status(FLwd, Chunk(1)), 0xFF);
  EXPECT_TRUE(Blank(FlashAt(kFree, 64)));
  pd_->ClearFaults();
  EXPECT_EQ(Status(FLwd, Chunk(1)), 0);
}

TEST_F(CommandTest, FlvyChecksTheRegionAtTheAddress) {
  using sim::tipd::RegionFault;
  struct Case {
    RegionFault fault;
    int status;
  };
  const Case cases[] = {{RegionFault::None, 0},
                        {RegionFault::NoMagic, 1},
                        {RegionFault::BadCheckWord, 1},
                        {RegionFault::LengthBelowHeader, 1}};
  for (const Case& c : cases) {
    sim::tipd::RegionRecipe recipe;
    recipe.fault = c.fault;
    pd_->LoadFlash(kFree, sim::tipd::MakeRegion(recipe));
    EXPECT_EQ(Status(FLvy, Le32(kFree)), c.status) << static_cast<int>(c.fault);
  }
  EXPECT_EQ(Status(FLvy, Le32(sim::tipd::kRegion0Address)), 0);
  EXPECT_EQ(Status(FLvy, Le32(sim::tipd::kRegion0Address + 4096)), 1);
  EXPECT_EQ(Status(FLvy, Le32(0xFFFFFFF0)), 1);
  // A region whose last byte was never written fails its check word.
  sim::tipd::RegionRecipe recipe;
  Bytes region = sim::tipd::MakeRegion(recipe);
  region.back() = 0xFF;
  region.resize(region.size() - 1);
  ASSERT_EQ(Status(FLem, Params(kFree, {static_cast<uint8_t>(region.size() / 4096 + 1)})), 0);
  pd_->LoadFlash(kFree, region);
  EXPECT_EQ(Status(FLvy, Le32(kFree)), 1);
}

TEST_F(CommandTest, GpioCommandsSetAndClearTheirPin) {
  EXPECT_EQ(Status(GPsh, {3}), 0);
  EXPECT_EQ(Status(GPsh, {5}), 0);
  EXPECT_EQ(Status(GPsl, {3}), 0);
  EXPECT_EQ(pd_->gpios(), 1u << 5);
  EXPECT_EQ(Status(GPsh, {32}), 1);
}

TEST_F(CommandTest, PowerLostMidWriteKeepsExactlyWhatWasProgrammed) {
  ASSERT_EQ(Status(FLad, Le32(kFree)), 0);
  ASSERT_EQ(Status(FLwd, Chunk(1)), 0);
  pd_->LosePowerAfter(100);
  ASSERT_EQ(Status(FLwd, Chunk(2)), 0);
  EXPECT_EQ(Run(FLwd, Chunk(3)), kStalled);  // the PD is gone halfway through it
  EXPECT_FALSE(pd_->powered());
  EXPECT_EQ(ReadRegister(0x03, 4).error, kStalled);
  Bytes expected = Chunk(1);
  Bytes two = Chunk(2), three = Chunk(3);
  expected.insert(expected.end(), two.begin(), two.end());
  expected.insert(expected.end(), three.begin(), three.begin() + 36);
  expected.resize(256, 0xFF);
  EXPECT_EQ(FlashAt(kFree, 256), expected);
  pd_->PowerCycle();
  AdvanceMs(1500);
  EXPECT_EQ(Mode(), "APP ");
  EXPECT_EQ(FlashAt(kFree, 256), expected);
}

TEST_F(CommandTest, ACommandWrittenWhileOneRunsIsDropped) {
  // Only a host that does not poll gets here: written straight to the command register.
  Bytes frame = {0x09, 5};
  Bytes p = Params(kFree, {4});
  frame.insert(frame.end(), p.begin(), p.end());
  ASSERT_TRUE(vendor_->i2c().Write(kPdOnBus, frame));
  const Bytes erase = {0x08, 4, 'F', 'L', 'e', 'm'}, rr = {0x08, 4, 'F', 'L', 'r', 'r'};
  ASSERT_TRUE(vendor_->i2c().Write(kPdOnBus, erase));
  ASSERT_TRUE(vendor_->i2c().Write(kPdOnBus, rr));
  EXPECT_EQ(pd_->droppedCommands(), 1u);
  EXPECT_EQ(ReadRegister(0x08, 4).data, (Bytes{'F', 'L', 'e', 'm'}));
  AdvanceMs(180);
  EXPECT_EQ(ReadRegister(0x08, 4).data, Bytes(4, 0));
  EXPECT_EQ(ReadRegister(0x09, 1).data, Bytes{0});
}

}  // namespace
}  // namespace tipd_test

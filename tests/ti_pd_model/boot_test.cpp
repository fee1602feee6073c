// Restart and boot: the boot window, the region the PD runs and the version it then reports.
#include "pd_fixture.h"

namespace tipd_test {
namespace {

using BootTest = PdTest;
using sim::tipd::FlashRecipe;
using sim::tipd::RegionFault;

FlashRecipe Versions(uint32_t v0, uint32_t v1) {
  FlashRecipe recipe;
  recipe.region0.version = v0;
  recipe.region1.version = v1;
  recipe.region1.seed = 7;
  return recipe;
}

TEST_F(BootTest, AfterGaidTheModeReadsBootForTheWindowThenTheRegionRuns) {
  for (uint64_t bootMs : {uint64_t{1500}, uint64_t{300}, uint64_t{0}}) {
    SCOPED_TRACE(bootMs);
    sim::TiPdConfig config;
    config.bootMs = bootMs;
    Build(config, sim::tipd::MakeFlash(Versions(0x00010000, 0x00020000)));
    EXPECT_EQ(Mode(), "APP ");
    ASSERT_EQ(Run(GAID, {}), 0u);
    EXPECT_EQ(pd_->restarts(), 1);
    if (bootMs > 0) {
      EXPECT_EQ(Mode(), "BOOT");
      EXPECT_EQ(CustomerVersion(), 0u);
      AdvanceMs(bootMs - 1);
      EXPECT_EQ(Mode(), "BOOT");
    }
    AdvanceMs(1);
    EXPECT_EQ(Mode(), "APP ");
    EXPECT_EQ(CustomerVersion(), 0x00010000u);
  }
}

TEST_F(BootTest, ThePdRunsRegionZeroWhenValidElseRegionOne) {
  struct Case {
    RegionFault fault0, fault1;
    std::optional<unsigned> running;
    uint32_t version;
    const char* mode;
  };
  const Case cases[] = {
      {RegionFault::None, RegionFault::None, 0u, 0x00010000, "APP "},
      {RegionFault::BadCheckWord, RegionFault::None, 1u, 0x00020000, "APP "},
      {RegionFault::NoMagic, RegionFault::None, 1u, 0x00020000, "APP "},
      {RegionFault::None, RegionFault::NoMagic, 0u, 0x00010000, "APP "},
      {RegionFault::NoMagic, RegionFault::BadCheckWord, std::nullopt, 0, "BOOT"},
      // Valid but without a version record: it runs and reports 0.
      {RegionFault::InvalidKind, RegionFault::None, 0u, 0, "APP "},
  };
  for (const Case& c : cases) {
    FlashRecipe recipe = Versions(0x00010000, 0x00020000);
    recipe.region0.fault = c.fault0;
    recipe.region1.fault = c.fault1;
    Build({}, sim::tipd::MakeFlash(recipe));
    SCOPED_TRACE(static_cast<int>(c.fault0) * 10 + static_cast<int>(c.fault1));
    EXPECT_EQ(Mode(), c.mode);
    EXPECT_EQ(pd_->runningRegion(), c.running);
    EXPECT_EQ(CustomerVersion(), c.version);
  }
}

TEST_F(BootTest, ABlankFlashAndStayInBootKeepTheModeAtBoot) {
  Build({}, {});
  EXPECT_EQ(Mode(), "BOOT");
  Build({});
  pd_->StayInBoot(true);
  EXPECT_EQ(Mode(), "BOOT");
  EXPECT_EQ(CustomerVersion(), 0u);
  pd_->StayInBoot(false);
  EXPECT_EQ(Mode(), "APP ");
}

TEST_F(BootTest, TheVersionFollowsTheRegionWrittenAfterGaid) {
  Build({}, sim::tipd::MakeFlash(Versions(0x00010000, 0x00010000)));
  sim::tipd::RegionRecipe update;
  update.version = 0x00030001;
  update.patchOffset = 0x2F00;
  update.patchLength = 0x101;
  const Bytes region = sim::tipd::MakeRegion(update);
  ASSERT_EQ(region.size(), 0x3001u);
  ASSERT_EQ(WriteRegion(1, region), 0);
  EXPECT_EQ(CustomerVersion(), 0x00010000u);  // the running firmware is what it was
  ASSERT_EQ(WriteRegion(0, region), 0);
  EXPECT_EQ(FlashAt(sim::tipd::kRegion0Address, region.size()), region);
  EXPECT_EQ(FlashAt(sim::tipd::kRegion1Address, region.size()), region);
  ASSERT_EQ(Run(GAID, {}), 0u);
  AdvanceMs(1500);
  EXPECT_EQ(CustomerVersion(), 0x00030001u);
  size_t writes = 0;
  std::vector<Bytes> erases;
  for (const auto& c : pd_->Commands()) {
    if (c.letters == "FLwd") ++writes;
    if (c.letters == "FLem") erases.push_back(c.parameters);
  }
  EXPECT_EQ(writes, 2 * (0x3001 + 63) / 64);
  Bytes erase1 = Le32(sim::tipd::kRegion1Address), erase0 = Le32(sim::tipd::kRegion0Address);
  erase1.push_back(4);
  erase0.push_back(4);
  EXPECT_EQ(erases, (std::vector<Bytes>{erase1, erase0}));
}

TEST_F(BootTest, APowerLossWhileARegionIsWrittenLeavesTheOtherToBoot) {
  sim::tipd::RegionRecipe update;
  update.version = 0x00040000;
  const Bytes region = sim::tipd::MakeRegion(update);
  for (size_t budget : {size_t{0}, size_t{64}, size_t{100}, size_t{4096}, region.size() - 1}) {
    for (unsigned target : {0u, 1u}) {
      SCOPED_TRACE(budget * 10 + target);
      Build({}, sim::tipd::MakeFlash(Versions(0x00010000, 0x00020000)));
      pd_->LosePowerAfter(budget);
      EXPECT_NE(WriteRegion(target, region), 0);
      pd_->PowerCycle();
      AdvanceMs(1500);
      EXPECT_EQ(Mode(), "APP ");
      EXPECT_EQ(pd_->runningRegion(), 1 - target);
      EXPECT_EQ(CustomerVersion(), target == 0 ? 0x00020000u : 0x00010000u);
      // And a run again completes.
      ASSERT_EQ(WriteRegion(target, region), 0);
      ASSERT_EQ(Run(GAID, {}), 0u);
      AdvanceMs(1500);
      EXPECT_EQ(pd_->runningRegion(), 0u);  // region 0 is valid either way
      EXPECT_EQ(CustomerVersion(), target == 0 ? 0x00040000u : 0x00010000u);
    }
  }
}

TEST_F(BootTest, AWholeImageWrittenFromZeroBootsItsRegionZero) {
  FlashRecipe recipe = Versions(0x00050000, 0x00050001);
  recipe.region1Address = 0x40000;
  const Bytes image = sim::tipd::MakeWholeImage(recipe);
  const uint64_t blocks = (image.size() + 4095) / 4096;
  for (uint64_t at = 0; at < blocks; at += 255) {
    Bytes erase = Le32(static_cast<uint32_t>(at * 4096));
    erase.push_back(static_cast<uint8_t>(std::min<uint64_t>(255, blocks - at)));
    ASSERT_EQ(Status(FLem, erase), 0);
  }
  ASSERT_EQ(Status(FLad, Le32(0)), 0);
  for (size_t o = 0; o < image.size(); o += 64) {
    Bytes chunk(64, 0xFF);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(o), std::min<size_t>(64, image.size() - o), chunk.begin());
    ASSERT_EQ(Status(FLwd, chunk), 0);
  }
  EXPECT_EQ(Status(FLvy, Le32(sim::tipd::kRegion0Address)), 0);
  EXPECT_EQ(Status(FLvy, Le32(0x40000)), 0);
  EXPECT_EQ(FlashAt(0, image.size()), image);
  ASSERT_EQ(Run(GAID, {}), 0u);
  AdvanceMs(1500);
  EXPECT_EQ(CustomerVersion(), 0x00050000u);
  EXPECT_EQ(Le32(Ask(FLrr, {1}, 4)), 0x40000u);
}

}  // namespace
}  // namespace tipd_test

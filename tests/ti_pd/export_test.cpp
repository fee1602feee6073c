// The TI PD through the exported functions of the loaded module, against the PD model behind
// the dock's hub: the listed version is the running region's, an update writes both regions
// (or the whole flash) and the PD comes back with the new version; injected faults fail the
// update, leave the second region as it was and never restart the PD.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ti_pd_dock.h"

namespace tipdtest {
namespace {

sim::tipd::RegionRecipe NewRegion() {
  sim::tipd::RegionRecipe recipe;
  recipe.version = kNew;
  recipe.seed = 7;
  return recipe;
}

TEST_F(PdDock, ListsTheRunningRegionsVersion) {
  Start();
  EXPECT_EQ(PdVersion(), kFactory0);
  EXPECT_EQ(pd_->runningRegion(), 0u);
}

TEST_F(PdDock, RegionImageGoesToBothRegionsAndThePdRunsIt) {
  Start();
  const Bytes image = sim::tipd::MakeRegion(NewRegion());
  const size_t length = 0x1000 + 0x2000;
  ASSERT_EQ(image.size(), length);
  WriteImage(image);
  std::string log;
  ASSERT_EQ(Update(&log), 0u) << log;
  EXPECT_TRUE(Region(0, length) == image);
  EXPECT_TRUE(Region(1, length) == image);
  EXPECT_EQ(pd_->restarts(), 1);
  // The next discovery waits out the PD's restart and reads the new version.
  Detect();
  EXPECT_EQ(PdVersion(), kNew);
  EXPECT_EQ(pd_->runningRegion(), 0u);
}

TEST_F(PdDock, RegionOneFirstWhenTheBootFlagsSaySo) {
  sim::TiPdConfig config;
  config.bootFlags = {0xB8};
  Start("", config);
  WriteImage(sim::tipd::MakeRegion(NewRegion()));
  ASSERT_EQ(Update(), 0u);
  std::vector<uint8_t> regions;
  for (const auto& c : pd_->Commands())
    if (c.letters == "FLrr") regions.push_back(c.parameters.at(0));
  EXPECT_EQ(regions, (std::vector<uint8_t>{1, 0}));
  Detect();
  EXPECT_EQ(PdVersion(), kNew);
}

TEST_F(PdDock, WholeImageRewritesTheFlashFromZero) {
  Start();
  sim::tipd::FlashRecipe recipe;
  recipe.region0 = NewRegion();
  recipe.region1 = NewRegion();
  recipe.region1.version = kNew + 1;
  const Bytes whole = sim::tipd::MakeWholeImage(recipe);
  WriteImage(whole);
  std::string log;
  ASSERT_EQ(Update(&log), 0u) << log;
  EXPECT_TRUE(Slice(pd_->Flash(), 0, whole.size()) == whole);
  std::vector<std::string> verified;
  for (const auto& c : pd_->Commands())
    if (c.letters == "FLvy") verified.push_back(std::to_string(c.parameters.at(1) | c.parameters.at(2) << 8));
  EXPECT_EQ(verified.size(), 2u);
  Detect();
  EXPECT_EQ(PdVersion(), kNew);
}

TEST_F(PdDock, APrefixedImageIsRefusedBeforeThePdHearsAnything) {
  Start();
  WriteImage(sim::tipd::Prefixed(sim::tipd::MakeRegion(NewRegion()), 0x12345678));
  pd_->ClearCommands();
  EXPECT_EQ(Update(), 2u);
  EXPECT_TRUE(pd_->Commands().empty());
}

struct Injected {
  const char* name;
  std::function<void(PdDock&, sim::TiPd&)> inject;
  const char* code;  // as the closing line prints it
};

void PrintTo(const Injected& c, std::ostream* os) { *os << c.name; }

class InjectedFault : public PdDock, public ::testing::WithParamInterface<Injected> {};

TEST_P(InjectedFault, FailsAndLeavesTheSecondRegion) {
  Start();
  const Bytes before = pd_->Flash();
  WriteImage(sim::tipd::MakeRegion(NewRegion()));
  GetParam().inject(*this, *pd_);
  std::string log;
  EXPECT_EQ(Update(&log), 2u);
  EXPECT_NE(log.find(std::string("{LIB} Update firmware failed! (") + GetParam().code + ")"), std::string::npos)
      << log.substr(0, 3000);
  EXPECT_EQ(pd_->restarts(), 0) << "restarted after a failure";
  const uint32_t second = pd_->RegionPointer(1);
  EXPECT_TRUE(Slice(pd_->Flash(), second, 0x3000) == Slice(before, second, 0x3000));
  sim::usb::Tree::Get().ClearFaults();
  pd_->ClearFaults();
  // Not restarted, the PD still runs its old firmware.
  Detect();
  EXPECT_EQ(PdVersion(), kFactory0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFault,
    ::testing::Values(
        Injected{"ChunkTransfer",
                 [](PdDock&, sim::TiPd&) {
                   sim::usb::Fault f;
                   f.bRequest = 0xAD;
                   f.nth = 40;
                   f.times = 0;
                   f.error = 31;
                   sim::usb::Tree::Get().InjectFault(f);
                 },
                 "0xe0002004"},
        Injected{"EraseStatus", [](PdDock&, sim::TiPd& pd) { pd.InjectAnswer("FLem", 1); }, "0xe0002009"},
        Injected{"AddressStatus", [](PdDock&, sim::TiPd& pd) { pd.InjectAnswer("FLad", 1); }, "0xe0002002"},
        Injected{"VerifyStatus", [](PdDock&, sim::TiPd& pd) { pd.InjectAnswer("FLvy", 1); }, "0xe000200c"},
        Injected{"StuckBusy", [](PdDock&, sim::TiPd& pd) { pd.InjectAnswer("FLwd", 0xFF); }, "0xe0002405"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tipdtest

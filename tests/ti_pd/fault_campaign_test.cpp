// Updates of the TI PD cut at every k-th request 0xAD (the dock unplugged, the PD's power gone
// with it), then the dock plugged and the PD powered again, and the update run once more: how
// many cuts left the PD running a valid region, and how many re-runs completed. Region images
// write one region at a time, so the other always holds a valid one. A whole image erases the
// flash from 0 first: a cut before region 0 is written again leaves a PD with nothing to run,
// and the re-run cannot start (the PD never reads "APP").
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "ti_pd_dock.h"

namespace tipdtest {
namespace {

struct Profile {
  const char* name;
  bool whole;
  int step;  // 0xAD requests between cuts
};

void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

constexpr int kCuts = 13;
// A region image of 0x3000 bytes takes about 790 requests; the whole image's region 0 (0x2000
// to 0x5000) is written again by about request 650.
constexpr Profile kProfiles[] = {{"Region", false, 60}, {"Whole", true, 60}};

class Cut : public PdDock, public ::testing::WithParamInterface<std::tuple<Profile, int>> {};

TEST_P(Cut, ThePdRunsAValidRegionAndTheRerunCompletes) {
  const auto [profile, k] = GetParam();
  Start();
  sim::tipd::RegionRecipe recipe;
  recipe.version = kNew;
  recipe.seed = 5;
  if (profile.whole) {
    sim::tipd::FlashRecipe flash;
    flash.region0 = flash.region1 = recipe;
    WriteImage(sim::tipd::MakeWholeImage(flash));
  } else {
    WriteImage(sim::tipd::MakeRegion(recipe));
  }
  sim::usb::Fault unplug;
  unplug.action = sim::usb::Fault::Action::Unplug;
  unplug.bRequest = 0xAD;
  unplug.nth = k * profile.step;
  sim::usb::Tree::Get().InjectFault(unplug);
  std::string log;
  const uint32_t cut = Update(&log);
  sim::usb::Tree::Get().ClearFaults();
  EXPECT_NE(cut, 0u) << "the cut did not stop the update";
  EXPECT_EQ(pd_->restarts(), 0);

  // Power comes back with the dock.
  sim::usb::Tree::Get().Plug(*chip_);
  pd_->PowerCycle();
  sim::Machine::Get().clock().Advance(pd_->config().bootMs + 100);
  const bool bootable =
      pd_->runningRegion().has_value() && pd_->IsValidRegion(pd_->RegionPointer(*pd_->runningRegion()));
  uint64_t count = 0;
  ASSERT_EQ(sdk_.DetectUsbHub(&count), 0u);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(sdk_.GetUsbHubList(&hub_, 1), 0u);
  const uint32_t rerun = Update(&log);
  bool completed = false;
  if (rerun == 0) {
    Detect();
    completed = PdVersion() == kNew;
  }
  RecordProperty("bootable", bootable ? 1 : 0);
  RecordProperty("completed", completed ? 1 : 0);
  std::printf("%s cut %d: bootable %d, re-run completed %d\n", profile.name, k, bootable, completed);
  if (profile.whole) {
    // The figure for whole images: a PD left without a region cannot be updated again here;
    // one whose region 0 was written completes.
    if (k * profile.step < 400) {
      EXPECT_FALSE(bootable);
    }
    EXPECT_EQ(completed, bootable);
  } else {
    EXPECT_TRUE(bootable);
    EXPECT_TRUE(completed) << log.substr(0, 3000);
  }
}

INSTANTIATE_TEST_SUITE_P(Campaign, Cut, testing::Combine(testing::ValuesIn(kProfiles), testing::Range(1, kCuts + 1)),
                         [](const testing::TestParamInfo<std::tuple<Profile, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "Cut" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace tipdtest

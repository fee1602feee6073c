// Updates cut at every k-th frame (the PD's power lost there: its banks keep what they got),
// then the PD powered up and the update run once more, for each plan: how many cuts left
// firmware running and how many re-runs completed.
#include <gtest/gtest.h>

#include <cstdio>

#include "wire_fixture.h"

namespace pdtest {
namespace {

using namespace zqi;

struct Plan {
  const char* name;
  bool recovery;
  uint8_t state;  // before the update
  bool alwaysRuns;
};

const std::vector<uint8_t> kOld = PdImage(64, 0x0104, 0x21, 0x11);
const std::vector<uint8_t> kNew = PdImage(48, 0x0105, 0x21, 0x33);
constexpr uint64_t kStep = 151;  // frames between cuts

class Campaign : public WireFixture, public ::testing::WithParamInterface<Plan> {
 protected:
  ResultCode Run() {
    auto ctrl = Ctrl();
    Query(*ctrl);
    DevicePtr device = device_;
    return ctrl->Isp(device, Image(kNew), 0);
  }
  void Prepare(const Plan& p) {
    pd_->pd[0].bank = {kOld, p.state == 5 ? kOld : std::vector<uint8_t>(0x10000, 0xFF)};
    if (p.state == 0) pd_->pd[0].bank[0][300] ^= 1;  // nothing valid: the loader runs
    pd_->PowerUp();
    ASSERT_EQ(pd_->pd[0].state, p.state);
  }
};

TEST_P(Campaign, CutEverywhereThenPowerUpAndRunAgain) {
  const Plan& p = GetParam();
  Start();
  Settings().ZQHub.PdRecovery = p.recovery;
  Prepare(p);
  const uint64_t before = pd_->frames();
  ASSERT_EQ(Run(), ISP_MSG_NEED_RESET);
  const uint64_t total = pd_->frames() - before;

  size_t cuts = 0, runs = 0, completed = 0, expectedCompleted = 0;
  for (uint64_t k = 1; k < total; k += kStep) {
    SCOPED_TRACE(k);
    Prepare(p);
    Settings().ZQHub.PdRecovery = p.recovery;
    pd_->nackAt = pd_->frames() + k + 6;  // past the version read of Run
    const ResultCode cut = Run();
    EXPECT_TRUE(IsFailure(cut)) << std::hex << cut;
    pd_->PowerUp();
    ++cuts;
    const uint8_t state = pd_->pd[0].state;
    if (state != 0) ++runs;
    // Recovery is refused for a PD that runs its copy in bank 1.
    const bool refused = p.recovery && state == 7;
    if (!refused) ++expectedCompleted;
    const ResultCode again = Run();
    EXPECT_EQ(again, refused ? PD_ERR_NOT_SUPPORT_RECOVERY : ISP_MSG_NEED_RESET);
    if (again == ISP_MSG_NEED_RESET) {
      ++completed;
      EXPECT_TRUE(std::equal(kNew.begin(), kNew.end(), pd_->pd[0].bank[0].begin()));
    }
  }
  std::printf("%s: %zu cuts, firmware ran after %zu, %zu re-runs completed\n", p.name, cuts, runs, completed);
  EXPECT_GT(cuts, 10u);
  if (p.alwaysRuns) EXPECT_EQ(runs, cuts);
  EXPECT_EQ(completed, expectedCompleted);
}

INSTANTIATE_TEST_SUITE_P(Plans, Campaign,
                         ::testing::Values(Plan{"recovery", true, 3, true}, Plan{"single", true, 5, true},
                                           Plan{"two-bank", true, 0, false}, Plan{"cleared", false, 5, false}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace pdtest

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

const Bytes kOld = PdImage(64, 0x0104, 0x21, 0x11);
const Bytes kNew = PdImage(48, 0x0105, 0x21, 0x33);
constexpr uint64_t kStep = 151;  // transactions between cuts

class Campaign : public WireFixture, public ::testing::WithParamInterface<Plan> {
 protected:
  ResultCode Run() {
    auto ctrl = Ctrl();
    Query(*ctrl);
    return Update(*ctrl, kNew);
  }
  void Prepare(const Plan& p) {
    const Bytes blank(0x10000, 0xFF);
    Banks(p.state == 0 ? sim::zq8372::Broken(kOld, sim::zq8372::Break::kSum) : kOld, p.state == 5 ? kOld : blank);
    ASSERT_EQ(pd_->State(0), p.state);
  }
};

TEST_P(Campaign, CutEverywhereThenPowerUpAndRunAgain) {
  const Plan& p = GetParam();
  Start();
  Settings().ZQHub.PdRecovery = p.recovery;
  Prepare(p);
  const uint64_t before = pd_->transactions();
  ASSERT_EQ(Run(), ISP_MSG_NEED_RESET);
  const uint64_t total = pd_->transactions() - before;

  size_t cuts = 0, runs = 0, completed = 0, expectedCompleted = 0;
  for (uint64_t k = 1; k < total; k += kStep) {
    SCOPED_TRACE(k);
    Prepare(p);
    pd_->LosePowerAfterTransactions(k + 2);  // past the version read of Run
    const ResultCode cut = Run();
    EXPECT_TRUE(IsFailure(cut)) << std::hex << cut;
    pd_->ClearFaults();
    pd_->PowerCycle();
    ++cuts;
    const uint8_t state = pd_->State(0);
    if (state != sim::Zq8372Pd::kLoader) ++runs;
    // Recovery is refused for a PD that runs its copy in bank 1.
    const bool refused = p.recovery && state == sim::Zq8372Pd::kBank1;
    if (!refused) ++expectedCompleted;
    const ResultCode again = Run();
    EXPECT_EQ(again, refused ? PD_ERR_NOT_SUPPORT_RECOVERY : ISP_MSG_NEED_RESET);
    if (again == ISP_MSG_NEED_RESET) {
      ++completed;
      EXPECT_TRUE(Holds(0, kNew));
    }
  }
  std::printf("%s: %zu cuts, firmware ran after %zu, %zu re-runs completed\n", p.name, cuts, runs, completed);
  EXPECT_GT(cuts, 10u);
  if (p.alwaysRuns) {
    EXPECT_EQ(runs, cuts);
  }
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

// Updates through the exports cut at every k-th step (the PD unplugged from the k-th transfer
// on, or its flash's power lost after k steps of programmed bytes), then the PD powered up and
// the update run once more, for each profile: how many cuts left a valid bank running and how
// many re-runs completed.
#include <cstdio>

#include "machine_exports.h"

namespace pdtest {
namespace {

enum class Cut { kUnplug, kPowerLoss };

struct Profile {
  const char* name;
  bool hub;
  bool recovery;
  Cut cut;
  bool bothValid;  // else bank 1 is erased first: one valid bank
};

constexpr size_t kCuts = 16;

class Campaign : public MachineExports, public ::testing::WithParamInterface<Profile> {
 protected:
  void SetUp() override {
    const Profile& p = GetParam();
    const std::string zqhub = p.recovery ? "PdRecovery=1\n" : "";
    if (p.hub) {
      Boot("dock-zq8373-chain.json", zqhub);
      pd_ = sim::Zq8373Chain(*sim::FindHubVendor("dock")).at(0);
    } else {
      Boot("zq8373-billboard.json", zqhub, kBillboard);
      board_ = sim::FindZq8373Billboard("pd");
      pd_ = board_->sharedCore();
    }
    if (!p.bothValid) pd_->flash().Load(kBank, Bytes(0x10000, 0xFF));
    original_ = pd_->Flash();
    kind_ = p.hub ? 3 : 2;
    WritePart(NewPart(kind_, p.hub ? 0x60 : 0x38));
  }
  void PowerUp() {
    pd_->flash().ClearFaults();
    pd_->flash().PowerOn();
    if (board_) {
      PowerCycle(*board_);
    } else {
      // The dock comes back with its PD powered up again.
      sim::usb::Tree::Get().Plug(sim::FindHubVendor("dock")->chip());
      pd_->PowerCycle();
    }
  }
  void Restore() {
    pd_->flash().Load(0, original_);
    PowerUp();
  }
  uint32_t Update() {
    Detect();
    const uint32_t rc = sdk_.UpdateFw(&hubs_[0], Firmware(kind_), kImage);
    sdk_.UninitializeSDK();
    return rc;
  }
  // A valid bank runs: the PD left mask ROM for a bank whose firmware it checks as good.
  bool ValidBankRuns() const {
    const uint8_t block = pd_->runningBlock();
    return block != 0 && pd_->BankVersion(block == 1 ? 0 : kBank).has_value();
  }

  sim::Zq8373Billboard* board_ = nullptr;
  std::shared_ptr<sim::Zq8373Pd> pd_;
  Bytes original_;
  uint32_t kind_ = 0;
};

TEST_P(Campaign, CutEverywhereThenPowerUpAndRunAgain) {
  const Profile& p = GetParam();
  Restore();
  ASSERT_TRUE(ValidBankRuns());
  auto& tree = sim::usb::Tree::Get();
  Detect();
  tree.log().Clear();
  const size_t programmedBefore = pd_->flash().counters().bytesProgrammed;
  ASSERT_EQ(sdk_.UpdateFw(&hubs_[0], Firmware(kind_), kImage), 0u);
  sdk_.UninitializeSDK();
  const size_t transfers = tree.log().transfers.size();
  const size_t programmed = pd_->flash().counters().bytesProgrammed - programmedBefore;
  ASSERT_GT(transfers, kCuts);
  ASSERT_GT(programmed, kCuts);

  size_t cuts = 0, runs = 0, completed = 0;
  for (size_t i = 1; i < kCuts; ++i) {
    SCOPED_TRACE(i);
    Restore();
    Detect();
    if (p.cut == Cut::kUnplug) {
      sim::usb::Fault fault;
      fault.action = sim::usb::Fault::Action::Unplug;
      fault.nth = static_cast<int>(transfers * i / kCuts);
      fault.times = 0;
      tree.InjectFault(fault);
    } else {
      pd_->flash().LosePowerAfter(programmed * i / kCuts);
    }
    EXPECT_EQ(sdk_.UpdateFw(&hubs_[0], Firmware(kind_), kImage), 2u);
    sdk_.UninitializeSDK();
    tree.ClearFaults();
    PowerUp();
    ++cuts;
    if (ValidBankRuns()) ++runs;
    if (Update() == 0u) {
      PowerUp();
      if (pd_->runningVersion() == 0x0106) ++completed;
    }
  }
  std::printf("%s: %zu cuts, a valid bank ran after %zu, %zu re-runs completed\n", p.name, cuts, runs, completed);
  // With one valid bank, only the bank choice of PdRecovery keeps it out of the cut's way.
  if (p.bothValid || p.recovery) {
    EXPECT_EQ(runs, cuts);
  }
  EXPECT_EQ(completed, cuts);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Campaign,
                         ::testing::Values(Profile{"BillboardRecoveryUnplug", false, true, Cut::kUnplug, true},
                                           Profile{"BillboardRecoveryPowerLoss", false, true, Cut::kPowerLoss, true},
                                           Profile{"BillboardPlainUnplug", false, false, Cut::kUnplug, true},
                                           Profile{"BillboardPlainPowerLoss", false, false, Cut::kPowerLoss, true},
                                           Profile{"HubRecoveryUnplug", true, true, Cut::kUnplug, true},
                                           Profile{"HubRecoveryPowerLoss", true, true, Cut::kPowerLoss, true},
                                           Profile{"HubPlainUnplug", true, false, Cut::kUnplug, true},
                                           Profile{"HubPlainPowerLoss", true, false, Cut::kPowerLoss, true},
                                           Profile{"BillboardOneValidBankPlain", false, false, Cut::kUnplug, false},
                                           Profile{"HubOneValidBankPlain", true, false, Cut::kUnplug, false},
                                           Profile{"BillboardOneValidBankRecovery", false, true, Cut::kUnplug, false},
                                           Profile{"HubOneValidBankRecovery", true, true, Cut::kUnplug, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pdtest

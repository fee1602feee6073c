// Updates cut at every k-th step, then the hub powered again and the update run once more: how
// many cuts left the hub running a checked bank, and how many re-runs completed. A cut is a power
// loss after k * 4 KiB programmed bytes (the flash keeps what was programmed so far) or an unplug
// at the k-th of every so many control transfers (HID: set reports); the profiles are the filter and HID
// transports, one and two banks, and a code-sign hub that holds a real key.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

#include "hub_update_fixture.h"

namespace hubctrltest {
namespace {

struct Campaign {
  size_t cuts = 0, bootable = 0, completed = 0;
};

enum class CutKind { kPowerLoss, kUnplug };

struct Profile {
  const char* name;
  bool dual;  // FWRecovery: the bank that runs is never written
  bool hid;
  bool codesign;
  CutKind cut;
};

constexpr CodesignHub kCodesignHub{"4797", 10, sim::hub::ChipId::kZq4797, 5, true};
constexpr size_t kStep = 0x1000;   // programmed bytes between power-loss cuts
constexpr int kTransferStep = 40;  // control transfers between unplug cuts
constexpr int kCuts = 12;

class FaultCampaign : public HubUpdate {
 protected:
  // One cut at `k`: the update fails, the hub is powered again, the update runs again.
  void CutAndRerun(const Profile& p, int k, Campaign& out) {
    const std::string zqhub = p.dual ? "FWRecovery=1\n" : "";
    hid_ = p.hid;
    const Signer signer(kCodesignHub.engine);
    if (p.codesign) {
      BootCodesign(zqhub, kCodesignHub, signer.Key());
      if (testing::Test::HasFatalFailure()) return;
      WriteFile("fw/hub.bin", signer.Sign(Spec(0x0106)).file);
    } else {
      Boot(zqhub, 0x0105);
      WriteImage("fw/hub.bin", 0x0106);
    }
    if (p.cut == CutKind::kPowerLoss) {
      vendor_->flash().chip().LosePowerAfter(static_cast<size_t>(k) * kStep);
    } else {
      sim::usb::Fault unplug;
      // Through the HID function every request rides in feature reports.
      if (p.hid) unplug.scope = sim::usb::Fault::Scope::HidSetReport;
      unplug.action = sim::usb::Fault::Action::Unplug;
      unplug.device = vendor_->chip().name();
      unplug.nth = k * kTransferStep;
      sim::usb::Tree::Get().InjectFault(unplug);
    }
    testing::internal::CaptureStdout();
    const uint32_t cut = UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin");
    sim::usb::Tree::Get().ClearFaults();
    // The HID profile's update went through feature reports, beyond the discovery probe's two.
    if (p.hid) {
      EXPECT_GT(sim::usb::Tree::Get().log().hidReports.size(), 16u);
    }
    vendor_->flash().chip().ClearFaults();
    // The hub is plugged back; power comes back to the flash with it.
    if (p.cut == CutKind::kUnplug) sim::usb::Tree::Get().Plug(vendor_->chip());
    vendor_->flash().chip().PowerOn();
    vendor_->PowerCycle();
    sim::Machine::Get().clock().Advance(vendor_->config().absentMs);
    uint64_t count = 0;
    DetectUsbHub(&count);
    ++out.cuts;
    const std::string cutLog = testing::internal::GetCapturedStdout();
    EXPECT_NE(cut, 0u) << cutLog;  // the cut stopped the update
    if (count != 1) ADD_FAILURE() << "hubs after the cut: " << count << cutLog.substr(0, 3000);
    if (count != 1) return;
    std::vector<UsbHubRecord> hubs(1);
    GetUsbHubList(hubs.data(), 1);
    const uint16_t bcd = BcdDevice(hubs[0]);
    if (vendor_->runningBank() && (bcd == 0x0105 || bcd == 0x0106)) ++out.bootable;
    testing::internal::CaptureStdout();
    hubs_ = hubs;
    const uint32_t rerun = UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin");
    const std::string log = testing::internal::GetCapturedStdout();
    if (rerun != 0) {
      ADD_FAILURE() << log.substr(0, 4000);
      return;
    }
    ResetAndDetect();
    if (BcdDevice(hubs_[0]) == 0x0106) ++out.completed;
  }
};

const Profile kProfiles[] = {
    {"DualBank", true, false, false, CutKind::kPowerLoss},
    {"SingleBank", false, false, false, CutKind::kPowerLoss},
    {"DualBankUnplug", true, false, false, CutKind::kUnplug},
    {"SingleBankUnplug", false, false, false, CutKind::kUnplug},
    {"HidDualBank", true, true, false, CutKind::kPowerLoss},
    {"HidDualBankUnplug", true, true, false, CutKind::kUnplug},
    {"CodesignDualBank", true, false, true, CutKind::kPowerLoss},
    {"CodesignDualBankUnplug", true, false, true, CutKind::kUnplug},
};

// (profile, the cut's number k). Each cut runs in its own process.
class Cut : public FaultCampaign, public testing::WithParamInterface<std::tuple<Profile, int>> {};

TEST_P(Cut, TheHubBootsAndTheRerunCompletes) {
  const auto [profile, k] = GetParam();
  Campaign c;
  CutAndRerun(profile, k, c);
  RecordProperty("bootable", static_cast<int>(c.bootable));
  RecordProperty("completed", static_cast<int>(c.completed));
  std::printf("%s cut %d: bootable %zu, re-run completed %zu\n", profile.name, k, c.bootable, c.completed);
  ASSERT_EQ(c.cuts, 1u);
  // With two banks the running one is never touched; with one the cut may leave the mask ROM.
  if (profile.dual) {
    EXPECT_EQ(c.bootable, 1u);
  }
  EXPECT_EQ(c.completed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Campaign, Cut, testing::Combine(testing::ValuesIn(kProfiles), testing::Range(1, kCuts + 1)),
                         [](const testing::TestParamInfo<std::tuple<Profile, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "Cut" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace hubctrltest

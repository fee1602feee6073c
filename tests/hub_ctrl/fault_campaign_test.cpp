// Updates cut by a power loss at every k-th part of the image (the flash keeps what was
// programmed so far), then the hub powered again and the update run once more: how many cuts
// left the hub running a checked bank, and how many re-runs completed.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

#include "hub_update_fixture.h"

namespace hubctrltest {
namespace {

struct Campaign {
  size_t cuts = 0, bootable = 0, completed = 0;
};

class FaultCampaign : public HubUpdate {
 protected:
  // One cut after `bytes` programmed bytes: the update fails, the hub is powered again.
  void CutAndRerun(const std::string& zqhub, size_t bytes, Campaign& out) {
    Boot(zqhub, 0x0105);
    WriteImage("fw/hub.bin", 0x0106);
    vendor_->flash().chip().LosePowerAfter(bytes);
    testing::internal::CaptureStdout();
    const uint32_t cut = UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin");
    vendor_->flash().chip().ClearFaults();
    // Power comes back to the flash with the hub.
    vendor_->flash().chip().PowerOn();
    vendor_->PowerCycle();
    sim::Machine::Get().clock().Advance(vendor_->config().absentMs);
    uint64_t count = 0;
    DetectUsbHub(&count);
    ++out.cuts;
    const std::string cutLog = testing::internal::GetCapturedStdout();
    EXPECT_NE(cut, 0u) << cutLog;  // the cut stopped the update
    if (count != 1) return;
    std::vector<UsbHubRecord> hubs(1);
    GetUsbHubList(hubs.data(), 1);
    const uint16_t bcd = BcdDevice(hubs[0]);
    if (bcd == 0x0105 || bcd == 0x0106) ++out.bootable;
    testing::internal::CaptureStdout();
    hubs_ = hubs;
    const uint32_t rerun = UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin");
    const std::string log = testing::internal::GetCapturedStdout();
    if (rerun != 0) {
      ADD_FAILURE() << log;
      return;
    }
    ResetAndDetect();
    if (BcdDevice(hubs_[0]) == 0x0106) ++out.completed;
  }
};

constexpr size_t kStep = 0x1000;  // programmed bytes between cuts

// (FW recovery, the cut's number k: the power fails after k * kStep programmed bytes). Each cut
// runs in its own process.
class Cut : public FaultCampaign, public testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(Cut, TheHubBootsAndTheRerunCompletes) {
  const auto [dual, k] = GetParam();
  Campaign c;
  CutAndRerun(dual ? "FWRecovery=1\n" : "", static_cast<size_t>(k) * kStep, c);
  RecordProperty("bootable", static_cast<int>(c.bootable));
  RecordProperty("completed", static_cast<int>(c.completed));
  std::printf("%s cut %d: bootable %zu, re-run completed %zu\n", dual ? "dual bank" : "single bank", k, c.bootable,
              c.completed);
  ASSERT_EQ(c.cuts, 1u);
  // With two banks the running one is never touched; with one the cut leaves the mask ROM.
  if (dual) EXPECT_EQ(c.bootable, 1u);
  EXPECT_EQ(c.completed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Campaign, Cut, testing::Combine(testing::Bool(), testing::Range(1, 13)),
                         [](const testing::TestParamInfo<std::tuple<bool, int>>& info) {
                           return std::string(std::get<0>(info.param) ? "DualBank" : "SingleBank") + "Cut" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace hubctrltest

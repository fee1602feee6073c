// What follows the flashing: no reset with the device left open, resets of every updated item,
// and the wait for the device to come back with the new versions.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "device/zq_device_manager.h"
#include "sim/usb.h"

namespace enginetest {
namespace {

using namespace zqi;

constexpr FwItem kNoKind{FW_KIND_ANY, FW_VENDOR_ZQ, 0, 0x13};

uint32_t ScalerVersion(const IspDeviceInfo& device) { return device.fwLists[FW_KIND_SCALER].at(0).version; }

// Hot-plug requests the hub received (the chip's reset).
size_t HotPlugRequests() {
  size_t n = 0;
  for (const auto& t : sim::usb::Tree::Get().log().With(0x81)) n += t.setup.wValue == 3;
  return n;
}

class ResetTest : public AgentTest {
 protected:
  // A dock whose scaler runs 0x12; after a restart it runs `newVersion`.
  void Build(uint8_t newVersion) {
    Start();
    hub_ = &AddHub("dock", 1, 0x12);
    hub_->onRestart = [newVersion](sim::HubVendor& v, sim::HubVendor::Restart) {
      v.SetRegister(VersionRegister(FW_KIND_SCALER), newVersion);
    };
    scaler_ = Place(FW_KIND_SCALER);
    device_ = Only();
    ASSERT_TRUE(device_);
    ASSERT_EQ(ScalerVersion(*device_), 0x12u);
    original_ = device_;
    CaptureMessages();
    sim::usb::Tree::Get().log().Clear();
  }

  sim::HubVendor* hub_ = nullptr;
  std::shared_ptr<FakeCtrl> scaler_;
  std::shared_ptr<IspDeviceInfo> device_, original_;
};

TEST_F(ResetTest, ModeZeroLeavesTheDeviceOpenAndModeTwoResetsEveryUpdatedItem) {
  Build(0x13);
  EXPECT_EQ(agent_->UpdateFw(device_, Package({ImageOf({WithVersion(kScaler, 0x13)})}, 0)), ISP_MSG_NEED_RESET);
  EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), device_);
  EXPECT_TRUE(scaler_->resetCalls.empty());
  ZqDeviceManager::GetInstance().PostProcessIsp(device_);

  // Two images: every region of a kind gets its reset, in order; results are not looked at.
  scaler_->onReset = [](const FwItem&) { return ZQ_ERR_RESET; };
  auto first = ImageOf({WithVersion(kScaler, 0x13), kNoKind});
  auto second = ImageOf({{FW_KIND_SCALER, FW_VENDOR_MSTAR, 0, 0x14}});
  EXPECT_EQ(agent_->UpdateFw(device_, Package({first, second}, 2)), ISP_MSG_NEED_RESET);
  ASSERT_EQ(scaler_->resetCalls.size(), 2u);
  EXPECT_EQ(scaler_->resetCalls[0].key.version, 0x13u);
  EXPECT_EQ(scaler_->resetCalls[1].key.version, 0x14u);
  EXPECT_TRUE(HasMessage(0, "Reset Scaler ....."));
  EXPECT_FALSE(HasMessage(0, "Reset Scaler complete."));
  EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), nullptr);

  // Nothing to reset unless the folded result asks for it.
  scaler_->resetCalls.clear();
  scaler_->ispResults = {ISP_MSG_NEED_REPLUG};
  EXPECT_EQ(agent_->UpdateFw(device_, Package({first}, 2)), ISP_MSG_NEED_REPLUG);
  EXPECT_TRUE(scaler_->resetCalls.empty());
  EXPECT_EQ(device_, original_);
}

TEST_F(ResetTest, ModeThreeWaitsForTheDeviceAndTakesItsNewRecord) {
  Build(0x13);
  const uint64_t start = Now();
  // The hub's own region carries no version (the base loader's), and one region names no kind:
  // neither has anything to show.
  auto image = ImageOf({WithVersion(kScaler, 0x13), kHub, kNoKind});
  EXPECT_EQ(agent_->UpdateFw(device_, Package({image}, 3)), ZQ_NO_ERR);
  EXPECT_EQ(HotPlugRequests(), 1u);  // the scaler's reset restarted the hub
  EXPECT_TRUE(HasMessage(0, "Reset Scaler complete."));
  EXPECT_NE(device_, original_);
  EXPECT_TRUE(device_->IsSameDevice(*original_));
  EXPECT_EQ(ScalerVersion(*device_), 0x13u);
  EXPECT_GE(Now() - start, 3000u + 500u);
  EXPECT_LT(Now() - start, 3000u + 4 * 500u);
  EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), nullptr);
}

TEST_F(ResetTest, ModeThreeFailsWhenTheDeviceComesBackWithTheOldVersion) {
  Build(0x12);
  const uint64_t start = Now();
  EXPECT_EQ(agent_->UpdateFw(device_, Package({ImageOf({WithVersion(kScaler, 0x13)})}, 3)), ISP_ERR_VERIFY_DEVICE);
  EXPECT_GE(Now() - start, 3000u + 20 * 500u);
  EXPECT_EQ(device_, original_);
}

TEST_F(ResetTest, ModeThreeNeverValidatesARegionBeyondTheThirdIndex) {
  Build(0x13);
  auto image = ImageOf({WithVersion(kScaler, 0x13), {FW_KIND_SCALER, FW_VENDOR_MSTAR, 3, 0x13}});
  EXPECT_EQ(agent_->UpdateFw(device_, Package({image}, 3)), ISP_ERR_VERIFY_DEVICE);
  EXPECT_EQ(device_, original_);
}

TEST_F(ResetTest, ModeThreeFailsWhenTheDeviceNeverComesBack) {
  Build(0x13);
  scaler_->onReset = [this](const FwItem&) {
    sim::usb::Tree::Get().Unplug(hub_->chip());
    return ZQ_NO_ERR;
  };
  const uint64_t start = Now();
  EXPECT_EQ(agent_->UpdateFw(device_, Package({ImageOf({WithVersion(kScaler, 0x13)})}, 3)), DEV_ERR_NO_MATCH_DEVICE);
  EXPECT_GE(Now() - start, 3000u + 20 * 500u);
  EXPECT_EQ(device_, original_);

  // Plugged in again, it is found and validated.
  sim::usb::Tree::Get().Plug(hub_->chip());
  hub_->SetRegister(VersionRegister(FW_KIND_SCALER), 0x13);
  scaler_->onReset = [](const FwItem&) { return ZQ_NO_ERR; };
  EXPECT_EQ(agent_->UpdateFw(device_, Package({ImageOf({WithVersion(kScaler, 0x13)})}, 3)), ZQ_NO_ERR);
  EXPECT_NE(device_, original_);
}

TEST_F(ResetTest, ResettingOneItemOpensAndClosesTheDevice) {
  Build(0x13);
  EXPECT_EQ(agent_->ResetDevice(nullptr, kScaler), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(agent_->ResetDevice(device_, {FW_KIND_MCU, FW_VENDOR_ZQ, 0}), ZQ_ERR_INVALID_PARAM);
  EXPECT_TRUE(scaler_->resetCalls.empty());
  EXPECT_EQ(agent_->ResetDevice(device_, kScaler), ZQ_NO_ERR);
  EXPECT_EQ(HotPlugRequests(), 1u);
  EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), nullptr);
  EXPECT_TRUE(HasMessage(0, "Reset Scaler ....."));
  EXPECT_TRUE(HasMessage(0, "Reset Scaler complete."));
}

}  // namespace
}  // namespace enginetest

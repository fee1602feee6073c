// Opening a device for an update, the authenticity check of code-sign hubs, and releasing
// every handle again, as the simulated hubs and PD devices see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/zq_hub_driver.h"
#include "device/zq_usb_driver.h"
#include "manager_fixture.h"

namespace managertest {
namespace {

using zqi::DeviceKey;
using zqi::IspDeviceInfo;
using zqi::ZqHubDriver;
using zqi::ZqUsbDriver;

constexpr uint8_t kRegisterRead = 0x72;

DeviceKey Key(const std::shared_ptr<IspDeviceInfo>& device) { return DeviceKey(std::in_place_index<1>, device); }

class OpenRelease : public ManagerTest {
 protected:
  // root 1: a plain ZQ4723 (filter driver), root 2: a code-sign ZQ4723, root 3: a ZQ4723
  // updated through HID, root 4: a ZQ8373 billboard device.
  void Build(bool genuine = true) {
    plain_ = &AddHub("plain", {&Root(), 1}, Chip("4723").Build(), false);
    sim::AttachHubVendor(*plain_);
    signer_ = &AddHub("signer", {&Root(), 2}, Chip("4723").Vendor(10, '1').Build(), false);
    sim::HubVendorConfig config;
    config.codesign = true;
    config.fakeAuthenticity = !genuine;
    sim::AttachHubVendor(*signer_, config);
    hid_ = &AddHub("hid", {&Root(), 3}, Chip("4723").Vendor(15, '1').Build(), false, true);
    sim::AttachHubVendor(*hid_);
    PdOptions pd;
    pd.name = "pd";
    pd_ = &AddZqPd(Tree::Get(), {&Root(), 4}, pd);

    hubs_ = Acquire(HubFilter());
    billboards_ = Acquire(BillboardFilter());
    ASSERT_EQ(hubs_.size(), 3u);
    ASSERT_EQ(billboards_.size(), 1u);
    Log().Clear();
  }

  std::shared_ptr<IspDeviceInfo> Plain() const { return hubs_[0]; }
  std::shared_ptr<IspDeviceInfo> Signer() const { return hubs_[1]; }
  std::shared_ptr<IspDeviceInfo> Hid() const { return hubs_[2]; }
  std::shared_ptr<IspDeviceInfo> Billboard() const { return billboards_[0]; }

  static size_t Count(uint8_t bRequest) { return Log().With(bRequest).size(); }

  // One register read through the hub transport, as a controller would send it.
  static ResultCode ReadRegister(const std::shared_ptr<IspDeviceInfo>& device) {
    uint8_t value = 0;
    return ZqHubDriver::GetInstance().ControlTransfer(Key(device), 0xC0, kRegisterRead, 4, 0x0600, &value, 1);
  }

  static size_t FilterEnumerations() {
    const auto& io = Log().ioctls;
    return std::count_if(io.begin(), io.end(), [](const IoctlRecord& r) { return r.code == 0x222004; });
  }

  ZqHubChip* plain_ = nullptr;
  ZqHubChip* signer_ = nullptr;
  ZqHubChip* hid_ = nullptr;
  ZqPdChip* pd_ = nullptr;
  DeviceList hubs_;
  DeviceList billboards_;
};

TEST_F(OpenRelease, CodesignHubIsCheckedOnceForTwoOpens) {
  Build();
  EXPECT_EQ(Manager().PreProcessIsp(Signer()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().PreProcessIsp(Signer()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().openDevice(), Signer());

  const auto exchange = Log().With(0x71);
  ASSERT_EQ(exchange.size(), 2u);
  for (const auto& t : exchange) {
    EXPECT_EQ(t.setup.bmRequestType, 0xC0);
    EXPECT_EQ(t.setup.wLength, 1);
    EXPECT_EQ(t.device, signer_->usb2().instanceId());
    EXPECT_EQ(t.error, 0u);
  }
  EXPECT_EQ(exchange[1].data, Bytes{0x01});
  EXPECT_EQ(ReadRegister(Signer()), zqi::ZQ_NO_ERR);
}

TEST_F(OpenRelease, HubThatIsNotGenuineIsNotOpenedForAnUpdate) {
  Build(false);
  EXPECT_EQ(Manager().PreProcessIsp(Signer()), zqi::CS_ERR_AUTHORIZATION_FAILED);
  EXPECT_EQ(Manager().openDevice(), nullptr);
  EXPECT_EQ(Count(0x71), 2u);
}

TEST_F(OpenRelease, HubsWithoutCodeSigningNeverSeeTheCheck) {
  Build();
  EXPECT_EQ(Manager().PreProcessIsp(Plain()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().PreProcessIsp(Hid()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().openDevice(), Hid());
  EXPECT_EQ(Count(0x71), 0u);
  EXPECT_EQ(ReadRegister(Plain()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(ReadRegister(Hid()), zqi::ZQ_NO_ERR);
  const auto reads = Log().With(kRegisterRead);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].transport, Transport::Filter);
  EXPECT_EQ(reads[1].transport, Transport::Hid);
}

TEST_F(OpenRelease, RememberedDeviceIsOpenedAgainAfterATeardown) {
  Build();
  ASSERT_EQ(Manager().PreProcessIsp(Signer()), zqi::ZQ_NO_ERR);
  // A discovery run closes every hub handle: the device must be opened and checked again.
  Acquire(HubFilter());
  EXPECT_EQ(Manager().openDevice(), nullptr);
  Log().Clear();
  EXPECT_EQ(Manager().PreProcessIsp(Signer()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Count(0x71), 2u);
  EXPECT_EQ(ReadRegister(Signer()), zqi::ZQ_NO_ERR);

  // A teardown behind the manager's back: the transport opens it again.
  ZqHubDriver::GetInstance().TearDown();
  EXPECT_EQ(Manager().PreProcessIsp(Signer()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(ReadRegister(Signer()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Log().With(kRegisterRead).size(), 2u);
}

TEST_F(OpenRelease, ACodesignBillboardIsOpenedThroughWinUsbWithoutTheHubsCheck) {
  // The authenticity check is a hub request over the hub transport: a billboard is reached
  // through WinUSB, so its code-sign flag asks for nothing.
  PdOptions pd;
  pd.name = "signing-pd";
  pd.strings = PdStringsBuilder("8373", 10).RunState('1').CodeSign('1').Build();
  AddZqPd(Tree::Get(), {&Root(), 1}, pd);
  const DeviceList billboards = Acquire(BillboardFilter());
  ASSERT_EQ(billboards.size(), 1u);
  const auto& billboard = billboards[0];
  ASSERT_TRUE(billboard->chip->codesignSupport);
  Log().Clear();

  EXPECT_EQ(Manager().PreProcessIsp(billboard), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().openDevice(), billboard);
  EXPECT_EQ(Count(0x71), 0u);
  uint8_t answer[2] = {};
  EXPECT_EQ(zqi::ZqUsbDriver::GetInstance().ControlTransfer(Key(billboard), 0xC0, 0x82, 2, 2, answer, 2),
            zqi::ZQ_NO_ERR);
  EXPECT_EQ(Log().With(0x82, Transport::WinUsb).size(), 1u);
  EXPECT_EQ(Manager().PostProcessIsp(billboard), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().openDevice(), nullptr);
  EXPECT_NE(zqi::ZqUsbDriver::GetInstance().ControlTransfer(Key(billboard), 0xC0, 0x82, 2, 2, answer, 2),
            zqi::ZQ_NO_ERR);
}

TEST_F(OpenRelease, PostProcessOfDevicesNeverOpened) {
  Build();
  EXPECT_EQ(Manager().PostProcessIsp(Plain()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().PostProcessIsp(Billboard()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().PreProcessIsp(nullptr), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(Manager().PostProcessIsp(nullptr), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_TRUE(Log().transfers.empty());
}

TEST_F(OpenRelease, PostProcessClosesOneDevice) {
  Build();
  ASSERT_EQ(Manager().PreProcessIsp(Plain()), zqi::ZQ_NO_ERR);
  ASSERT_EQ(Manager().PreProcessIsp(Hid()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().PostProcessIsp(Hid()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().openDevice(), nullptr);
  EXPECT_EQ(ReadRegister(Hid()), zqi::DEV_ERR_NO_DEVICE);
  EXPECT_EQ(ReadRegister(Plain()), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Log().With(kRegisterRead).size(), 1u);
}

TEST_F(OpenRelease, ReleaseClosesEveryHandle) {
  Build();
  for (const auto& device : {Plain(), Signer(), Hid(), Billboard()}) {
    ASSERT_EQ(Manager().PreProcessIsp(device), zqi::ZQ_NO_ERR);
  }
  uint8_t answer[2] = {};
  ASSERT_EQ(ZqUsbDriver::GetInstance().ControlTransfer(Key(Billboard()), 0xC0, 0x82, 2, 2, answer, 2), zqi::ZQ_NO_ERR);
  const size_t enumerations = FilterEnumerations();
  Log().Clear();

  EXPECT_EQ(Manager().ReleaseDevice(), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Manager().openDevice(), nullptr);
  for (const auto& device : {Plain(), Signer(), Hid()}) EXPECT_EQ(ReadRegister(device), zqi::DEV_ERR_NO_DEVICE);
  EXPECT_EQ(ZqUsbDriver::GetInstance().ControlTransfer(Key(Billboard()), 0xC0, 0x82, 2, 2, answer, 2),
            zqi::DEV_ERR_NO_DEVICE);
  EXPECT_TRUE(Log().transfers.empty());
  EXPECT_TRUE(Log().hidReports.empty());

  // The filter driver was closed too: the next open lists its hubs afresh.
  ASSERT_EQ(Manager().PreProcessIsp(Plain()), zqi::ZQ_NO_ERR);
  EXPECT_GE(enumerations, 1u);
  EXPECT_EQ(FilterEnumerations(), 1u);
  EXPECT_EQ(ReadRegister(Plain()), zqi::ZQ_NO_ERR);
}

TEST_F(OpenRelease, OpenFailuresPassTheTransportCode) {
  Build();
  Tree::Get().Unplug(*pd_);
  EXPECT_EQ(Manager().PreProcessIsp(Billboard()), zqi::DEV_ERR_OPEN_DEVICE);
  Tree::Get().Unplug(*hid_);
  EXPECT_EQ(Manager().PreProcessIsp(Hid()), zqi::DEV_ERR_OPEN_DEVICE);
  EXPECT_EQ(Manager().openDevice(), nullptr);
}

}  // namespace
}  // namespace managertest

// Discovery through the agent: versions read through the controllers over the hub, devices
// that cannot be opened left out, and what the image's version is compared with.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "sim/usb.h"

namespace enginetest {
namespace {

using namespace zqi;

uint32_t VersionOf(const IspDeviceInfo& device, const FwItem& key) {
  for (const FwItem& item : device.fwLists[key.kind])
    if (item.vendor == key.vendor && item.index == key.index) return item.version;
  return 0xDEAD;
}

TEST_F(AgentTest, DiscoveryReadsVersionsThroughTheControllersAndDropsDevicesThatCannotBeOpened) {
  Start();
  sim::HubVendorConfig slaveHub;
  slaveHub.slaveHubInfo = {0x01, 0x23, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  AddHub("dock", 1, 0x12, slaveHub, Strings().Vendor(13, '1'));
  sim::HubVendorConfig fake;
  fake.codesign = true;
  fake.fakeAuthenticity = true;  // fails the authenticity check, so it cannot be opened
  AddHub("fake", 2, 0x34, fake, Strings().Vendor(10, '1'));
  auto scaler = Place(FW_KIND_SCALER);

  auto devices = Acquire();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->usb->serialNumber, std::string("SN-dock"));
  EXPECT_EQ(VersionOf(*devices[0], kScaler), 0x12u);  // read from the hub register over the bus
  EXPECT_EQ(VersionOf(*devices[0], {FW_KIND_HUB, FW_VENDOR_ZQ, 1}), 0x0123u);
  ASSERT_EQ(devices[0]->subFwList.size(), 1u);
  EXPECT_EQ(devices[0]->subFwList[0].version, 0x07u);
  EXPECT_EQ(VersionOf(*devices[0], kHub), 0x0105u);  // the hub's own from its descriptor
  EXPECT_FALSE(sim::usb::Tree::Get().log().With(0x72).empty());

  // Without the per-device open every matched device comes back, with the record's versions.
  sim::usb::Tree::Get().log().Clear();
  scaler->versionQueries.clear();
  devices = Acquire(2);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(VersionOf(*devices[0], kScaler), kFwVersionUnknown);
  EXPECT_TRUE(scaler->versionQueries.empty());
  EXPECT_TRUE(sim::usb::Tree::Get().log().transfers.size() > 0);
  EXPECT_TRUE(sim::usb::Tree::Get().log().With(0x71).empty());
}

TEST_F(AgentTest, DiscoveryKeepsTheRecordsVersionWhenTheControllerHasNoNewOne) {
  Start();
  AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  for (ResultCode answer : {FW_MSG_VERSION_SAME, ZQ_ERR_NOT_SUPPORT, I2C_ERR_SEND_COMMAND}) {
    scaler->onGetFwVersion = [answer](const FwItem&, uint32_t& version) {
      version = 0x99;
      return answer;
    };
    auto device = Only();
    ASSERT_TRUE(device);
    EXPECT_EQ(VersionOf(*device, kScaler), kFwVersionUnknown) << std::hex << answer;
  }
  EXPECT_EQ(scaler->versionQueries.size(), 3u);
}

TEST_F(AgentTest, NoDeviceIsNoSuccess) {
  Start();
  EXPECT_TRUE(Acquire(0, DEV_ERR_NO_DEVICE).empty());
}

TEST_F(AgentTest, ComparesTheDevicesVersionWithTheSettingsOrTheImage) {
  Start({}, "[Scaler]\nBinFile=a.bin\nBinFileVersion=12\n[Scaler2]\nBinFile=b.bin\n");
  AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  ASSERT_EQ(device->fwLists[FW_KIND_SCALER].size(), 1u);
  device->fwLists[FW_KIND_SCALER].push_back({FW_KIND_SCALER, FW_VENDOR_MSTAR, 1, 0x20});  // a second scaler

  // The settings give the first scaler's image version: no controller is asked.
  EXPECT_EQ(agent_->GetBinFwVersion(device, {FW_KIND_SCALER, 0, 0, u"a.bin"}), FW_MSG_VERSION_SAME);
  EXPECT_TRUE(scaler->binPaths.empty());

  struct Case {
    ResultCode answer;
    uint32_t imageVersion;
    std::u16string path;
    ResultCode expected;
  };
  const Case cases[] = {
      {ZQ_NO_ERR, 0x21, u"b.bin", FW_MSG_VERSION_LARGER},  {ZQ_NO_ERR, 0x20, u"b.bin", FW_MSG_VERSION_SAME},
      {ZQ_NO_ERR, 0x1F, u"b.bin", FW_MSG_VERSION_SMALLER}, {ZQ_ERR_NOT_SUPPORT, 0x01, u"b.bin", FW_MSG_VERSION_LARGER},
      {ZQ_NO_ERR, 0x01, u"", FW_MSG_VERSION_LARGER},
  };
  for (const Case& c : cases) {
    scaler->onGetBinFwVersion = [c](uint32_t& version) {
      version = c.imageVersion;
      return c.answer;
    };
    EXPECT_EQ(agent_->GetBinFwVersion(device, {FW_KIND_SCALER, 1, 0, c.path}), c.expected) << c.imageVersion;
  }
  // The image is read from where it is loaded: relative to the library's folder.
  ASSERT_FALSE(scaler->binPaths.empty());
  EXPECT_EQ(scaler->binPaths.back(), dir_.path() / "b.bin");

  // A controller that succeeds without a version leaves the device's: the same.
  scaler->onGetBinFwVersion = [](uint32_t&) { return ZQ_NO_ERR; };
  EXPECT_EQ(agent_->GetBinFwVersion(device, {FW_KIND_SCALER, 1, 0, u"b.bin"}), FW_MSG_VERSION_SAME);
  EXPECT_EQ(agent_->GetBinFwVersion(device, {FW_KIND_SCALER, 5, 0, u"b.bin"}), FW_MSG_VERSION_LARGER);
  EXPECT_EQ(agent_->GetBinFwVersion(nullptr, {FW_KIND_SCALER, 1, 0, u"b.bin"}), FW_MSG_VERSION_LARGER);
}

TEST_F(AgentTest, AnUnreadVersionIsNewerThanAnyImage) {
  Start();
  AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  scaler->onGetFwVersion = [](const FwItem&, uint32_t&) { return ZQ_ERR_NOT_SUPPORT; };
  scaler->onGetBinFwVersion = [](uint32_t& version) {
    version = 0x30;
    return ZQ_NO_ERR;
  };
  auto device = Only();
  ASSERT_TRUE(device);
  EXPECT_EQ(agent_->GetBinFwVersion(device, {FW_KIND_SCALER, 0, 0, u"s.bin"}), FW_MSG_VERSION_SMALLER);
}

}  // namespace
}  // namespace enginetest

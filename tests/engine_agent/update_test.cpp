// The update run: how the images' results fold into one, the code-sign retry on the virtual
// clock, the second pass with its wait and reopen.
#include <gtest/gtest.h>

#include <tuple>

#include "agent_fixture.h"
#include "device/zq_device_manager.h"
#include "sim/usb.h"

namespace enginetest {
namespace {

using namespace zqi;

std::shared_ptr<FwImage> ScalerImage(uint32_t version = 0x13) { return ImageOf({WithVersion(kScaler, version)}); }

std::tuple<uint32_t, uint8_t, uint32_t, uint32_t> Fields(const FwItem& item) {
  return {item.kind, item.vendor, item.index, item.version};
}

TEST_F(AgentTest, FoldsTheResultsOfThePackagesImages) {
  Start();
  AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  CaptureMessages();
  struct Case {
    std::vector<ResultCode> results;
    ResultCode expected;
    size_t flashed;
  };
  const Case cases[] = {
      {{ISP_MSG_NEED_RESET, ISP_MSG_NEED_REPLUG}, ISP_MSG_NEED_REPLUG, 2},
      {{ISP_MSG_NEED_RESET, ISP_MSG_NEED_REPLUG, ISP_MSG_FORCE_WAIT_RESET}, ISP_MSG_FORCE_WAIT_RESET, 3},
      {{ISP_MSG_NEED_RESET, ZQ_ERR_NOT_SUPPORT}, ZQ_ERR_NOT_SUPPORT, 2},
      {{ZQ_ERR_NOT_SUPPORT, ISP_MSG_NEED_RESET}, ISP_MSG_NEED_RESET, 2},
      {{ISP_MSG_DO_NOT_CONTINUE, ZQ_NO_ERR, ZQ_NO_ERR}, ISP_MSG_DO_NOT_CONTINUE, 1},
      {{ISP_ERR_VERIFY_FLASH, ISP_MSG_NEED_RESET}, ISP_ERR_VERIFY_FLASH, 1},
      {{ZQ_NO_ERR, ISP_MSG_NEED_REBOOT}, ISP_MSG_NEED_REBOOT, 2},
  };
  for (const Case& c : cases) {
    scaler->ispCalls.clear();
    scaler->ispResults.assign(c.results.begin(), c.results.end());
    std::vector<std::shared_ptr<FwImage>> images;
    for (size_t i = 0; i < c.results.size(); ++i) images.push_back(ScalerImage());
    EXPECT_EQ(agent_->UpdateFw(device, Package(images)), c.expected) << std::hex << c.expected;
    ASSERT_EQ(scaler->ispCalls.size(), c.flashed);
    for (size_t i = 0; i < c.flashed; ++i) EXPECT_EQ(scaler->ispCalls[i].image, images[i]);
    EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), nullptr);  // closed again
  }
  EXPECT_TRUE(HasMessage(0, "Update Scaler firmware....."));
  EXPECT_TRUE(HasMessage(0, "Update Scaler firmware does not support!\n"));
  EXPECT_TRUE(HasMessage(0, "Update Scaler firmware complete.\n"));
  EXPECT_TRUE(HasMessage(3, "Update Scaler firmware failed(0xe000200c).\n"));
}

TEST_F(AgentTest, RefusesAnEmptyPackageAndAnImageWithoutRegionsBeforeOpening) {
  Start();
  AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  std::shared_ptr<IspDeviceInfo> none;
  EXPECT_EQ(agent_->UpdateFw(none, Package({ScalerImage()})), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(agent_->UpdateFw(device, nullptr), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(agent_->UpdateFw(device, Package({})), ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(agent_->UpdateFw(device, Package({ScalerImage(), ImageOf({})})), FW_ERR_INVALID_PARAM);
  EXPECT_EQ(agent_->UpdateFw(device, Package({ScalerImage(), nullptr})), FW_ERR_INVALID_PARAM);
  EXPECT_TRUE(scaler->ispCalls.empty());
  EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), nullptr);
}

TEST_F(AgentTest, AnItemWithoutAControllerFailsTheUpdateCleanly) {
  Start();
  AddHub("dock", 1);
  auto device = Only();
  ASSERT_TRUE(device);
  // A scaler of a maker no controller serves.
  const FwItem unserved{FW_KIND_SCALER, FW_VENDOR_ROHM, 0, 0x13};
  device->fwLists[FW_KIND_SCALER] = {unserved};
  EXPECT_EQ(agent_->UpdateFw(device, Package({ImageOf({unserved})})), ISP_ERR_NOT_SUPPORT);
}

TEST_F(AgentTest, TheBackupBankIsWrittenByTheHubsController) {
  Start();
  AddHub("dock", 1);
  auto hub = Place(FW_KIND_HUB);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  EXPECT_EQ(agent_->UpdateFw(device, Package({ScalerImage()}, 1, UPDATE_TYPE_BACKUP)), ISP_MSG_NEED_RESET);
  ASSERT_EQ(hub->ispCalls.size(), 1u);
  EXPECT_EQ(hub->ispCalls[0].updateType, UPDATE_TYPE_BACKUP);
  EXPECT_TRUE(scaler->ispCalls.empty());
}

TEST_F(AgentTest, RetriesAFailedCodeSignCheckAfterAResetRetryTimeIntervalApart) {
  Start({}, "[MpOption]\nMaxRetryTimes=2\nRetryTimeInterval=40\n");
  sim::HubVendor& hub = AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  const auto original = device;
  CaptureMessages();
  sim::usb::Tree::Get().log().Clear();
  const int restarts = hub.restarts();
  scaler->ispResults = {HID_ERR_CODESIGN_EXAMINE_FAIL, HID_ERR_CODESIGN_EXAMINE_FAIL, HID_ERR_CODESIGN_EXAMINE_FAIL};

  EXPECT_EQ(agent_->UpdateFw(device, Package({ScalerImage()})), HID_ERR_CODESIGN_EXAMINE_FAIL);
  ASSERT_EQ(scaler->ispCalls.size(), 3u);
  ASSERT_EQ(scaler->resetCalls.size(), 2u);
  EXPECT_EQ(scaler->resetCalls[0].atMs, scaler->ispCalls[0].atMs);  // the first reset at once
  EXPECT_EQ(scaler->resetCalls[1].atMs - scaler->ispCalls[1].atMs, 40u);
  EXPECT_EQ(Now(), scaler->ispCalls[2].atMs);  // no wait after the last count
  EXPECT_EQ(hub.restarts() - restarts, 2);     // each reset took the hub off the bus and back
  EXPECT_EQ(sim::usb::Tree::Get().log().With(0x81).size(), 2u);
  // Each retry flashes the record of the device that came back.
  EXPECT_NE(scaler->ispCalls[1].device, scaler->ispCalls[0].device);
  EXPECT_NE(scaler->ispCalls[2].device, scaler->ispCalls[1].device);
  EXPECT_EQ(device, scaler->ispCalls[2].device);
  EXPECT_TRUE(device->IsSameDevice(*original));
  EXPECT_TRUE(HasMessage(1, "Reset and retry to update Scaler. (count = 1) \n"));
  EXPECT_TRUE(HasMessage(1, "Reset and retry to update Scaler. (count = 2) \n"));
  EXPECT_TRUE(HasMessage(3, "Update Scaler firmware failed(0xe0010302).\n"));

  // A retry that passes ends the retries.
  scaler->ispCalls.clear();
  scaler->resetCalls.clear();
  scaler->ispResults = {HID_ERR_CODESIGN_EXAMINE_FAIL, ISP_MSG_NEED_RESET};
  EXPECT_EQ(agent_->UpdateFw(device, Package({ScalerImage()})), ISP_MSG_NEED_RESET);
  EXPECT_EQ(scaler->ispCalls.size(), 2u);
  EXPECT_EQ(scaler->resetCalls.size(), 1u);
}

TEST_F(AgentTest, AControllerThatGrowsTheImagesRegionListLeavesTheAgentWithItsOwnCopies) {
  // The image is shared: a controller may add regions during Isp or Reset, moving the list.
  Start({}, "[MpOption]\nMaxRetryTimes=1\n");
  AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  CaptureMessages();
  const FwItem written = WithVersion(kScaler, 0x13);
  auto grow = [](FwImage& image) {
    std::vector<FwRegion> more(image.regions.size() + 1024, image.regions.back());
    more.back().item = {FW_KIND_ANY, FW_VENDOR_ZQ, 0, 0};  // a region of no kind: never reset
    image.regions = std::move(more);
  };
  scaler->onIsp = [&](const FakeCtrl::IspCall& call) { grow(*call.image); };
  scaler->ispResults = {HID_ERR_CODESIGN_EXAMINE_FAIL, ISP_MSG_NEED_RESET};
  auto image = ScalerImage();
  EXPECT_EQ(agent_->UpdateFw(device, Package({image})), ISP_MSG_NEED_RESET);
  ASSERT_EQ(scaler->resetCalls.size(), 1u);
  EXPECT_EQ(Fields(scaler->resetCalls[0].key), Fields(written)) << "the retry resets the item that was flashed";
  EXPECT_TRUE(HasMessage(0, "Update Scaler firmware complete.\n"));

  // The resets after flashing take the items before the first controller call.
  scaler->resetCalls.clear();
  scaler->onIsp = nullptr;
  scaler->ispResults = {ISP_MSG_NEED_RESET};
  scaler->onReset = [&](const FwItem&) {
    grow(*image);
    return ZQ_NO_ERR;
  };
  image = ScalerImage();
  EXPECT_EQ(agent_->UpdateFw(device, Package({image}, RESET_MODE_RESET)), ISP_MSG_NEED_RESET);
  ASSERT_EQ(scaler->resetCalls.size(), 1u);
  EXPECT_EQ(Fields(scaler->resetCalls[0].key), Fields(written));
}

TEST_F(AgentTest, WithoutRetriesAFailedCodeSignCheckFailsAtOnce) {
  Start({}, "[MpOption]\nMaxRetryTimes=0\n");
  AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  CaptureMessages();
  scaler->ispResults = {HID_ERR_CODESIGN_EXAMINE_FAIL};
  EXPECT_EQ(agent_->UpdateFw(device, Package({ScalerImage()})), HID_ERR_CODESIGN_EXAMINE_FAIL);
  EXPECT_EQ(scaler->ispCalls.size(), 1u);
  EXPECT_TRUE(scaler->resetCalls.empty());
  EXPECT_TRUE(HasMessage(3, "Update Scaler firmware failed(0xe0010302).\n"));
}

TEST_F(AgentTest, RunsTheSecondPassOnTheDeviceThatCameBack) {
  Start("ResetTimeoutMs=700\n");
  sim::HubVendor& hub = AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  const auto original = device;
  // The first pass switches the chip's bank: it drops off the bus for a second.
  scaler->onIsp = [&](const FakeCtrl::IspCall& call) {
    if (call.updateType != UPDATE_TYPE_SECOND_PASS) sim::usb::Tree::Get().Reenumerate(hub.chip(), 1000);
  };
  scaler->ispResults = {ISP_MSG_NEED_UPDATE_AGAIN, ISP_MSG_NEED_RESET};

  EXPECT_EQ(agent_->UpdateFw(device, Package({ScalerImage()})), ISP_MSG_NEED_RESET);
  ASSERT_EQ(scaler->ispCalls.size(), 2u);
  EXPECT_EQ(scaler->ispCalls[0].updateType, UPDATE_TYPE_NORMAL);
  EXPECT_EQ(scaler->ispCalls[1].updateType, UPDATE_TYPE_SECOND_PASS);
  // ResetTimeoutMs, then polls 500 ms apart until the device is back.
  const uint64_t waited = scaler->ispCalls[1].atMs - scaler->ispCalls[0].atMs;
  EXPECT_GE(waited, 1200u);
  EXPECT_LT(waited, 1700u);
  EXPECT_EQ(scaler->ispCalls[1].device, device);
  EXPECT_NE(device, original);
  EXPECT_TRUE(device->IsSameDevice(*original));
  EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), nullptr);
}

TEST_F(AgentTest, ASecondPassThatCannotFindTheDeviceKeepsTheCallersRecord) {
  Start("ResetTimeoutMs=0\n");
  sim::HubVendor& hub = AddHub("dock", 1);
  auto scaler = Place(FW_KIND_SCALER);
  auto device = Only();
  ASSERT_TRUE(device);
  const auto original = device;
  CaptureMessages();
  scaler->onIsp = [&](const FakeCtrl::IspCall&) { sim::usb::Tree::Get().Unplug(hub.chip()); };
  scaler->ispResults = {ISP_MSG_NEED_UPDATE_AGAIN};
  const uint64_t start = Now();
  EXPECT_EQ(agent_->UpdateFw(device, Package({ScalerImage()})), DEV_ERR_NO_MATCH_DEVICE);
  EXPECT_GE(Now() - start, 20u * 500u);
  EXPECT_EQ(scaler->ispCalls.size(), 1u);
  EXPECT_EQ(device, original);
  for (const Message& m : messages_) EXPECT_EQ(m.text.find("firmware failed"), std::string::npos) << m.text;
}

TEST_F(AgentTest, TheSecondPassOfABillboardFindsItByItsPdKind) {
  Start("ResetTimeoutMs=0\n");
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::ZqPdChip& pd = sim::usb::AddZqPd(tree, {&tree.HostControllers().front()->rootHub(), 2}, {});
  auto ctrl = Place(FW_KIND_PD);
  std::vector<std::shared_ptr<IspDeviceInfo>> devices;
  ASSERT_EQ(agent_->AcquireDevice({INST_TARGET_BILLBOARD, FW_KIND_PD, 0, 0, 1, 0}, devices), ZQ_NO_ERR);
  ASSERT_EQ(devices.size(), 1u);
  auto device = devices[0];
  const auto original = device;
  ctrl->onIsp = [&](const FakeCtrl::IspCall& call) {
    if (call.updateType != UPDATE_TYPE_SECOND_PASS) tree.Reenumerate(pd, 700);
  };
  ctrl->ispResults = {ISP_MSG_NEED_UPDATE_AGAIN, ZQ_NO_ERR};
  EXPECT_EQ(agent_->UpdateFw(device, Package({ImageOf({{FW_KIND_PD, FW_VENDOR_ZQ, 0, 0x0200}})})), ZQ_NO_ERR);
  ASSERT_EQ(ctrl->ispCalls.size(), 2u);
  EXPECT_EQ(ctrl->ispCalls[1].updateType, UPDATE_TYPE_SECOND_PASS);
  EXPECT_NE(device, original);
  EXPECT_TRUE(device->IsSameDevice(*original));
}

TEST_F(AgentTest, AZq4710IsSwitchedToMaskCodeBeforeItsFirmwareIsWritten) {
  Start();
  const auto strings = [](bool maskRom) {
    sim::usb::HubStringsBuilder b("4710", 60);
    b.FormatLevel('4').VendorFormat("10").Firmware("1.02.03", "FW-BUILD-0042", "ZQ-RELEASE-A");
    if (maskRom) b.MaskRom();
    return b;
  };
  sim::HubVendorConfig config;
  config.maskCodeGate = std::make_pair(uint16_t{0x06FF}, uint8_t{1});
  sim::HubVendor& hub = AddHub("dock", 1, 0x12, config, strings(false));
  auto ctrl = Place(FW_KIND_HUB);
  auto device = Only();
  ASSERT_TRUE(device);
  ASSERT_EQ(device->chip->chipId, CHIP_ZQ4710);
  ASSERT_FALSE(device->chip->maskRomMode);
  const auto original = device;

  EXPECT_EQ(agent_->UpdateFw(device, Package({ImageOf({kHub})})), ISP_MSG_NEED_RESET);
  EXPECT_TRUE(hub.inMaskRom());
  ASSERT_EQ(ctrl->ispCalls.size(), 1u);
  EXPECT_TRUE(ctrl->ispCalls[0].device->chip->maskRomMode);
  EXPECT_EQ(device, ctrl->ispCalls[0].device);
  EXPECT_NE(device, original);

  // A chip that comes back running its firmware is not flashed.
  hub.onRestart = [&](sim::HubVendor& v, sim::HubVendor::Restart) { v.chip().SetStrings(strings(false).Build()); };
  hub.chip().SetStrings(strings(false).Build());
  device = Only();
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->chip->maskRomMode);
  const auto before = device;
  EXPECT_EQ(agent_->UpdateFw(device, Package({ImageOf({kHub})})), ISP_ERR_VERIFY_DEVICE);
  EXPECT_EQ(ctrl->ispCalls.size(), 1u);
  EXPECT_EQ(device, before);
}

}  // namespace
}  // namespace enginetest

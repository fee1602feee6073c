// UpdateFw, ResetUsbHub, SendControlPipe and CloseControlPipe against the simulated hub, with
// fake controllers placed in the factory beneath the exports.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/zq_device_manager.h"
#include "exports_fixture.h"
#include "sim/usb.h"

namespace exporttest {
namespace {

using namespace zqi;
using enginetest::FakeCtrl;
using enginetest::VersionRegister;
using sim::usb::Tree;

size_t RequestsTo(const std::string& chip, uint8_t bRequest) {
  const auto records = Tree::Get().log().With(bRequest);
  return std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.chip == chip; });
}

std::string LogOf(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  run();
  return testing::internal::GetCapturedStdout();
}

TEST_F(UpdateExports, TheImageIsLoadedFromBelowTheLibrarysFolder) {
  BootDock();
  std::filesystem::create_directories(dir_.path() / "fw" / "folder.bin");
  struct Case {
    const zq_wchar_t* path;
    uint32_t expected;
  };
  const Case cases[] = {{kImage, 0}, {u"fw\\missing.bin", 2}, {u"fw\\folder.bin", 2}, {u"", 2}};
  for (const Case& c : cases) {
    scaler_->ispCalls.clear();
    EXPECT_EQ(UpdateFw(&hubs_[0], Firmware(FW_KIND_SCALER), c.path), c.expected);
    ASSERT_EQ(scaler_->ispCalls.size(), c.expected == 0 ? 1u : 0u);
    EXPECT_TRUE(OpenHandles().empty());
  }
  // One region of the whole file, for the item the host named.
  scaler_->ispCalls.clear();
  ASSERT_EQ(UpdateScaler(), 0u);
  const FwImage& image = *scaler_->ispCalls.at(0).image;
  EXPECT_EQ(std::vector<uint8_t>(image.data.begin(), image.data.begin() + image.size), image_);
  ASSERT_EQ(image.regions.size(), 1u);
  EXPECT_EQ(image.regions[0].item.kind, FW_KIND_SCALER);
  EXPECT_EQ(image.regions[0].item.vendor, FW_VENDOR_MSTAR);
  EXPECT_EQ(scaler_->ispCalls[0].updateType, 0u);
}

TEST_F(UpdateExports, UpgradeOnlySkipsAnItemThatIsUpToDate) {
  BootDock({}, "[MpOption]\nUpgradeOnly=1\n[Log]\nDebugLevel=0x80010003\n");
  struct Case {
    uint32_t imageVersion;
    bool flashed;
  };
  for (const Case c : {Case{0x12, false}, Case{0x11, false}, Case{0x13, true}}) {
    scaler_->ispCalls.clear();
    scaler_->binPaths.clear();
    scaler_->onGetBinFwVersion = [&](uint32_t& version) {
      version = c.imageVersion;
      return ZQ_NO_ERR;
    };
    uint32_t result = 0;
    const std::string log = LogOf([&] { result = UpdateScaler(); });
    EXPECT_EQ(result, c.flashed ? 0u : 2u) << c.imageVersion;
    EXPECT_EQ(scaler_->ispCalls.size(), c.flashed ? 1u : 0u);
    EXPECT_EQ(log.find("{LIB} Your [Scaler] firmware is up to date. (latest version)") != std::string::npos,
              !c.flashed);
    EXPECT_EQ(log.find("{LIB} Failed to load BIN file!") != std::string::npos, !c.flashed);
    // The version is read from the file that was loaded, not from the host's relative text.
    ASSERT_EQ(scaler_->binPaths.size(), 1u);
    EXPECT_EQ(scaler_->binPaths[0], dir_.path() / "fw" / "scaler.bin");
  }
}

TEST_F(UpdateExports, UpgradeOnlyWithExperimentalIspFlashesWithoutAVersionCheck) {
  BootDock("ExperimentalISP=1\n", "[MpOption]\nUpgradeOnly=1\n");
  scaler_->onGetBinFwVersion = [](uint32_t& version) {
    version = 0x12;  // what the scaler runs
    return ZQ_NO_ERR;
  };
  EXPECT_EQ(UpdateScaler(), 0u);
  EXPECT_EQ(scaler_->ispCalls.size(), 1u);
  EXPECT_TRUE(scaler_->binPaths.empty());
}

TEST_F(UpdateExports, AnImageLoadedWithoutRegionsFailsWithoutBeingFlashed) {
  // Without the stamping step nothing looks at the regions before the flashing is planned.
  BootDock("ExperimentalISP=1\n");
  scaler_->onLoad = [](FwImage& image) { std::vector<FwRegion>().swap(image.regions); };
  EXPECT_EQ(UpdateScaler(), 2u);
  EXPECT_TRUE(scaler_->ispCalls.empty());
  EXPECT_TRUE(OpenHandles().empty());
  scaler_->onLoad = nullptr;
  EXPECT_EQ(UpdateScaler(), 0u);
  EXPECT_EQ(scaler_->ispCalls.size(), 1u);
}

TEST_F(UpdateExports, RecoveryIsChosenFromTheFileThatWasLoaded) {
  Boot("PdRecovery=1\n");
  AddHub("dock", 1);
  auto hub = Place(FW_KIND_HUB);
  auto hubs = Detect(1);
  FwVersionEntry running{FW_KIND_HUB, 0, 0};
  ASSERT_EQ(GetSpecificFwVersion(&hubs[0], &running), 0u);
  WriteHubImage("fw/hub.bin");
  struct Case {
    uint32_t imageVersion;
    uint32_t updateType;
  };
  for (const Case c : {Case{running.version - 1, 3}, Case{running.version, 0}, Case{running.version + 1, 0}}) {
    hub->ispCalls.clear();
    hub->binPaths.clear();
    hub->onGetBinFwVersion = [&](uint32_t& version) {
      version = c.imageVersion;
      return ZQ_NO_ERR;
    };
    EXPECT_EQ(UpdateFw(&hubs[0], Firmware(FW_KIND_HUB), u"fw\\hub.bin"), 0u);
    ASSERT_EQ(hub->ispCalls.size(), 1u);
    EXPECT_EQ(hub->ispCalls[0].updateType, c.updateType) << c.imageVersion;
    ASSERT_EQ(hub->binPaths.size(), 1u);
    EXPECT_EQ(hub->binPaths[0], dir_.path() / "fw" / "hub.bin");
  }
}

// The recovery choice: only for an image of the hub maker's own vendor, by the option of the
// controller's family (every controller here is a fake, another chip's, so PdRecovery), and only when
// the device runs newer firmware than the file.
struct RecoveryCase {
  const char* name;
  const char* settings;
  uint32_t kind;
  uint32_t updateType;
};
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class Recovery : public UpdateExports, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, IsChosenForTheOwnVendorByTheControllersOption) {
  const RecoveryCase& c = GetParam();
  BootDock(c.settings);
  auto ctrl = c.kind == FW_KIND_SCALER ? scaler_ : Place(c.kind);
  hubs_ = Detect(1);
  FwVersionEntry running{c.kind, 0, 0};
  ASSERT_EQ(GetSpecificFwVersion(&hubs_[0], &running), 0u);
  if (c.kind == FW_KIND_HUB)
    WriteHubImage("fw/image.bin");  // hub images are stamped before they are written
  else
    WriteImage("fw/image.bin");
  ctrl->onGetBinFwVersion = [&](uint32_t& version) {
    version = running.version - 1;  // the device runs newer firmware than the file
    return ZQ_NO_ERR;
  };
  EXPECT_EQ(UpdateFw(&hubs_[0], Firmware(c.kind), u"fw\\image.bin"), 0u);
  ASSERT_EQ(ctrl->ispCalls.size(), 1u);
  EXPECT_EQ(ctrl->ispCalls[0].updateType, c.updateType);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Recovery,
    ::testing::Values(RecoveryCase{"PdRecoveryOnTheHubsOwnImage", "PdRecovery=1\n", FW_KIND_HUB, 3},
                      RecoveryCase{"NoOption", "", FW_KIND_HUB, 0},
                      RecoveryCase{"FwRecoveryIsTheHubControllersOption", "FWRecovery=1\n", FW_KIND_HUB, 0},
                      RecoveryCase{"AnotherVendorsImageIsNeverRecovered", "PdRecovery=1\nFWRecovery=1\n",
                                   FW_KIND_SCALER, 0}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateExports, AFailingIspIsRetriedRetryTimeIntervalApartAndThenFails) {
  BootDock({}, "[MpOption]\nMaxRetryTimes=3\nRetryTimeInterval=40\n");
  sim::HubVendor& chip = *sim::FindHubVendor("dock");
  scaler_->ispDefault = HID_ERR_CODESIGN_EXAMINE_FAIL;
  const int restarts = chip.restarts();

  EXPECT_EQ(UpdateScaler(), 2u);
  ASSERT_EQ(scaler_->ispCalls.size(), 4u);
  ASSERT_EQ(scaler_->resetCalls.size(), 3u);
  EXPECT_EQ(scaler_->resetCalls[0].atMs, scaler_->ispCalls[0].atMs);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(scaler_->resetCalls[i].atMs - scaler_->ispCalls[i].atMs, 40u) << i;
  EXPECT_EQ(Now(), scaler_->ispCalls[3].atMs);  // no wait after the last count
  EXPECT_EQ(chip.restarts() - restarts, 3);     // every reset reached the chip
  EXPECT_TRUE(OpenHandles().empty());
}

TEST_F(UpdateExports, TheSecondPassFlashesTheDeviceThatCameBack) {
  BootDock("ResetTimeoutMs=700\n");
  sim::HubVendor& chip = *sim::FindHubVendor("dock");
  // The first pass switches the chip's bank: it leaves the bus for a second.
  scaler_->onIsp = [&](const FakeCtrl::IspCall& call) {
    if (call.updateType != 17) Tree::Get().Reenumerate(chip.chip(), 1000);
  };
  scaler_->ispResults = {ISP_MSG_NEED_UPDATE_AGAIN, ISP_MSG_NEED_RESET};

  EXPECT_EQ(UpdateScaler(), 0u);
  ASSERT_EQ(scaler_->ispCalls.size(), 2u);
  EXPECT_EQ(scaler_->ispCalls[1].updateType, 17u);
  EXPECT_EQ(scaler_->ispCalls[1].image, scaler_->ispCalls[0].image);
  const uint64_t waited = scaler_->ispCalls[1].atMs - scaler_->ispCalls[0].atMs;
  // ResetTimeoutMs, then one poll 500 ms later finds the chip back.
  EXPECT_GE(waited, 700u + 500u);
  EXPECT_LT(waited, 700u + 2 * 500u);
  EXPECT_NE(scaler_->ispCalls[1].device, scaler_->ispCalls[0].device);
  EXPECT_TRUE(scaler_->ispCalls[1].device->IsSameDevice(*scaler_->ispCalls[0].device));
  EXPECT_TRUE(OpenHandles().empty());

  // The host's handle now names the record that came back.
  scaler_->onIsp = nullptr;
  EXPECT_EQ(UpdateScaler(), 0u);
  ASSERT_EQ(scaler_->ispCalls.size(), 3u);
  EXPECT_EQ(scaler_->ispCalls[2].device, scaler_->ispCalls[1].device);
}

TEST_F(UpdateExports, TheControllersMessagesReduceToTheExportsResults) {
  BootDock();
  struct Case {
    ResultCode isp;
    uint32_t expected;
  };
  const Case cases[] = {
      {ISP_MSG_NEED_RESET, 0}, {ISP_MSG_NEED_REPLUG, 0},  {ISP_MSG_FORCE_WAIT_RESET, 0}, {ISP_MSG_DO_NOT_CONTINUE, 0},
      {ZQ_NO_ERR, 0},          {ISP_ERR_VERIFY_FLASH, 2}, {ZQ_ERR_NOT_SUPPORT, 2},
  };
  for (const Case& c : cases) {
    scaler_->ispCalls.clear();
    scaler_->ispResults = {c.isp};
    EXPECT_EQ(UpdateScaler(), c.expected) << std::hex << c.isp;
    EXPECT_EQ(scaler_->ispCalls.size(), 1u);
    // The device manager let go of the device and every transport handle.
    EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), nullptr);
    EXPECT_TRUE(OpenHandles().empty()) << std::hex << c.isp;
  }
}

TEST_F(UpdateExports, AnItemTheHubDoesNotListOrNoControllerServesFailsBeforeAnythingIsOpened) {
  Boot();
  // The hub announces a PD of a vendor the factory has no controller for.
  AddHub("dock", 1, 0x12, {}, Strings().Vendor(5, '1'));
  auto scaler = Place(FW_KIND_SCALER);
  auto hubs = Detect(1);
  WriteImage("fw/scaler.bin");
  FwVersionEntry pd{FW_KIND_EPD, 0, 0};
  ASSERT_EQ(GetSpecificFwVersion(&hubs[0], &pd), 0u);
  EXPECT_EQ(pd.version, kFwVersionUnknown);  // discovery passed over it
  Tree::Get().log().Clear();
  struct Case {
    const char* what;
    uint64_t firmware;
  };
  const Case cases[] = {
      {"an MCU the hub has none of", Firmware(FW_KIND_MCU)},
      {"a second scaler", Firmware(FW_KIND_SCALER, 1)},
      {"a kind beyond the table", Firmware(8)},
      {"a PD of a vendor without a controller", Firmware(FW_KIND_EPD)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateFw(&hubs[0], c.firmware, kImage), 2u) << c.what;
    EXPECT_TRUE(OpenHandles().empty()) << c.what;
  }
  EXPECT_TRUE(scaler->ispCalls.empty());
  EXPECT_TRUE(Tree::Get().log().transfers.empty());  // nothing reached the chip
}

TEST_F(UpdateExports, AnIndexBeyondTheHubsItemsIsNamedFromOneWithoutOverflow) {
  BootDock();
  struct Case {
    uint32_t index;
    const char* printed;
  };
  const Case cases[] = {{1, "{LIB} Dev 01 [Scaler (Idx:02)] is not available!"},
                        {0x7FFFFFFF, "{LIB} Dev 01 [Scaler (Idx:2147483648)] is not available!"},
                        {0xFFFFFFFF, "{LIB} Dev 01 [Scaler (Idx:4294967296)] is not available!"}};
  for (const Case& c : cases) {
    uint32_t result = 0;
    const std::string log = LogOf([&] { result = UpdateFw(&hubs_[0], Firmware(FW_KIND_SCALER, c.index), kImage); });
    EXPECT_EQ(result, 2u);
    EXPECT_NE(log.find(c.printed), std::string::npos) << log;
  }
  EXPECT_TRUE(scaler_->ispCalls.empty());
}

TEST_F(UpdateExports, ResetUsbHubReachesTheChip) {
  BootDock();
  sim::HubVendor& chip = *sim::FindHubVendor("dock");

  auto hub = Place(FW_KIND_HUB);
  const int restarts = chip.restarts();
  sim::usb::Fault fault;
  fault.bRequest = 0x81;
  fault.device = "dock";
  const int id = Tree::Get().InjectFault(fault);
  EXPECT_EQ(ResetUsbHub(&hubs_[0]), 2u);
  EXPECT_EQ(Tree::Get().FaultHits(id), 1);
  EXPECT_EQ(chip.restarts(), restarts);

  Tree::Get().log().Clear();
  EXPECT_EQ(ResetUsbHub(&hubs_[0]), 0u);
  ASSERT_EQ(hub->resetCalls.size(), 2u);
  EXPECT_EQ(hub->resetCalls[1].key.kind, FW_KIND_HUB);
  const auto modes = Tree::Get().log().With(0x81);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].setup, (sim::usb::Setup{0x40, 0x81, 3, 0, 0}));  // hot plug
  EXPECT_EQ(chip.restarts(), restarts + 1);
}

TEST_F(UpdateExports, SendControlPipeCarriesDataToTheHubAndBack) {
  BootDock();
  sim::HubVendor& chip = *sim::FindHubVendor("dock");
  const auto setup = [](uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    return type | uint64_t{request} << 8 | uint64_t{value} << 16 | uint64_t{index} << 32 | uint64_t{length} << 48;
  };
  Tree::Get().log().Clear();

  uint8_t out[1] = {0x3C};
  EXPECT_EQ(SendControlPipe(&hubs_[0], setup(0x40, 0x73, 4, 0x0750, 1), out), 0u);
  EXPECT_EQ(chip.Register(0x0750), 0x3C);
  const auto writes = Tree::Get().log().With(0x73);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, sim::usb::Bytes{0x3C});

  uint8_t in[1] = {0};
  EXPECT_EQ(SendControlPipe(&hubs_[0], setup(0xC0, 0x72, 4, VersionRegister(FW_KIND_SCALER), 1), in), 0u);
  EXPECT_EQ(in[0], 0x12);
  EXPECT_FALSE(OpenHandles().empty());  // the device stays open for further requests

  EXPECT_EQ(SendControlPipe(&hubs_[0], setup(0x40, 0x81, 1, 0, 0), nullptr), 0u);
  EXPECT_TRUE(chip.inIsp());
  EXPECT_EQ(SendControlPipe(&hubs_[0], setup(0x40, 0x81, 0, 0, 0), nullptr), 0u);
  EXPECT_FALSE(chip.inIsp());

  uint8_t untouched[4] = {1, 2, 3, 4};
  EXPECT_EQ(SendControlPipe(&hubs_[0], setup(0xC0, 0xEE, 0, 0, 4), untouched), 2u);  // the chip stalls it
  EXPECT_EQ(untouched[0], 1);

  // An update in between releases the pipe; the next request opens it again.
  EXPECT_EQ(UpdateScaler(), 0u);
  EXPECT_TRUE(OpenHandles().empty());
  in[0] = 0;
  EXPECT_EQ(SendControlPipe(&hubs_[0], setup(0xC0, 0x72, 4, 0x0750, 1), in), 0u);
  EXPECT_EQ(in[0], 0x3C);

  EXPECT_EQ(CloseControlPipe(&hubs_[0]), 0u);
  EXPECT_EQ(ZqDeviceManager::GetInstance().openDevice(), nullptr);
  UninitializeSDK();
  EXPECT_TRUE(OpenHandles().empty());
}

TEST_F(UpdateExports, CodesignHubsMustProveTheyAreGenuine) {
  Boot();
  AddHub("plain", 1);
  sim::HubVendorConfig codesign;
  codesign.codesign = true;
  AddHub("genuine", 2, 0x12, codesign, Strings().Vendor(10, '1'));
  codesign.fakeAuthenticity = true;
  AddHub("fake", 3, 0x12, codesign, Strings().Vendor(10, '1'));
  auto scaler = Place(FW_KIND_SCALER);

  auto hubs = Detect(2);  // the fake one is dropped
  EXPECT_EQ(RequestsTo("plain", 0x71), 0u);
  EXPECT_EQ(RequestsTo("genuine", 0x71), 2u);
  EXPECT_EQ(RequestsTo("fake", 0x71), 2u);
  EXPECT_EQ(scaler->versionQueries.size(), 2u);

  WriteImage("fw/scaler.bin");
  Tree::Get().log().Clear();
  for (const UsbHubRecord& hub : hubs) EXPECT_EQ(UpdateFw(&hub, Firmware(FW_KIND_SCALER), kImage), 0u);
  ASSERT_EQ(scaler->ispCalls.size(), 2u);
  EXPECT_EQ(RequestsTo("plain", 0x71), 0u);
  EXPECT_EQ(RequestsTo("genuine", 0x71), 2u);  // checked again when opened for the update
  EXPECT_EQ(RequestsTo("fake", 0x71), 0u);
}

}  // namespace
}  // namespace exporttest

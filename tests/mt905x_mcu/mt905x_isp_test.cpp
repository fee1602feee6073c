// The MT905x controller's update against an ISP port with the same SPI command bytes (the
// scaler model's port behind the hub's relay): the relay requests per step, the flash read
// back, and the console lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "device/zq_hub_driver.h"
#include "device_fixtures.h"
#include "engine/fw_image.h"
#include "foundation/error_codes.h"
#include "foundation/ini_setting.h"
#include "mcu/mt905x/mt905x_mcu_ctrl.h"
#include "mstar_wire.h"
#include "sim/hub_vendor.h"
#include "sim/mstar_scaler.h"
#include "sim/mt905x_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using mstartest::At;
using mstartest::Bytes;
using mstartest::R;
using mstartest::W;

constexpr sim::MStarKey kChipKey = {0x11, 0x22, 0x33, 0x44, 0x55};

class MT905xTest : public ::testing::Test {
 protected:
  // `mcu`: the simulated MT905x takes the relay instead of the scaler port.
  void Build(sim::MStarScalerConfig config = {}, bool keyInSettings = true, bool mcu = false) {
    config.ispLocked = false;
    config.ispKey = kChipKey;
    // The scaler port's write-protect pin released (its GPIO an output, high): the MCU has none.
    config.registers[0x0434] = 0x10;
    config.registers[0x0436] = 0x00;
    std::string ini = "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80000000\n";
    if (keyInSettings) ini += "[MCU]\nMT905xIspKey=" + mstartest::KeyText(kChipKey) + "\n";
    dir_.Write("ZQHub.ini", ini);
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    zqi::ZqHubDriver::GetInstance().TearDown();
    zqi::HubIniSetting::GetInstance().Load("ZQHub.*\\.ini");
    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.Bonding(105).FormatLevel('9').VendorFormat("10").Vendor(3, '1').Vendor(19, 0x04).Project("ZQ_DOCK");
    auto& tree = sim::usb::Tree::Get();
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.strings = strings.Build();
    options.pid3 = 0;
    chip_ = &sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
    vendor_ = &sim::AttachHubVendor(*chip_);
    if (mcu) {
      sim::Mt905xMcuConfig mcuConfig;
      mcuConfig.ispKey = kChipKey;
      mcu_ = sim::AttachMt905xMcu(*vendor_, mcuConfig);
    } else {
      chipModel_ = sim::AttachMStarScaler(*vendor_, config);
    }
    device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip_->usb2()));
    ctrl_ = std::make_unique<zqi::MT905xMcuCtrl>();
    sim::usb::Tree::Get().log().Clear();
  }

  static std::shared_ptr<zqi::FwImage> Image(size_t size) {
    auto image = std::make_shared<zqi::FwImage>();
    image->data.resize(size);
    for (size_t i = 0; i < size; ++i) image->data[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 8));
    image->size = size;
    return image;
  }

  zqi::ResultCode Isp(std::shared_ptr<zqi::FwImage> image) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const zqi::ResultCode rc = ctrl_->Isp(device_, std::move(image), 0);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }

  std::vector<std::string> Lines() const { return mstartest::RelayLines(chip_->name()); }
  size_t Count(const std::string& prefix) const {
    const auto lines = Lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  Bytes Flash(uint32_t address, size_t length) const {
    const auto& bytes = chipModel_->flash().bytes();
    return Bytes(bytes.begin() + address, bytes.begin() + address + length);
  }

  testsupport::TempDir dir_;
  sim::usb::ZqHubChip* chip_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<sim::MStarScaler> chipModel_;
  std::shared_ptr<sim::Mt905xMcu> mcu_;
  std::shared_ptr<zqi::IspDeviceInfo> device_;
  std::unique_ptr<zqi::MT905xMcuCtrl> ctrl_;
  std::string out_, err_;
};

TEST_F(MT905xTest, OneSectorImageIsErasedWrittenAndReadBackOnce) {
  Build();
  auto image = Image(4096);
  ASSERT_EQ(Isp(image), zqi::ZQ_NO_ERR) << err_;
  const auto lines = Lines();
  const std::vector<std::string> entry = {
      R(1, 0), W(0, Bytes(kChipKey.begin(), kChipKey.end())), W(0, {0x10, 0x9F}), W(0, {0x11}), R(0, 8), W(0, {0x12})};
  ASSERT_GE(lines.size(), entry.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + entry.size()), entry);
  EXPECT_EQ(Count(W(0, At(0x20, 0x200000))), 1u);
  EXPECT_EQ(Count("W0 10 20"), 1u);
  EXPECT_EQ(Count("W10 "), 16u);
  EXPECT_EQ(Count("WD0 "), 16u);
  EXPECT_EQ(Count(W(0, {0x10, 0x06})), 3u);  // two for the erase, one for the 16 pages
  EXPECT_EQ(Count(W(0, At(0x03, 0x200000))), 1u);
  EXPECT_EQ(Count(R(0, 64)), 64u);
  EXPECT_EQ(lines.back(), W(0, {0x24}));
  EXPECT_EQ(Flash(0x200000, 4096), image->data);
  EXPECT_EQ(Flash(0x1FF000, 4096), Bytes(4096, 0xFF));                          // nothing below the image
  EXPECT_EQ(out_.find("Write Data----4096/4096(100%).\n"), std::string::npos);  // no partial-block line
  EXPECT_NE(out_.find("[MT9052] Write Data----4096/4096(100%)."), std::string::npos) << out_;
}

TEST_F(MT905xTest, PartialBlockIsPaddedWithErasedBytes) {
  Build();
  auto image = Image(4097);
  ASSERT_EQ(Isp(image), zqi::ZQ_NO_ERR) << err_;
  EXPECT_EQ(Count(W(0, At(0x20, 0x200000))), 1u);
  EXPECT_EQ(Count(W(0, At(0x20, 0x201000))), 1u);
  EXPECT_EQ(Count("W10 "), 32u);
  EXPECT_EQ(Count(W(0, At(0x03, 0x201000))), 1u);
  Bytes expected = image->data;
  expected.resize(8192, 0xFF);
  EXPECT_EQ(Flash(0x200000, 8192), expected);
  EXPECT_NE(out_.find("\r[MT9052] Write Data----4097/4097(100%).\n"), std::string::npos) << out_;
}

TEST_F(MT905xTest, BlankFlashIdWarnsAndGoesOn) {
  sim::MStarScalerConfig config;
  config.jedecId = 0;
  Build(config);
  auto image = Image(300);
  ASSERT_EQ(Isp(image), zqi::ZQ_NO_ERR) << err_;
  EXPECT_NE(out_.find("[Scalar] Invalid Flash ID!"), std::string::npos) << out_;
  EXPECT_EQ(Flash(0x200000, 300), image->data);
}

TEST_F(MT905xTest, StuckBusyFailsTheSectorAndStaysInIsp) {
  sim::MStarScalerConfig config;
  config.stuckStatusBits = 0x01;
  Build(config);
  EXPECT_EQ(Isp(Image(4096)), zqi::ZQ_ERR_SCALER_UPDATE);
  EXPECT_EQ(Count(R(0, 1)), 500u);
  EXPECT_EQ(Count("W0 10 20"), 0u);
  EXPECT_EQ(Count(W(0, {0x24})), 0u);
  EXPECT_NE(out_.find("[Scaler] wait for flash ready status (Time-out)!\n"), std::string::npos);
  EXPECT_NE(err_.find("\n[MT9052] Sector 512 Erase Fail\n"), std::string::npos) << err_;
}

TEST_F(MT905xTest, ReadBackMismatchIsACompareFailureAndLeavesIsp) {
  Build();
  chipModel_->Inject(sim::MStarScaler::FaultKind::CorruptProgram, 1, 0x201000);
  EXPECT_EQ(Isp(Image(8192)), zqi::ISP_ERR_COMPARE_FLASH);
  EXPECT_NE(err_.find("\n[MT9052] Verify data [2101248] failed!\n"), std::string::npos) << err_;
  EXPECT_EQ(Lines().back(), W(0, {0x24}));
}

TEST_F(MT905xTest, DroppedPageIsAWriteFailure) {
  Build();
  chipModel_->Inject(sim::MStarScaler::FaultKind::NakProgram, sim::MStarScaler::kForever, 0x200000);
  EXPECT_EQ(Isp(Image(4096)), zqi::ISP_ERR_WRITE_FLASH);
  EXPECT_NE(err_.find("\n[Scaler] Write data [0x200000] failed!\n"), std::string::npos) << err_;
  EXPECT_EQ(Count(W(0, {0x24})), 0u);
}

TEST_F(MT905xTest, IspKeyComesFromTheSettings) {
  struct Case {
    bool inSettings;
    zqi::ResultCode rc;
  };
  for (const Case c : {Case{true, zqi::ZQ_NO_ERR}, Case{false, zqi::ZQ_ERR_SCALER_UPDATE}}) {
    Build({}, c.inSettings);
    EXPECT_EQ(Isp(Image(64)), c.rc) << c.inSettings;
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    const auto& key = c.inSettings ? kChipKey : zqi::kMT905xDefaultIspKey;
    EXPECT_EQ(lines[1], W(0, Bytes(key.begin(), key.end())));
  }
}

TEST_F(MT905xTest, SimulatedMcuTakesTheImageAboveItsBootCode) {
  Build({}, true, true);
  const auto& flash = mcu_->flash().bytes();
  const Bytes boot(flash.begin(), flash.begin() + 0x200000);
  auto image = Image(0x1801);
  ASSERT_EQ(Isp(image), zqi::ZQ_NO_ERR) << err_;
  EXPECT_EQ(Bytes(flash.begin() + 0x200000, flash.begin() + 0x201801), image->data);
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 0x200000), boot);
  EXPECT_EQ(Lines().back(), W(0, {0x24}));
}

// Addresses are 24 bits: an image past the end would wrap onto the boot area; an empty one
// would be reported written. Both are refused before any request.
TEST_F(MT905xTest, SizesOutsideTheFlashAreRefusedBeforeIspEntry) {
  for (size_t size : {size_t{0}, size_t{0xE00001}}) {
    Build();
    EXPECT_EQ(Isp(Image(size)), zqi::FW_ERR_FILE_SIZE) << size;
    EXPECT_TRUE(Lines().empty()) << size;
  }
  Build();
  EXPECT_EQ(Isp(Image(0xE00000)), zqi::ZQ_NO_ERR);  // the last byte lands at 0xFFFFFF
  EXPECT_EQ(chipModel_->flash().bytes()[0xFFFFFF], Image(0xE00000)->data.back());
}

}  // namespace

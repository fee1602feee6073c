// The controller's update flow driven directly: its waits, its refusals before traffic, and
// what one run leaves for the next.
#include <gtest/gtest.h>

#include <optional>

#include "scaler_fixture.h"
#include "sim/machine.h"
#include "sim/usb.h"

namespace rtktest {
namespace {

using namespace zqi;

constexpr uint32_t kBank1 = 0x200000;

std::shared_ptr<FwImage> Image(const Bytes& bytes) {
  auto image = std::make_shared<FwImage>();
  image->data = bytes;
  image->size = bytes.size();
  image->regions.push_back({0, bytes.size(), {FW_KIND_SCALER, FW_VENDOR_REALTEK, 0, kFwVersionUnknown}});
  return image;
}

// The virtual time from the last request to the chip until Isp returned.
class QuietAfterLastRequest {
 public:
  QuietAfterLastRequest() {
    sim::usb::Tree::Get().filterDriver().beforeRequest = [this](uint32_t) { last_ = Now(); };
  }
  ~QuietAfterLastRequest() { sim::usb::Tree::Get().filterDriver().beforeRequest = nullptr; }
  uint64_t Since() const { return Now() - last_; }

 private:
  static uint64_t Now() { return sim::Machine::Get().clock().NowMs(); }
  uint64_t last_ = 0;
};

struct SleepCase {
  const char* name;
  std::string settings;
  size_t code;  // image size once the key area is cut
  ResultCode result;
  uint64_t sleepMs;
};

void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }

class SleepAfterRestart : public ScalerTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepAfterRestart, IsTheSettingOrTheImageSizeAndOnlyForKeyBlocks) {
  const SleepCase& c = GetParam();
  Build(std::string(kWpRelease) + "RetryDelay=0\n" + c.settings);
  RealtekScalerCtrl ctrl;
  const bool keyed =
      c.settings.find("CodeSign=0") == std::string::npos && c.settings.find("CodeSign") != std::string::npos;
  const Bytes code = Dense(c.code, 1);
  DevicePtr device = device_;
  QuietAfterLastRequest quiet;
  EXPECT_EQ(ctrl.Isp(device, Image(keyed ? KeyedImage(code, Dense(0x40, 2), Dense(0x40, 3)) : code), 0), c.result);
  EXPECT_EQ(quiet.Since(), c.sleepMs);
  EXPECT_EQ(scaler_->restarts(), 1);
}

const SleepCase kSleepCases[] = {
    {"ThreeBlocksAndAByte", "NewDifferBank=1\nCodeSign=1\n", 0x30001, ISP_MSG_NEED_UPDATE_AGAIN, 16000},
    {"OneBlock", "NewDifferBank=1\nCodeSign=1\n", 0x10000, ISP_MSG_NEED_UPDATE_AGAIN, 11500},
    {"AsSet", "NewDifferBank=1\nCodeSign=1\nSleepMsAfterResetMcu=2500\n", 0x30001, ISP_MSG_NEED_UPDATE_AGAIN, 2500},
    {"NoKeyBlocks", "NewDifferBank=1\nCodeSign=0\n", 0x30001, ISP_MSG_NEED_UPDATE_AGAIN, 0},
    {"PlainUpdate", "FwUserCodeAddress=200000\n", 0x30001, ISP_MSG_FORCE_WAIT_RESET, 0},
};

INSTANTIATE_TEST_SUITE_P(Scaler, SleepAfterRestart, ::testing::ValuesIn(kSleepCases),
                         [](const ::testing::TestParamInfo<SleepCase>& info) { return info.param.name; });

// Settings no run can use are refused before the scaler or the hub sees a request.
class Refused : public ScalerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Refused, BeforeAnyTraffic) {
  Build(GetParam());
  RealtekScalerCtrl ctrl;
  DevicePtr device = device_;
  EXPECT_EQ(ctrl.Isp(device, Image(Dense(0x1000, 4)), 0), SCALER_ERR_INI_SETTING);
  EXPECT_EQ(sim::usb::Tree::Get().log().transfers.size(), 0u);
  EXPECT_TRUE(Bus().empty());
}

INSTANTIATE_TEST_SUITE_P(Scaler, Refused,
                         ::testing::Values("I2cWriteLength=0\n", "I2cWriteLength=101\n", "I2cWriteLength=10000\n",
                                           "FwIndicatorLength=9\n", "FwIndicatorLength=-1\n",
                                           "FwIndicatorValue=0xAAFFZZ\n", "FwIndicatorValue=12345678901234567\n"));

TEST_F(ScalerTest, AFlagValueOfSixteenDigitsAndALengthOfEightAreTaken) {
  Build(std::string(kWpRelease) +
        "FwUserCodeAddress=200000\nFwIndicatorAddress=3F0000\nFwIndicatorLength=8\n"
        "FwIndicatorValue=0x0123456789ABCDEF\n");
  RealtekScalerCtrl ctrl;
  DevicePtr device = device_;
  ASSERT_EQ(ctrl.Isp(device, Image(Dense(0x100, 5)), 0), ISP_MSG_FORCE_WAIT_RESET);
  EXPECT_EQ(Flash(0x3F0000, 8), (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
}

TEST_F(ScalerTest, ARunLeavesNothingOfItsBankSwitchToTheNext) {
  // The first monitor is a customer model whose flag lies at 0x3F0000 of bank 1; the second a
  // standard one whose free bank is bank 0. A controller kept by the factory serves both.
  sim::RealtekScalerConfig customer;
  customer.customer = true;
  DockOptions marlowe;
  marlowe.project = "318C4_X_1";
  Build(std::string(kWpRelease) + "NewDifferBank=1\nCodeSign=1\nRetryDelay=0\nSleepMsAfterResetMcu=1\n", customer,
        marlowe);
  sim::RealtekScalerConfig standard;
  standard.runningBank = 1;
  const Dock second = AddDock(2, standard);
  RealtekScalerCtrl ctrl;
  RealtekScalerCtrlPeer peer(ctrl);
  const Bytes first = Dense(0x1800, 6);
  DevicePtr device = device_;
  ASSERT_EQ(ctrl.Isp(device, Image(first), 0), ISP_MSG_FORCE_WAIT_RESET);
  EXPECT_EQ(peer.variant(), 2);
  EXPECT_EQ(Flash(kBank1, first.size()), first);

  const Bytes code = Dense(0x1000, 7), block1 = Dense(0x80, 8);
  DevicePtr other = second.device;
  ASSERT_EQ(ctrl.Isp(other, Image(KeyedImage(code, block1, {})), 0), ISP_MSG_NEED_UPDATE_AGAIN);
  EXPECT_EQ(peer.variant(), 1);
  EXPECT_EQ(peer.startBank(), 0);
  EXPECT_EQ(peer.layout().FwUserCodeAddress, 0u);
  EXPECT_EQ(peer.layout().FwIndicatorAddress, 0x1F0000u);
  EXPECT_TRUE(peer.codeSign().block2.empty());
  const auto& flash = second.scaler->flash().bytes();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + code.size()), code);
  EXPECT_EQ(Bytes(flash.begin() + 0x1F1000, flash.begin() + 0x1F1080), block1);
  // L2 = 0: no signature block, and none of an earlier run either.
  EXPECT_EQ(Bytes(flash.begin() + 0x1F2000, flash.begin() + 0x1F3000), Bytes(0x1000, 0xFF));
  EXPECT_EQ(Bytes(flash.begin() + 0x1F0000, flash.begin() + 0x1F0005), (Bytes{0xAA, 0xFF, 0xAA, 0xFF, 0xFF}));
  // The first monitor's flash is as its own run left it.
  EXPECT_EQ(Flash(kBank1, first.size()), first);
  EXPECT_EQ(ctrl.setting().layout.FwIndicatorAddress, 0u);
}

TEST_F(ScalerTest, KeyBlocksHaveEverySectorTheyTouchErasedAndAreCheckedByTheCrcUnit) {
  // The second bank's verify key straddles a sector line; stale bytes lie on both sides.
  sim::RealtekScalerConfig config;
  config.banks[1].verifyKey = 0x3F1F80;
  config.banks[1].signature = 0x3F4000;
  const std::string settings =
      std::string(kWpRelease) + "NewDifferBank=1\nCodeSign=1\nRetryDelay=0\nSleepMsAfterResetMcu=1\n";
  Build(settings, config);
  scaler_->flash().Load(0x3F1000, Bytes(0x2000, 0x00));
  RealtekScalerCtrl ctrl;
  const Bytes code = Dense(0x1000, 9), block1 = Dense(0x200, 10), block2 = Dense(0x20, 11);
  DevicePtr device = device_;
  ASSERT_EQ(ctrl.Isp(device, Image(KeyedImage(code, block1, block2)), 0), ISP_MSG_NEED_UPDATE_AGAIN);
  EXPECT_EQ(Flash(0x3F1F80, block1.size()), block1);
  EXPECT_EQ(Flash(0x3F1000, 0xF80), Bytes(0xF80, 0xFF));
  EXPECT_EQ(Flash(0x3F2180, 0x3F3000 - 0x3F2180), Bytes(0x3F3000 - 0x3F2180, 0xFF));
  EXPECT_EQ(Flash(0x3F4000, block2.size()), block2);

  // A block the flash does not keep fails the run (the code is erased-looking, so the first
  // program is block 1's).
  Build(settings, config);
  RealtekScalerCtrl again;
  DevicePtr next = device_;
  scaler_->CorruptPrograms(1);
  EXPECT_EQ(again.Isp(next, Image(KeyedImage(Bytes(0x100, 0xFF), block1, {})), 0), I2C_ERR_CRC_CHECK);
  EXPECT_EQ(scaler_->restarts(), 0);
}

}  // namespace
}  // namespace rtktest

// The controller's update flow driven directly: its waits, its refusals before traffic, and
// what one run leaves for the next.
#include <gtest/gtest.h>

#include <fstream>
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

struct Reported {
  std::vector<FwItem> items;
  static void Take(void* context, int32_t type, void* data) {
    if (type == 4) static_cast<Reported*>(context)->items.push_back(*static_cast<FwItem*>(data));
  }
};

TEST_F(ScalerTest, TheProtectionGoesOffHardwareFirstThenTheStatusRegisterBeforeTheFirstErase) {
  Build(std::string(kWpRelease) + "FwUserCodeAddress=200000\n");
  RealtekScalerCtrl ctrl;
  DevicePtr device = device_;
  ASSERT_EQ(ctrl.Isp(device, Image(Dense(0x100, 1)), 0), ISP_MSG_FORCE_WAIT_RESET);
  const std::vector<Wire> bus = Bus();
  auto first = [&](auto match) {
    for (size_t i = 0; i < bus.size(); ++i)
      if (match(bus[i])) return i;
    return bus.size();
  };
  const size_t id = first([](const Wire& w) { return w == W(0x61, 0x9F); });
  const size_t gpio = first([](const Wire& w) { return w == W(0xF5, 0x04); });
  const size_t status = first([](const Wire& w) { return w == W(0x61, 0x01); });
  const size_t erase = first([](const Wire& w) { return w == W(0x61, 0x20); });
  EXPECT_LT(id, gpio);
  EXPECT_LT(gpio, status);
  EXPECT_LT(status, erase);
  EXPECT_LT(erase, bus.size());
  // Protection on again at the end: 0xFF to the status register, then the restart.
  const size_t last = bus.size() - 1;
  EXPECT_EQ(bus[last], W(0xEE, 0x02 | bus[last - 1].data[0]));
  EXPECT_TRUE(scaler_->wpAsserted());
}

TEST_F(ScalerTest, EachTransactionIsOneRelayRequestToTheSlaveOfItsWValue) {
  Build(kWpRelease);
  RealtekScalerCtrl ctrl;
  RealtekScalerCtrlPeer peer(ctrl);
  ASSERT_EQ(peer.StartRun(device_), ZQ_NO_ERR);
  ASSERT_EQ(peer.EnterIspMode(), ZQ_NO_ERR);
  Clear();
  uint8_t id[3] = {};
  ASSERT_EQ(peer.SetDefaultValue(), ZQ_NO_ERR);
  ASSERT_EQ(peer.AcquireFlashId(id), ZQ_NO_ERR);
  std::vector<sim::usb::TransferRecord> relay;
  for (const auto& r : sim::usb::Tree::Get().log().transfers)
    if (r.setup.bRequest == 0xAA || r.setup.bRequest == 0xAB) relay.push_back(r);
  ASSERT_EQ(relay.size(), 21u + 10u);
  // The first: 0xF4 <- 0x9F as wValue 0xF494 with one data byte.
  EXPECT_EQ(relay[0].setup.bmRequestType, 0x40);
  EXPECT_EQ(relay[0].setup.wValue, 0xF494);
  EXPECT_EQ(relay[0].setup.wIndex, 0);
  EXPECT_EQ(relay[0].data, Bytes{0x9F});
  // The last: the id's third byte read from register 0x69.
  EXPECT_EQ(relay.back().setup.bmRequestType, 0xC0);
  EXPECT_EQ(relay.back().setup.wValue, 0x6994);
  EXPECT_EQ(relay.back().setup.wLength, 1);
  EXPECT_EQ(relay.back().data, Bytes{0x16});
  EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xEF, 0x40, 0x16}));
}

TEST_F(ScalerTest, AFailedEraseAsksTheHubForItsStatusBeforeTheNextTry) {
  Build(std::string(kWpRelease) + "FwUserCodeAddress=200000\n", {}, {}, "[MpOption]\nMaxRetryTimes=1\n");
  scaler_->flash().Load(kBank1, Dense(0x1000, 1));  // an erase that fails leaves it
  scaler_->flash().FailErase(kBank1);
  RealtekScalerCtrl ctrl;
  DevicePtr device = device_;
  EXPECT_EQ(ctrl.Isp(device, Image(Dense(0x100, 2)), 0), I2C_ERR_CRC_CHECK);
  const auto status = sim::usb::Tree::Get().log().With(0xD8);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].setup.bmRequestType, 0xC0);
  EXPECT_EQ(status[0].setup.wLength, 10);
  EXPECT_EQ(scaler_->restarts(), 0);
}

TEST_F(ScalerTest, TheRunningVersionIsReportedBeforeTheWriteAndTheLastChunkIsErasedWhole) {
  Build(std::string(kWpRelease) + "FwUserCodeAddress=200000\nFwVersionAddress=10\n");
  Bytes old = Dense(0x2000, 3);
  std::copy_n(Bytes{0x01, 0x02, 0x03, 0x04, 0x05}.begin(), 5, old.begin() + 0x10);
  scaler_->flash().Load(kBank1, old);
  RealtekScalerCtrl ctrl;
  Reported reported;
  const CallbackInfo record{&reported, &Reported::Take};
  ctrl.SetCallback(&record);
  DevicePtr device = device_;
  const Bytes image = Dense(4097, 4);
  ASSERT_EQ(ctrl.Isp(device, Image(image), 0), ISP_MSG_FORCE_WAIT_RESET);
  ASSERT_EQ(reported.items.size(), 1u);
  EXPECT_EQ(reported.items[0].kind, FW_KIND_SCALER);
  EXPECT_EQ(reported.items[0].vendor, FW_VENDOR_REALTEK);
  EXPECT_EQ(reported.items[0].version, 0x01020304u);
  EXPECT_EQ(Flash(kBank1, image.size()), image);
  EXPECT_EQ(Flash(kBank1 + 4097, 0x2000 - 4097), Bytes(0x2000 - 4097, 0xFF));
}

TEST_F(ScalerTest, NoFlagWithoutItsValueOrAddress) {
  for (const char* settings : {"FwIndicatorAddress=3F0000\nFwIndicatorValue=0\n", "FwIndicatorValue=AAFF\n"}) {
    Build(std::string(kWpRelease) + "FwUserCodeAddress=200000\n" + settings);
    RealtekScalerCtrl ctrl;
    DevicePtr device = device_;
    ASSERT_EQ(ctrl.Isp(device, Image(Dense(0x100, 5)), 0), ISP_MSG_FORCE_WAIT_RESET);
    EXPECT_EQ(Flash(0x3F0000, 0x10), Bytes(0x10, 0xFF)) << settings;
    EXPECT_EQ(Flash(0, 0x10), Bytes(0x10, 0xFF)) << settings;
    EXPECT_EQ(scaler_->runningBank(), 0u) << "no flag, no new bank";
  }
}

TEST_F(ScalerTest, TheFileVersionIsItsFirstFourVersionBytes) {
  struct Case {
    std::string settings;
    size_t size;
    ResultCode result;
    uint32_t version;
  };
  const Case cases[] = {
      {"", 0x100, ZQ_NO_ERR, 0x00010203},
      {"FwVersionAddress=20\n", 0x100, ZQ_NO_ERR, 0x20212223},
      {"FwVersionAddress=20\nFwVersionLength=2\n", 0x100, ZQ_NO_ERR, 0x20210000},
      {"FwVersionAddress=FE\n", 0x100, ZQ_NO_ERR, 0xFEFF0000},
      {"FwVersionAddress=101\n", 0x100, ZQ_ERR_NOT_SUPPORT, 0xAAAAAAAA},
      {"FwVersionLength=9\n", 0x100, ZQ_ERR_NOT_SUPPORT, 0xAAAAAAAA},
  };
  for (const Case& c : cases) {
    Build(c.settings);
    Bytes file(c.size);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i);
    {
      std::ofstream out(dir_ / "fw.bin", std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    RealtekScalerCtrl ctrl;
    uint32_t version = 0xAAAAAAAA;
    const FwItem key{FW_KIND_SCALER, FW_VENDOR_REALTEK, 0, kFwVersionUnknown};
    EXPECT_EQ(ctrl.GetBinFwVersion(device_, key, dir_ / "fw.bin", version), c.result) << c.settings;
    EXPECT_EQ(version, c.version) << c.settings;
    EXPECT_EQ(ctrl.GetBinFwVersion(device_, key, dir_ / "none.bin", version), ZQ_ERR_OPEN_FILE);
    FwItem item = key;
    EXPECT_EQ(ctrl.GetFwVersion(device_, item, version), ZQ_ERR_NOT_SUPPORT) << "not a code-sign hub";
    EXPECT_TRUE(Bus().empty());
  }
}

TEST_F(ScalerTest, ResetRestartsTheScalerAndLetsTheDeviceGo) {
  Build("");
  RealtekScalerCtrl ctrl;
  const FwItem key{FW_KIND_SCALER, FW_VENDOR_REALTEK, 0, kFwVersionUnknown};
  EXPECT_EQ(ctrl.Reset(device_, key), ZQ_NO_ERR);
  EXPECT_EQ(scaler_->restarts(), 1);
  EXPECT_TRUE(SameWires(Wires().Read(0xEE).Write(0xEE, 0x02).list, Bus()));
}

TEST_F(ScalerTest, CodeSignThreeStillAsksForTheVerifyKeyThenIsRefused) {
  Build("NewDifferBank=1\nCodeSign=3\nRetryDelay=0\n");
  RealtekScalerCtrl ctrl;
  DevicePtr device = device_;
  EXPECT_EQ(ctrl.Isp(device, Image(KeyedImage(Dense(0x100, 6), Dense(0x20, 7), {})), 0), I2C_ERR_NOT_SUPPORT);
  EXPECT_EQ(scaler_->debugCommands(), (Bytes{1, 2, 4, 3}));
}

TEST_F(ScalerTest, TheCustomerVariantWithStartBankZeroAsksNoFlag) {
  sim::RealtekScalerConfig config;
  config.customer = true;
  config.runningBank = 1;  // the free bank is bank 0
  DockOptions dock;
  dock.project = "318C4";
  Build(std::string(kWpRelease) + "NewDifferBank=1\nRetryDelay=0\nFwIndicatorAddress=0\n", config, dock);
  RealtekScalerCtrl ctrl;
  RealtekScalerCtrlPeer peer(ctrl);
  DevicePtr device = device_;
  const Bytes image = Dense(0x1000, 8);
  ASSERT_EQ(ctrl.Isp(device, Image(image), 0), ISP_MSG_FORCE_WAIT_RESET);
  EXPECT_EQ(peer.startBank(), 0);
  EXPECT_EQ(peer.userFlagAddress(), 0u);
  EXPECT_EQ(scaler_->ddcRequests().size(), 1u);
  EXPECT_EQ(Flash(0, image.size()), image);
}

TEST_F(ScalerTest, TheSecondPassOfCodeSignTwoSendsNothing) {
  Build("NewDifferBank=1\nCodeSign=2\nRetryDelay=0\n");
  RealtekScalerCtrl ctrl;
  DevicePtr device = device_;
  EXPECT_EQ(ctrl.Isp(device, Image(Dense(0x100, 9)), 17), ZQ_NO_ERR);
  EXPECT_TRUE(Bus().empty());
  EXPECT_EQ(sim::usb::Tree::Get().log().With(0xAA).size() + sim::usb::Tree::Get().log().With(0xAB).size(), 0u);
}

struct SecondPass {
  const char* name;
  std::string settings;
  sim::RealtekScalerConfig::BootRule rule;
  bool debugAtPowerOn;
  Bytes lastCommands;
  bool debugAfter;
  unsigned bankAfter;
};

void PrintTo(const SecondPass& c, std::ostream* os) { *os << c.name; }

class SecondPasses : public ScalerTest, public ::testing::WithParamInterface<SecondPass> {};

TEST_P(SecondPasses, FinishTheSwitchAsTheirTypeSays) {
  const SecondPass& c = GetParam();
  sim::RealtekScalerConfig config;
  config.bootRule = c.rule;
  config.debugMode = c.debugAtPowerOn;
  config.signMs = 0;
  Build(std::string(kWpRelease) + "NewDifferBank=1\nRetryDelay=0\n" + c.settings, config);
  RealtekScalerCtrl ctrl;
  DevicePtr device = device_;
  const Bytes image = Dense(0x1000, 10);
  ASSERT_EQ(ctrl.Isp(device, Image(image), 0), ISP_MSG_NEED_UPDATE_AGAIN);
  ASSERT_EQ(ctrl.Isp(device, Image(image), 17), ZQ_NO_ERR);
  const Bytes commands = scaler_->debugCommands();
  ASSERT_GE(commands.size(), c.lastCommands.size());
  EXPECT_EQ(Bytes(commands.end() - c.lastCommands.size(), commands.end()), c.lastCommands);
  EXPECT_EQ(scaler_->debugMode(), c.debugAfter);
  EXPECT_EQ(scaler_->runningBank(), c.bankAfter);
  EXPECT_EQ(Flash(kBank1, image.size()), image);
}

const SecondPass kSecondPasses[] = {
    // V2 after a restart into DDC/CI mode: into debug mode, the signing state, back.
    {"StandardBackToDdcci", "", sim::RealtekScalerConfig::BootRule::UserFlag, false, {4, 6}, false, 1},
    // V2 with a scaler that kept debug mode over its restart: it stays there.
    {"StandardStaysInDebug", "", sim::RealtekScalerConfig::BootRule::Command7, true, {4, 6}, true, 0},
    // V1: the signing state, then command 7 boots the new bank.
    {"OtherTypeBootsByCommandSeven",
     "NewDifferBankType=3\n",
     sim::RealtekScalerConfig::BootRule::Command7,
     true,
     {4, 6, 7},
     false,
     1},
};

INSTANTIATE_TEST_SUITE_P(Scaler, SecondPasses, ::testing::ValuesIn(kSecondPasses),
                         [](const ::testing::TestParamInfo<SecondPass>& info) { return info.param.name; });

struct Beyond {
  const char* name;
  std::string settings;
  sim::RealtekScalerBank bank;  // the free bank as the scaler names it
};

void PrintTo(const Beyond& c, std::ostream* os) { *os << c.name; }

class PastTheFlash : public ScalerTest, public ::testing::WithParamInterface<Beyond> {};

// The address registers hold 24 bits: an address the scaler names at or past 16 MiB would wrap.
TEST_P(PastTheFlash, IsRefusedBeforeTheFirstErase) {
  sim::RealtekScalerConfig config;
  config.banks[1] = GetParam().bank;
  Build(std::string(kWpRelease) + "NewDifferBank=1\nRetryDelay=0\n" + GetParam().settings, config);
  RealtekScalerCtrl ctrl;
  DevicePtr device = device_;
  EXPECT_EQ(ctrl.Isp(device, Image(KeyedImage(Dense(0x100, 1), Dense(0x40, 2), Dense(0x20, 3))), 0),
            ISP_ERR_FLASH_SIZE);
  for (const Wire& w : Bus()) EXPECT_NE(w, W(0x60, 0xB8)) << "an erase was started";
}

const Beyond kBeyond[] = {
    {"UserFlag", "", {0x200000, 0x1000000, 0x3F1000, 0x3F2000}},
    {"UserFlagTail", "", {0x200000, 0xFFFFFE, 0x3F1000, 0x3F2000}},
    {"VerifyKeyBlock", "CodeSign=1\n", {0x200000, 0x3F0000, 0xFFFFF0, 0x3F2000}},
    {"SignatureBlock", "CodeSign=1\n", {0x200000, 0x3F0000, 0x3F1000, 0xFFFFFF}},
};

INSTANTIATE_TEST_SUITE_P(Scaler, PastTheFlash, ::testing::ValuesIn(kBeyond),
                         [](const ::testing::TestParamInfo<Beyond>& info) { return info.param.name; });

}  // namespace
}  // namespace rtktest

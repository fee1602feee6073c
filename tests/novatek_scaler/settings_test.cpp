// What the controller reads from the settings, and what it refuses before the scaler hears
// anything.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "device_fixtures.h"
#include "engine/isp_ctrl_manager.h"
#include "foundation/error_codes.h"
#include "scaler/novatek/novatek_scaler_ctrl.h"
#include "sim/usb.h"
#include "test_support.h"

namespace {

using namespace zqi;
namespace fs = std::filesystem;

class NovatekSettings : public ::testing::Test {
 protected:
  void Settings(const std::string& text) {
    dir_.Write("ZQHub.ini", text);
    devicetest::PlaceModulesIn(dir_.path());
  }
  void File(const std::string& name, size_t size) { dir_.Write(name, std::string(size, 'x')); }
  testsupport::TempDir dir_;
};

TEST_F(NovatekSettings, WithoutAFileEverySettingIsItsDefault) {
  Settings("");
  NovaTekScalerCtrl ctrl;
  EXPECT_EQ(ctrl.programArea(), 0);
  EXPECT_EQ(ctrl.runningArea(), 1);
  EXPECT_EQ(ctrl.updateUserDataMode(), 0);
  EXPECT_FALSE(ctrl.readUserData());
  EXPECT_EQ(ctrl.maxRetryTimes(), 2);
  EXPECT_EQ(ctrl.retryTimeInterval(), 15);
  EXPECT_EQ(ctrl.unlock1().first, NovaTekScalerCtrl::kDefaultUnlock1.first);
  EXPECT_EQ(ctrl.unlock2().second, NovaTekScalerCtrl::kDefaultUnlock2.second);
  EXPECT_EQ(ctrl.unlock2().value, NovaTekScalerCtrl::kDefaultUnlock2.value);
}

TEST_F(NovatekSettings, TheFactoryMakesItForNovatekScalers) {
  Settings("");
  std::shared_ptr<IspCtrl> ctrl;
  ASSERT_EQ(IspCtrlManager::GetInstance().GetIspCtrl(nullptr, {FW_KIND_SCALER, FW_VENDOR_NOVATEK, 0}, ctrl), ZQ_NO_ERR);
  EXPECT_NE(dynamic_cast<NovaTekScalerCtrl*>(ctrl.get()), nullptr);
  uint32_t version = 0x1234;
  FwItem item{FW_KIND_SCALER, FW_VENDOR_NOVATEK, 0, kFwVersionUnknown};
  EXPECT_EQ(ctrl->GetFwVersion(nullptr, item, version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0x1234u);
  std::shared_ptr<FwImage> image;
  EXPECT_EQ(ctrl->DumpFlash(nullptr, image, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl->EraseFlash(nullptr, item, 0), ZQ_ERR_NOT_SUPPORT);
  EXPECT_EQ(ctrl->Reset(nullptr, item), ZQ_ERR_NOT_SUPPORT);
}

TEST_F(NovatekSettings, UserDataListsEndAtTheirFirstIncompleteEntry) {
  File("ud1.bin", 10);
  File("ud2.bin", 10);
  Settings(
      "[Scaler]\nProgramArea=3\nNovatekUnlock1=f0a0, F0A1 ,3c\nNovatekUnlock2=D9F0,D9F1\n"
      "[UpdateUserData]\nUpdateUserData=1\nBinFile1=ud1.bin\nAddress1=0x10000\nBinFile2=ud2.bin\nAddress2=zz\n"
      "[ReadUserData]\nReadUserData=1\nBinFile1=out1.bin\nAddress1=2000\nLength1=0x300\n"
      "BinFile2=out2.bin\nAddress2=3000\nLength2=-1\nBinFile3=out3.bin\nAddress3=0\nLength3=5\n"
      "[MpOption]\nMaxRetryTimes=4\nRetryTimeInterval=7\n");
  NovaTekScalerCtrl ctrl;
  EXPECT_EQ(ctrl.programArea(), 3);
  EXPECT_EQ(ctrl.updateUserDataMode(), 1);
  ASSERT_EQ(ctrl.updateList().size(), 1u);
  EXPECT_EQ(PathFromWide(ctrl.updateList()[0].path), dir_ / "ud1.bin");
  EXPECT_EQ(ctrl.updateList()[0].address, 0x10000u);
  EXPECT_EQ(ctrl.updateList()[0].length, 0xFFFFFFFFu);
  EXPECT_TRUE(ctrl.readUserData());
  ASSERT_EQ(ctrl.readList().size(), 1u);
  EXPECT_EQ(PathFromWide(ctrl.readList()[0].path), dir_ / "out1.bin");
  EXPECT_EQ(ctrl.readList()[0].address, 0x2000u);
  EXPECT_EQ(ctrl.readList()[0].length, 0x300u);
  EXPECT_EQ(ctrl.maxRetryTimes(), 4);
  EXPECT_EQ(ctrl.retryTimeInterval(), 7);
  EXPECT_EQ(ctrl.unlock1().first, 0xF0A0);
  EXPECT_EQ(ctrl.unlock1().second, 0xF0A1);
  EXPECT_EQ(ctrl.unlock1().value, 0x3C);
  // Not three numbers: the default stays.
  EXPECT_EQ(ctrl.unlock2().first, NovaTekScalerCtrl::kDefaultUnlock2.first);
}

TEST_F(NovatekSettings, AMissingUserDataFileEndsTheRead) {
  File("ud1.bin", 10);
  Settings(
      "[UpdateUserData]\nUpdateUserData=2\nBinFile1=ud1.bin\nAddress1=1000\nBinFile2=gone.bin\nAddress2=2000\n"
      "BinFile3=ud1.bin\nAddress3=3000\n[ReadUserData]\nReadUserData=1\nBinFile1=o.bin\nAddress1=0\nLength1=1\n");
  NovaTekScalerCtrl ctrl;
  ASSERT_EQ(ctrl.updateList().size(), 1u);
  EXPECT_FALSE(ctrl.readUserData());
  EXPECT_TRUE(ctrl.readList().empty());
  EXPECT_EQ(ctrl.maxRetryTimes(), 0);
}

TEST_F(NovatekSettings, ProgramAreaFiveOrAboveReadsNothingFurther) {
  File("ud1.bin", 10);
  Settings("[Scaler]\nProgramArea=7\n[UpdateUserData]\nUpdateUserData=1\nBinFile1=ud1.bin\nAddress1=0\n");
  NovaTekScalerCtrl ctrl;
  EXPECT_EQ(ctrl.programArea(), 7);
  EXPECT_EQ(ctrl.updateUserDataMode(), 0);
  EXPECT_TRUE(ctrl.updateList().empty());
  EXPECT_EQ(ctrl.maxRetryTimes(), 0);
  EXPECT_EQ(ctrl.retryTimeInterval(), 0);
}

TEST(NovatekUnlockPair, Parsing) {
  const struct {
    const char* text;
    bool ok;
    NovatekUnlockPair pair;
  } cases[] = {
      {"F0F8,F0F9,5A", true, {0xF0F8, 0xF0F9, 0x5A}},
      {" d900 , d901 , 7 ", true, {0xD900, 0xD901, 0x07}},
      {"0xD9A0,0xD9A1,0xFF", true, {0xD9A0, 0xD9A1, 0xFF}},
      {"F0F8,F0F9", false, {}},
      {"10000,1,1", false, {}},
      {"1,2,100", false, {}},
      {"x,1,2", false, {}},
      {"1,2,3,4", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    NovatekUnlockPair pair{1, 2, 3};
    EXPECT_EQ(ParseNovatekUnlockPair(c.text, pair), c.ok) << c.text;
    const NovatekUnlockPair expected = c.ok ? c.pair : NovatekUnlockPair{1, 2, 3};
    EXPECT_EQ(pair.first, expected.first) << c.text;
    EXPECT_EQ(pair.second, expected.second) << c.text;
    EXPECT_EQ(pair.value, expected.value) << c.text;
  }
}

// Refusals that come before ISP entry: the hub hears none of the scaler's requests.
struct Refusal {
  const char* name;
  std::string settings;
  size_t imageSize;  // 0: no image
  int blankPage;     // -1: none
  ResultCode code;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class NovatekRefusal : public NovatekSettings, public ::testing::WithParamInterface<Refusal> {};

TEST_P(NovatekRefusal, NothingReachesTheScaler) {
  const Refusal& r = GetParam();
  File("ud1.bin", 10);
  Settings(r.settings);
  auto device = devicetest::HubDevice(sim::usb::HubStringsBuilder("4796", 50).Build());
  NovaTekScalerCtrl ctrl;
  std::shared_ptr<FwImage> image;
  if (r.imageSize) {
    image = std::make_shared<FwImage>();
    image->data.assign(r.imageSize, 0x5C);
    image->size = r.imageSize;
    if (r.blankPage >= 0) std::fill_n(image->data.begin() + r.blankPage * 512, 512, r.blankPage ? 0x00 : 0xFF);
  }
  sim::usb::Tree::Get().log().Clear();
  EXPECT_EQ(ctrl.Isp(device, image, 0), r.code);
  for (const auto& t : sim::usb::Tree::Get().log().transfers)
    EXPECT_TRUE(t.setup.bRequest != 0x78 && t.setup.bRequest != 0x79 && t.setup.bRequest != 0x80)
        << std::hex << int(t.setup.bRequest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NovatekRefusal,
    ::testing::Values(Refusal{"NoImage", "", 0, -1, ZQ_ERR_INVALID_PARAM},
                      Refusal{"ShorterThanTheTagBlock", "", 56 * 512 - 1, -1, FW_ERR_FILE_SIZE},
                      Refusal{"SixtyFiveThousandPages", "", 65536u * 512, -1, FW_ERR_FILE_SIZE},
                      Refusal{"BlankFirstPage", "", 0x10000, 0, FW_ERR_FILE_FORMAT},
                      Refusal{"BlankTagPage", "", 0x10000, 48, FW_ERR_FILE_FORMAT},
                      Refusal{"NegativeDumpLength",
                              "[ReadUserData]\nReadUserData=1\nBinFile1=o.bin\nAddress1=0\nLength1=-2\n", 0, -1,
                              SCALER_ERR_INI_SETTING},
                      Refusal{"UserDataOffABlock",
                              "[UpdateUserData]\nUpdateUserData=2\nBinFile1=ud1.bin\nAddress1=1200\n", 0, -1,
                              SCALER_ERR_INI_SETTING}),
    [](const auto& info) { return std::string(info.param.name); });

// The pages come from the image Isp is given, never from what GetBinFwVersion left.
TEST_F(NovatekSettings, IspChecksTheImageItIsGivenNotTheLastLoadedOne) {
  Settings("");
  dir_.Write("good.bin", std::string(0x8000, 'g'));
  auto device = devicetest::HubDevice(sim::usb::HubStringsBuilder("4796", 50).Build());
  NovaTekScalerCtrl ctrl;
  uint32_t version = 7;
  const FwItem key{FW_KIND_SCALER, FW_VENDOR_NOVATEK, 0, kFwVersionUnknown};
  ASSERT_EQ(ctrl.GetBinFwVersion(device, key, dir_ / "good.bin", version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(ctrl.pageCount(), 64);
  auto blank = std::make_shared<FwImage>();
  blank->data.assign(0x8000, 0xFF);
  blank->size = blank->data.size();
  EXPECT_EQ(ctrl.Isp(device, blank, 0), FW_ERR_FILE_FORMAT);
  EXPECT_EQ(ctrl.Isp(device, nullptr, 0), ZQ_ERR_INVALID_PARAM);
}

struct LoadCase {
  const char* name;
  std::vector<std::pair<size_t, uint8_t>> fills;  // size of each run of bytes in the file
  ResultCode code;
  uint16_t pages;
};

TEST_F(NovatekSettings, GetBinFwVersionLoadsPages) {
  Settings("");
  const LoadCase cases[] = {
      {"SevenHundredBytes", {{700, 0x11}}, ZQ_NO_ERR, 2},
      {"BlankFirstPage", {{512, 0xFF}, {100, 0x11}}, FW_ERR_FILE_FORMAT, 0},
      {"ZeroTagPage", {{48 * 512, 0x11}, {512, 0x00}, {10, 0x22}}, FW_ERR_FILE_FORMAT, 0},
      {"TagPageAbsent", {{48 * 512, 0x11}}, ZQ_NO_ERR, 48},
  };
  NovaTekScalerCtrl ctrl;
  const FwItem key{FW_KIND_SCALER, FW_VENDOR_NOVATEK, 0, kFwVersionUnknown};
  for (const LoadCase& c : cases) {
    std::string bytes;
    for (const auto& [size, value] : c.fills) bytes.append(size, static_cast<char>(value));
    dir_.Write("image.bin", bytes);
    uint32_t version = 9;
    EXPECT_EQ(ctrl.GetBinFwVersion(nullptr, key, dir_ / "image.bin", version), c.code) << c.name;
    EXPECT_EQ(ctrl.pageCount(), c.pages) << c.name;
  }
  uint32_t version = 9;
  EXPECT_EQ(ctrl.GetBinFwVersion(nullptr, key, dir_ / "missing.bin", version), ZQ_ERR_OPEN_FILE);
  EXPECT_EQ(version, 9u);
}

TEST_F(NovatekSettings, UserDataOnlyReadsNoImage) {
  File("ud1.bin", 10);
  Settings("[UpdateUserData]\nUpdateUserData=2\nBinFile1=ud1.bin\nAddress1=0\n");
  NovaTekScalerCtrl ctrl;
  uint32_t version = 9;
  const FwItem key{FW_KIND_SCALER, FW_VENDOR_NOVATEK, 0, kFwVersionUnknown};
  EXPECT_EQ(ctrl.GetBinFwVersion(nullptr, key, dir_ / "missing.bin", version), ZQ_NO_ERR);
  EXPECT_EQ(version, 0u);
}

}  // namespace

// What the controller takes from the settings file: the chip type by its exact name, the
// start-address keys, the retry pair, and the three maker keys.
#include <gtest/gtest.h>

#include <string>

#include "device_fixtures.h"
#include "foundation/ini_setting.h"
#include "mstar_peer.h"
#include "test_support.h"

namespace {

using namespace zqi;

class MStarSettings : public ::testing::Test {
 protected:
  // A fresh read of a settings file holding `text`.
  std::unique_ptr<CMStarScalerCtrl> Make(const std::string& text) {
    dir_.Write("ZQHub.ini", text);
    devicetest::PlaceModulesIn(dir_.path());
    HubIniSetting::GetInstance().Load("ZQHub.*\\.ini");
    return std::make_unique<CMStarScalerCtrl>();
  }
  testsupport::TempDir dir_;
};

TEST_F(MStarSettings, TheChipTypeIsTheExactName) {
  const struct {
    const char* text;
    int32_t code;
  } cases[] = {
      {"MST9U", 51}, {"TSUM_CD", 10}, {"TSUM_2", 12}, {"TSUM_V", 1},  {"TSUM_B", 13},  {"TSUM_U", 8},
      {"TSUM_G", 7}, {"TSUM_R2", 15}, {"tsum_g", 0},  {"TSUM_G2", 0}, {"TSUM", 0},     {"MST9", 0},
      {"", 0},       {"TSUM_R", 0},   {"mst9u", 0},   {"TSUM_C", 0},  {"TSUM_CDX", 0}, {"51", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MStarChipTypeFromName(c.text), c.code) << c.text;
    auto ctrl = Make(std::string("[Scaler]\nMStar_Scaler=") + c.text + "\n");
    EXPECT_EQ(CMStarScalerCtrlPeer(*ctrl).chipType(), c.code) << c.text;
  }
  auto none = Make("[Scaler]\nRecoveryMode=1\n");
  EXPECT_EQ(CMStarScalerCtrlPeer(*none).chipType(), 0);
}

TEST_F(MStarSettings, NumbersFollowTheirKeysRules) {
  const struct {
    const char* text;
    uint32_t recovery;
    int32_t offset;
    uint32_t userCode;
    bool checkPn;
  } cases[] = {
      {"", 0, 0, 0, false},
      {"RecoveryMode=7\nStartOffset=0x12345\nFwUserCodeAddress=1F000\nCheckPartNumber=1\n", 7, 0x12345, 0x1F000, true},
      {"RecoveryMode=0x14\nStartOffset=010\nFwUserCodeAddress=0x20\nCheckPartNumber=2\n", 20, 8, 0x20, true},
      {"RecoveryMode=abc\nStartOffset=-4096\nFwUserCodeAddress=zz\nCheckPartNumber=0\n", 0, -4096, 0, false},
      {"RecoveryMode=017\nCheckPartNumber=-1\n", 15, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto ctrl = Make(std::string("[Scaler]\n") + c.text);
    CMStarScalerCtrlPeer peer(*ctrl);
    EXPECT_EQ(peer.recoveryMode(), c.recovery) << c.text;
    EXPECT_EQ(peer.startOffset(), c.offset) << c.text;
    EXPECT_EQ(peer.userCodeAddress(), c.userCode) << c.text;
    EXPECT_EQ(peer.checkPartNumber(), c.checkPn) << c.text;
  }
}

TEST_F(MStarSettings, RetriesCountNoLessThanOneAttempt) {
  const struct {
    const char* text;
    int32_t retries, interval;
  } cases[] = {
      {"", 2, 15},
      {"MaxRetryTimes=0\nRetryTimeInterval=0\n", 0, 0},
      {"MaxRetryTimes=-3\nRetryTimeInterval=-5\n", 0, 0},
      {"MaxRetryTimes=5\nRetryTimeInterval=40\n", 5, 40},
      {"MaxRetryTimes=0x7FFFFFFF\nRetryTimeInterval=0x7FFFFFFF\n", 100, 60000},
  };
  for (const auto& c : cases) {
    auto ctrl = Make(std::string("[MpOption]\n") + c.text);
    CMStarScalerCtrlPeer peer(*ctrl);
    EXPECT_EQ(peer.maxRetries(), c.retries) << c.text;
    EXPECT_EQ(peer.retryInterval(), c.interval) << c.text;
  }
}

TEST_F(MStarSettings, KeysAreTenHexDigitsElseTheBuiltInOnes) {
  const MStarKeys builtIn = CMStarScalerCtrlPeer(*Make("")).keys();
  // The three defaults are distinct, so a key read into the wrong slot shows.
  EXPECT_NE(builtIn.trailer, builtIn.serialDebug);
  EXPECT_NE(builtIn.serialDebug, builtIn.isp);
  EXPECT_NE(builtIn.trailer, builtIn.isp);

  const MStarKey given{0x01, 0x23, 0x45, 0x67, 0x89};
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"0123456789", true},   {"01 23 45 67 89", true}, {"0123456789\t", true}, {"012345678", false},
      {"01234567890", false}, {"0x01234567", false},    {"01234567zz", false},  {"", false},
      {"-123456789", false},
  };
  for (const auto& c : cases) {
    for (int slot = 0; slot < 3; ++slot) {
      const char* names[] = {"MtkTrailerKey", "MStarSerialDebugKey", "MStarIspKey"};
      auto ctrl = Make(std::string("[Scaler]\n") + names[slot] + "=" + c.text + "\n");
      const MStarKeys& keys = CMStarScalerCtrlPeer(*ctrl).keys();
      const MStarKey* got[] = {&keys.trailer, &keys.serialDebug, &keys.isp};
      const MStarKey* def[] = {&builtIn.trailer, &builtIn.serialDebug, &builtIn.isp};
      for (int other = 0; other < 3; ++other) {
        const MStarKey& expected = (other == slot && c.taken) ? given : *def[other];
        EXPECT_EQ(*got[other], expected) << names[slot] << "=" << c.text << " slot " << other;
      }
    }
  }
  // Upper and lower case digits alike.
  auto mixed = Make("[Scaler]\nMStarIspKey=aBcDeF0a1B\n");
  EXPECT_EQ(CMStarScalerCtrlPeer(*mixed).keys().isp, (MStarKey{0xAB, 0xCD, 0xEF, 0x0A, 0x1B}));
}

}  // namespace

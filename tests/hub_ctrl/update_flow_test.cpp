// Hub firmware written through UpdateFw into the hub's own flash and run after ResetUsbHub: the
// flash read back against the stamped image, the bank chosen, the retries and what is kept of
// bytes the image does not write.
#include <gtest/gtest.h>

#include <algorithm>

#include "hub_update_fixture.h"

namespace hubctrltest {
namespace {

TEST_F(HubUpdate, UpdateFwWritesTheStampedImageAndResetRunsIt) {
  Boot("", 0x0105);
  ASSERT_EQ(BcdDevice(hubs_[0]), 0x0105);
  const sim::hub::HubImage image = WriteImage("fw/hub.bin", 0x0106);
  ASSERT_EQ(UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin"), 0u);
  const Bytes expected = Predicted(image, Bank(0));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Flash(Bank(0), expected.size()), expected);

  hubs_ = Detect(1);
  ASSERT_EQ(ResetAndDetect(), 0u);
  EXPECT_EQ(BcdDevice(hubs_[0]), 0x0106);
}

}  // namespace
}  // namespace hubctrltest

namespace hubctrltest {
namespace {

size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST_F(HubUpdate, WithFwRecoveryTheOtherBankIsWrittenAndRuns) {
  Boot("FWRecovery=1\n", 0x0105);
  const Bytes running = Flash(Bank(0), 0x4000);
  const sim::hub::HubImage image = WriteImage("fw/hub.bin", 0x0106);
  ASSERT_EQ(UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin"), 0u);
  const Bytes expected = Predicted(image, Bank(1));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Flash(Bank(1), expected.size()), expected);
  EXPECT_EQ(Flash(Bank(0), running.size()), running);  // the running bank stays
  ASSERT_EQ(ResetAndDetect(), 0u);
  EXPECT_EQ(BcdDevice(hubs_[0]), 0x0106);
}

// With FWRecovery, a hub that runs newer firmware than the file is recovered: the update writes
// the image into both banks, whatever bank runs.
TEST_F(HubUpdate, WithFwRecoveryAnOlderImageIsWrittenIntoBothBanks) {
  Boot("FWRecovery=1\n", 0x0105);
  const sim::hub::HubImage image = WriteImage("fw/hub.bin", 0x0104);
  ASSERT_EQ(UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin"), 0u);
  for (uint64_t bank : {Bank(0), Bank(1)}) {
    const Bytes expected = Predicted(image, bank);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Flash(bank, expected.size()), expected) << std::hex << bank;
  }
  ASSERT_EQ(ResetAndDetect(), 0u);
  EXPECT_EQ(BcdDevice(hubs_[0]), 0x0104);
}

// A unit whose bits stick: the write is retried [MpOption] MaxRetryTimes times (a negative
// setting counts as none), each retry announced, then the update fails.
struct RetryCase {
  const char* name;
  int retries;
  uint64_t offset;  // of the stuck byte in the hub region
  const char* message;
  size_t announced;
};
const RetryCase kRetryCases[] = {
    {"VerifyTwoRetries", 2, 0x2000, "Isp retry count = ", 2},
    {"BlankCheckTwoRetries", 2, 0x2F80, "Erase retry count = ", 2},
    {"VerifyNegativeSetting", -1, 0x2000, "Isp retry count = ", 0},
    {"BlankCheckNoRetry", 0, 0x2F80, "Erase retry count = ", 0},
};

class HubRetry : public HubUpdate, public testing::WithParamInterface<RetryCase> {};

TEST_P(HubRetry, AUnitThatDoesNotTakeItsBytesIsRetriedThenTheUpdateFails) {
  const RetryCase& c = GetParam();
  Boot("\n[Log]\nDebugLevel=0xC0010005\n[MpOption]\nMaxRetryTimes=" + std::to_string(c.retries) +
           "\nRetryTimeInterval=0\n",
       0x0105);
  const sim::hub::HubImage image = WriteImage("fw/hub.bin", 0x0106);
  const uint64_t at = Bank(0) + c.offset;
  vendor_->flash().chip().StickBits(at, 0xFF, static_cast<uint8_t>(image.loaded[c.offset] ^ 0x5A));
  vendor_->flash().chip().ResetCounters();
  testing::internal::CaptureStdout();
  EXPECT_NE(UpdateFw(&hubs_[0], HubFw(), u"fw\\hub.bin"), 0u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(log, c.message), c.announced) << log.substr(0, 4000);
  for (size_t i = 1; i <= c.announced; ++i)
    EXPECT_EQ(Count(log, std::string(c.message) + std::to_string(i) + " "), 1u) << i;
  EXPECT_NE(log.find("0xe000200a"), std::string::npos);  // ISP_ERR_COMPARE_FLASH
  // The two units before the stuck one, then one erase per attempt.
  EXPECT_EQ(vendor_->flash().chip().counters().erases, 2 + static_cast<size_t>(std::max(0, c.retries)) + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, HubRetry, testing::ValuesIn(kRetryCases),
                         [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hubctrltest

namespace hubctrltest {
namespace {

// The second hub behind the dock's I2C bridge: its image goes through the bridge into its own
// flash; the dock's flash stays as it was.
TEST_F(HubUpdate, TheSecondHubsImageLandsInTheSlavesFlash) {
  sim::HubVendorConfig slaveConfig;
  slaveConfig.bootFromFlash = true;
  slaveConfig.flashSize = 1u << 20;
  // Vendor byte 13: the hub has a second hub behind its bridge.
  Boot("", 0x0105, {}, Strings().Vendor(13, '1'));
  sim::HubVendor& slave = sim::AttachSlaveHub(*vendor_, Strings().Build(), slaveConfig);
  slave.flash().Load(Bank(0), sim::hub::BuildHubImage(Spec(0x0104)).loaded);
  slave.Boot();
  UninitializeSDK();
  InitializeSDK();
  hubs_ = Detect(1);
  const Bytes master = Flash(0, 0x20000);
  const sim::hub::HubImage image = WriteImage("fw/hub.bin", 0x0106);
  testing::internal::CaptureStdout();
  const uint32_t rc = UpdateFw(&hubs_[0], HubFw(1), u"fw\\hub.bin");
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0u) << log;
  EXPECT_EQ(Flash(0, 0x20000), master);
  const auto& bytes = slave.flash().bytes();
  sim::hub::StampInputs in;
  in.deviceBasic = Strings().Build().basic;
  std::copy_n(bytes.begin() + Bank(0) + 448, 16, in.containerId.begin());
  const Bytes expected = sim::hub::PredictStamped(image, in).value_or(Bytes{});
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Bytes(bytes.begin() + Bank(0), bytes.begin() + Bank(0) + expected.size()), expected);

  // After the reset the second hub runs the new version; the dock keeps its own.
  ASSERT_EQ(ResetAndDetect(), 0u);
  EXPECT_EQ(BcdDevice(hubs_[0]), 0x0105);
  FwVersionEntry entry{0, 1, 0};
  ASSERT_EQ(GetSpecificFwVersion(&hubs_[0], &entry), 0u);
  EXPECT_EQ(entry.version, 0x0106u);
}

}  // namespace
}  // namespace hubctrltest

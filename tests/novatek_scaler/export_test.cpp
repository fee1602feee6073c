// The Novatek scaler through the exported functions of the loaded module, on a dock whose hub
// announces the scaler: firmware updates that leave the image in the chosen area and the scaler
// booting it, user data, dumps, and the faults of the scaler's programmer per attempt.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "novatek_fixture.h"

namespace novatektest {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kScalerItem = 6;  // kind 6, index 0
constexpr const zq_wchar_t* kImagePath = u"fw\\scaler.bin";
constexpr size_t kImageSize = 0x14000;
constexpr size_t kHalf16 = 8u << 20;
constexpr const char* kBase = "[Log]\nDebugLevel=0x800F0005\n[ZQHub]\nRetryVendorCommandTimes=0\n";

struct Dock {
  Dock(std::string text = {}) : settings(std::move(text)) {}
  std::string settings;
  sim::NovatekScalerConfig config;
  uint8_t tag1 = 0xAA, tag2 = 0xAA;  // running area 1
};

class NovatekExports : public ::testing::Test {
 protected:
  void Start(const Dock& dock) {
    lib_ = dir_.path();
    dir_.Write("ZQHub.ini", std::string(kBase) + dock.settings);
    image_ = ScalerImage(kImageSize, 0x5D);
    WriteBytes(lib_ / "fw" / "scaler.bin", image_);
    scaler_ = FreshDock(lib_, dock.config);
    Bytes tags(0x2000, 0x22);
    tags[0x0FFF] = dock.tag1;
    tags[0x1FFF] = dock.tag2;
    scaler_->LoadFlash(0x6000, tags);
    before_ = scaler_->Flash();
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
    sdk_.InitializeSDK();
    uint64_t count = 0;
    ASSERT_EQ(sdk_.DetectUsbHub(&count), 0u);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(sdk_.GetUsbHubList(&hub_, 1), 0u);
  }
  void TearDown() override {
    if (sdk_.UninitializeSDK) sdk_.UninitializeSDK();
  }

  uint32_t Update(std::string& log) {
    sim::usb::Tree::Get().log().Clear();
    scaler_->ClearLogs();
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hub_, kScalerItem, kImagePath);
    fflush(stdout);
    log = testing::internal::GetCapturedStdout();
    return result;
  }

  // Area 2 of a 16 MiB flash holds the image from its sector 8 on, tag 2 is valid with the
  // area's start in its words, tag 1 is cleared, and the scaler boots area 2.
  void ExpectArea2(const Bytes& flash) {
    EXPECT_TRUE(Slice(flash, kHalf16 + 0x8000, kImageSize - 0x8000) == Slice(image_, 0x8000, kImageSize - 0x8000));
    EXPECT_EQ(flash[0x7FFF], 0xAA);
    EXPECT_EQ(flash[0x6FFF], 0x00);
    EXPECT_EQ(Word(&flash[0x7000]), Word(&image_[0x6000]) + kHalf16);
    const sim::NovatekBoot boot = scaler_->Boot();
    EXPECT_EQ(boot.area, 2);
    EXPECT_EQ(boot.codeStart, Word(&image_[0x6000]) + kHalf16);
    EXPECT_FALSE(scaler_->inIsp());
  }

  testsupport::TempDir dir_;
  fs::path lib_;
  Bytes image_, before_;
  std::shared_ptr<sim::NovatekScaler> scaler_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

TEST_F(NovatekExports, TheDockListsTheScalerWithTheVersionItsHubCarries) {
  Start({});
  uint64_t items = 0;
  ASSERT_EQ(sdk_.QueryUsbHubFwCount(&hub_, &items), 0u);
  std::vector<FwVersionEntry> entries(items);
  ASSERT_EQ(sdk_.GetUsbHubFwVersion(&hub_, entries.data(), items), 0u);
  std::optional<FwVersionEntry> scaler;
  for (const auto& e : entries)
    if (e.kind == 6) scaler = e;
  ASSERT_TRUE(scaler);
  EXPECT_EQ(scaler->index, 0u);
  EXPECT_EQ(scaler->version, 0xFFFFFFFFu);
  // Discovery asks the scaler nothing.
  EXPECT_EQ(scaler_->ispRequests(), 0);
}

TEST_F(NovatekExports, UpdateFwWritesTheAreaTheScalerDoesNotRunAndBootsIt) {
  Dock dock;
  dock.config.strict = true;
  Start(dock);
  std::string log;
  ASSERT_EQ(Update(log), 0u) << log;
  EXPECT_TRUE(scaler_->Errors().empty()) << scaler_->Errors().front();
  ExpectArea2(scaler_->Flash());
  // Area 1 is as it was but for its cleared tag.
  Bytes flash = scaler_->Flash();
  EXPECT_TRUE(Slice(flash, 0, 0x6FFF) == Slice(before_, 0, 0x6FFF));
  // Block protection is back on.
  EXPECT_NE(scaler_->flash().ReadStatus(0x05, 0) & 0x3C, 0);
}

// UpgradeOnly asks the file's version, which the scaler's images do not carry (0), against a
// version never read: the item counts as up to date and nothing is sent to the scaler.
TEST_F(NovatekExports, UpgradeOnlySkipsTheScaler) {
  Start({"[MpOption]\nUpgradeOnly=1\n"});
  std::string log;
  EXPECT_EQ(Update(log), 2u);
  EXPECT_NE(log.find("{LIB} Your [Scaler] firmware is up to date. (latest version)"), std::string::npos) << log;
  EXPECT_EQ(scaler_->ispRequests(), 0);
  EXPECT_TRUE(scaler_->Flash() == before_);
}

TEST_F(NovatekExports, UpgradeOnlyWithExperimentalIspUpdates) {
  Start({"[MpOption]\nUpgradeOnly=1\n[ZQHub]\nExperimentalISP=1\n"});
  std::string log;
  ASSERT_EQ(Update(log), 0u) << log;
  ExpectArea2(scaler_->Flash());
}

TEST_F(NovatekExports, UserDataOnly) {
  // A five-page file, and one that crosses the 16 MiB line.
  Dock dock{
      "[UpdateUserData]\nUpdateUserData=2\nBinFile1=ud\\one.bin\nAddress1=20000\n"
      "BinFile2=ud\\two.bin\nAddress2=FFF000\n"};
  dock.config.flashMiB = 32;
  const Bytes one = ScalerImage(5 * 512 - 100, 0x01);
  const Bytes two = ScalerImage(0x1800, 0x02);
  WriteBytes(dir_ / "ud" / "one.bin", one);
  WriteBytes(dir_ / "ud" / "two.bin", two);
  Start(dock);
  std::string log;
  ASSERT_EQ(Update(log), 0u) << log;
  const Bytes flash = scaler_->Flash();
  // The last page padded with 0xFF, the rest of the block zero pages.
  Bytes expected = one;
  expected.resize(5 * 512, 0xFF);
  expected.resize(0x1000, 0x00);
  EXPECT_TRUE(Slice(flash, 0x20000, 0x1000) == expected);
  Bytes expected2 = two;
  expected2.resize(0x2000, 0x00);
  EXPECT_TRUE(Slice(flash, 0xFFF000, 0x2000) == expected2);
  // The block past the line went above it, not to the start of the flash.
  EXPECT_TRUE(Slice(flash, 0, 0x1000) == Slice(before_, 0, 0x1000));
  // No firmware and no tag changed.
  EXPECT_EQ(flash[0x6FFF], 0xAA);
  EXPECT_EQ(flash[0x7FFF], 0xAA);
  EXPECT_TRUE(Slice(flash, 0x1008000, 0x8000) == Slice(before_, 0x1008000, 0x8000));
  EXPECT_NE(log.find("Write User Data 2, " + (dir_ / "ud" / "two.bin").string()), std::string::npos) << log;
  EXPECT_EQ(scaler_->extendedAddress(), 0);
}

TEST_F(NovatekExports, UserDataAfterTheFirmware) {
  const Bytes data = ScalerImage(0x1000, 0x03);
  WriteBytes(dir_ / "ud.bin", data);
  Start({"[UpdateUserData]\nUpdateUserData=1\nBinFile1=ud.bin\nAddress1=0x300000\n"});
  std::string log;
  ASSERT_EQ(Update(log), 0u) << log;
  const Bytes flash = scaler_->Flash();
  ExpectArea2(flash);
  EXPECT_TRUE(Slice(flash, 0x300000, 0x1000) == data);
}

TEST_F(NovatekExports, ADumpOfThreeHundredBytesIsTheFlash) {
  Start({"[ReadUserData]\nReadUserData=1\nBinFile1=dump\\out.bin\nAddress1=6E00\nLength1=0x300\n"});
  fs::create_directories(dir_ / "dump");
  std::string log;
  ASSERT_EQ(Update(log), 0u) << log;
  const Bytes dump = ReadBytes(dir_ / "dump" / "out.bin");
  ASSERT_EQ(dump.size(), 768u);
  EXPECT_TRUE(dump == Slice(before_, 0x6E00, 0x300));
  EXPECT_TRUE(scaler_->Flash() == before_);
  EXPECT_TRUE(scaler_->Blocks().empty());
}

TEST_F(NovatekExports, ADumpPastTheFlashIsRefusedBeforeAnyRead) {
  Start({"[ReadUserData]\nReadUserData=1\nBinFile1=out.bin\nAddress1=FFFF00\nLength1=0x200\n"});
  std::string log;
  EXPECT_EQ(Update(log), 2u);
  EXPECT_NE(log.find("failed!(0xe0002300)"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
  for (const auto& t : sim::usb::Tree::Get().log().transfers) EXPECT_NE(t.setup.wValue, 0x4A05);
}

// Faults of the scaler, each against MaxRetryTimes: the code in the log, 2 from the export,
// and the scaler still boots the area it ran.
struct FaultRow {
  const char* name;
  const char* settings;
  std::function<void(sim::NovatekScalerConfig&)> configure;
  std::function<void(sim::NovatekScaler&)> inject;
  const char* code;  // in the log
  size_t triggers;   // blocks the programmer was started on; SIZE_MAX: not counted
  bool recovers;
  const char* retried = nullptr;  // the last retry the log reports; null: none
};
void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.name; }

class NovatekFaults : public NovatekExports, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(NovatekFaults, NeverASuccessUnlessAnAttemptSucceeds) {
  const FaultRow& row = GetParam();
  Dock dock{row.settings};
  if (row.configure) row.configure(dock.config);
  Start(dock);
  if (row.inject) row.inject(*scaler_);
  std::string log;
  const uint32_t result = Update(log);
  if (row.recovers) {
    ASSERT_EQ(result, 0u) << log;
    EXPECT_NE(log.find(row.retried), std::string::npos) << log;
    ExpectArea2(scaler_->Flash());
    return;
  }
  EXPECT_EQ(result, 2u);
  EXPECT_NE(log.find(row.code), std::string::npos) << log;
  if (row.triggers != SIZE_MAX) {
    EXPECT_EQ(scaler_->Blocks().size(), row.triggers);
  }
  if (row.retried) {
    EXPECT_NE(log.find(row.retried), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("Isp retry count"), std::string::npos) << log;
  }
  const Bytes flash = scaler_->Flash();
  EXPECT_EQ(flash[0x7FFF], 0xAA);  // area 2 was never marked valid by this update
  EXPECT_EQ(scaler_->Boot().area, 1);
}

const char* kTwoRetries = "[MpOption]\nMaxRetryTimes=2\nRetryTimeInterval=1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NovatekFaults,
    ::testing::Values(FaultRow{"McuIdNever", kTwoRetries, [](auto& c) { c.mcuIdAfterTries = 0; }, nullptr,
                               "failed!(0xe00000f6)", 0, false},
                      FaultRow{"StatusFailed", kTwoRetries, nullptr,
                               [](auto& s) { s.FailStatus(sim::NovatekScaler::kForever); },
                               "at 0x808000 failed(0xe0002006)", 3, false, "Isp retry count = 2 "},
                      FaultRow{"StuckBusy", "[MpOption]\nMaxRetryTimes=1\nRetryTimeInterval=0\n", nullptr,
                               [](auto& s) { s.StickBusy(sim::NovatekScaler::kForever); },
                               "at 0x808000 failed(0xe0002104)", 2, false, "Isp retry count = 1 "},
                      FaultRow{"ChecksumMismatch", "[MpOption]\nMaxRetryTimes=0\n", nullptr,
                               [](auto& s) { s.WrongChecksum(sim::NovatekScaler::kForever); },
                               "at 0x808000 failed(0xe0002006)", 1, false},
                      FaultRow{"NegativeRetriesAreOneAttempt", "[MpOption]\nMaxRetryTimes=-1\n", nullptr,
                               [](auto& s) { s.FailStatus(sim::NovatekScaler::kForever); },
                               "at 0x808000 failed(0xe0002006)", 1, false},
                      FaultRow{"FailedTransferIsNotRetried", kTwoRetries, nullptr,
                               [](auto& s) { s.StallAfter(2000, 1); },
                               "zqi::NovaTekScalerCtrl::__BulkProgram() ln:", SIZE_MAX, false},
                      FaultRow{"OneFailedStatusIsRetried", kTwoRetries, nullptr, [](auto& s) { s.FailStatus(1); }, "",
                               0, true, "Isp retry count = 1 "},
                      FaultRow{"WrongChecksumOnceIsRetried", kTwoRetries, nullptr, [](auto& s) { s.WrongChecksum(1); },
                               "", 0, true, "Isp retry count = 1 "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace novatektest

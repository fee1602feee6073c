// Monitor information through the exports of the loaded module: the scaler item's version from
// the running firmware's packet version, and the part number that picks the image.
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "sim/realtek_scaler_image.h"

namespace rtktest {
namespace {

class MonitorInfo : public ScalerExports {
 protected:
  static DockOptions CodesignHub() {
    DockOptions dock;
    dock.codesignHub = true;
    return dock;
  }
  // The versions the exports list for the scaler (kind 6).
  std::vector<uint32_t> ScalerVersions() {
    uint64_t count = 0;
    EXPECT_EQ(sdk_.QueryUsbHubFwCount(&hubs_.at(0), &count), 0u);
    std::vector<FwVersionEntry> entries(count);
    EXPECT_EQ(sdk_.GetUsbHubFwVersion(&hubs_.at(0), entries.data(), count), 0u);
    std::vector<uint32_t> versions;
    for (const auto& e : entries)
      if (e.kind == 6) versions.push_back(e.version);
    return versions;
  }
};

TEST_F(MonitorInfo, ACodeSignHubListsThePacketVersionOfTheRunningBank) {
  sim::RealtekScalerConfig config;
  config.versionOffset = 0x80;
  Dock("", config, CodesignHub());
  scaler_->flash().Load(0x80, Bytes{2, 0, 1, 7});
  List();
  EXPECT_EQ(ScalerVersions(), std::vector<uint32_t>{0x02000107});
  FwVersionEntry entry{6, 0, 0};
  ASSERT_EQ(sdk_.GetSpecificFwVersion(&hubs_.at(0), &entry), 0u);
  EXPECT_EQ(entry.version, 0x02000107u);

  // After the monitor switched banks, the other bank's bytes.
  scaler_->flash().Load(0x200080, Bytes{2, 0, 1, 8});
  scaler_->flash().Load(0x3F0000, Bytes{0xAA, 0xFF, 0xAA, 0xFF, 0xFF});
  scaler_->Write(0x94, Bytes{0xEE, 0x02});  // the MCU restarts and boots by its user flag
  ASSERT_EQ(scaler_->runningBank(), 1u);
  List();
  EXPECT_EQ(ScalerVersions(), std::vector<uint32_t>{0x02000108});
}

TEST_F(MonitorInfo, APlainHubAsksTheMonitorNothing) {
  Dock("");
  scaler_->flash().Load(0, Bytes{2, 0, 1, 7});
  List();
  const auto versions = ScalerVersions();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0], 0xFFFFFFFFu);
  EXPECT_TRUE(scaler_->ddcRequests().empty());
}

TEST_F(MonitorInfo, AMonitorThatDoesNotAnswerHasNoVersion) {
  sim::RealtekScalerConfig config;
  config.debugMode = true;  // its DDC/CI address refuses every transfer
  Dock("", config, CodesignHub());
  const auto versions = ScalerVersions();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0], 0xFFFFFFFFu);
}

// Without a part number from the monitor, or a "PartNumber.ini" to look it up in, nothing is
// written.
const std::string kPartNumbers =
    sim::realtek::PartNumberIni({{"ZQM27Q-A00001", "fw\\by_part.bin", 0x200000, 0xF1, 0xF2, 0x3F0000}});

struct RefusedCase {
  const char* name;
  std::string partNumbers;  // the file's text; empty: no file
  bool silent;              // the monitor does not answer DDC/CI
  const char* line;         // in the log
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class PartNumberRefused : public MonitorInfo, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PartNumberRefused, NothingIsWritten) {
  const RefusedCase& c = GetParam();
  sim::RealtekScalerConfig config;
  config.debugMode = c.silent;
  Dock("CheckPartNumber=1\nRetryDelay=5\n", config);
  if (!c.partNumbers.empty()) dir_.Write("PartNumber.ini", c.partNumbers);
  WriteImage(Pattern(0x3000, 9));
  EXPECT_EQ(Update(), 2u);
  EXPECT_TRUE(Logged(c.line)) << log_;
  const auto& flash = scaler_->flash().bytes();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_FALSE(scaler_->inIsp());
}

INSTANTIATE_TEST_SUITE_P(
    Export, PartNumberRefused,
    ::testing::Values(RefusedCase{"NoFile", "", false, "ZQM27Q-A00001 is not found in PartNumber.ini!"},
                      RefusedCase{"MonitorSilent", kPartNumbers, true, "_CheckPartNumber() ln:75 failed!(0xe0002104)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rtktest

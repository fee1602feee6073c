// Progress percentages and messages as a host's callback receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/callback.h"
#include "test_support.h"

using namespace zqi;

namespace {

struct Received {
  std::vector<uint64_t> percents;
  std::vector<std::pair<int32_t, std::string>> messages;
};

void Record(void* context, int32_t type, void* data) {
  auto* received = static_cast<Received*>(context);
  if (type == 5)
    received->percents.push_back(*static_cast<uint64_t*>(data));
  else if (type <= 3)
    received->messages.emplace_back(type, static_cast<const char*>(data));
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PlaceModulesIn(dir.path());  // no settings file: defaults
    CallbackInfo info{&received, &Record};
    reporter.SetCallbackRecord(&info);
    ASSERT_TRUE(reporter.reporting());
  }
  testsupport::TempDir dir;
  Received received;
  CallbackDebug reporter;
};

TEST_F(Progress, OnlyChangesAreReportedAndResetAlwaysReportsZero) {
  reporter.ResetProgress();
  reporter.ReportProgress(1, 3, "Write data", kStageProgram);
  reporter.ReportProgress(1, 3, "Write data", kStageProgram);
  reporter.ReportProgress(2, 6, "Write data", kStageProgram);
  reporter.ReportProgress(3, 3, "Write data", kStageProgram);
  reporter.ResetProgress();
  EXPECT_EQ(received.percents, (std::vector<uint64_t>{0, 33, 100, 0}));
}

TEST_F(Progress, WeightedStagesAddUpToOneRun) {
  ProgressConfig config;
  config.weighted = 1;
  config.start[kStageErase] = 0;
  config.weight[kStageErase] = 30;
  config.start[kStageProgram] = 30;
  config.weight[kStageProgram] = 60;
  config.start[kStageVerify] = 90;
  config.weight[kStageVerify] = 10;
  ASSERT_TRUE(reporter.SetProgressConfig(config));
  reporter.ReportProgress(50, 100, "Erase flash sector", kStageErase);
  reporter.ReportProgress(50, 100, "Write data", kStageProgram);
  reporter.ReportProgress(7, 10, "Read data", kStageRead);  // weight 0: swallowed
  reporter.ReportProgress(100, 100, "Compare data", kStageVerify);
  EXPECT_EQ(received.percents, (std::vector<uint64_t>{15, 60, 100}));

  config.weight[kStageProgram] = 55;
  config.weight[kStageRead] = 5;
  ASSERT_TRUE(reporter.SetProgressConfig(config));
  reporter.ReportProgress(40, 100, "Read data", kStageRead);  // an unweighted stage passes as it is
  EXPECT_EQ(received.percents.back(), 40u);
}

TEST_F(Progress, AConfigWhoseWeightsExceedItsTotalIsRefused) {
  ProgressConfig config;
  config.weighted = 1;
  config.weight[kStageErase] = 50;
  config.weight[kStageProgram] = 60;
  EXPECT_FALSE(reporter.SetProgressConfig(config));
  config.total = 110;
  EXPECT_TRUE(reporter.SetProgressConfig(config));
}

TEST_F(Progress, AReportOfNothingIsDroppedAndNoneExceedsAHundred) {
  reporter.ReportProgress(5, 0, "Write data", kStageProgram);
  EXPECT_TRUE(received.percents.empty());
  reporter.ReportProgress(300, 200, "Write data", kStageProgram);
  EXPECT_EQ(received.percents, (std::vector<uint64_t>{100}));
}

TEST_F(Progress, ReportingNeedsBothContextAndFunction) {
  CallbackInfo noContext{nullptr, &Record};
  reporter.SetCallbackRecord(&noContext);
  EXPECT_FALSE(reporter.reporting());
  CallbackInfo noFunction{&received, nullptr};
  reporter.SetCallbackRecord(&noFunction);
  EXPECT_FALSE(reporter.reporting());
  reporter.SetCallbackRecord(nullptr);
  EXPECT_FALSE(reporter.reporting());
  reporter.ReportProgress(1, 2, "Write data", kStageProgram);
  EXPECT_TRUE(received.percents.empty());
}

TEST_F(Progress, MessagesCarryTheirTypeAndAreCutAt1022Characters) {
  reporter.PrintMessage(0x80000001, "failed %d", 7);
  reporter.PrintMessage(0x40000, "retry");
  reporter.PrintMessage(0x20000, "trace");
  reporter.PrintMessage(0x10001, "info");
  reporter.PrintMessage(0x80040000, "error wins over retry");
  std::string longText(2000, 'x');
  reporter.PrintMessage(0x10001, "%s", longText.c_str());
  ASSERT_EQ(received.messages.size(), 6u);
  EXPECT_EQ(received.messages[0], std::make_pair(3, std::string("failed 7")));
  EXPECT_EQ(received.messages[1].first, 1);
  EXPECT_EQ(received.messages[2].first, 2);
  EXPECT_EQ(received.messages[3].first, 0);
  EXPECT_EQ(received.messages[4].first, 3);
  EXPECT_EQ(received.messages[5].second, std::string(1022, 'x'));
}

}  // namespace

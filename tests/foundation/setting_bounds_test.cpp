// Retry counts and waits from the settings stay within their bounds, and a cut is logged.
#include "foundation/setting_bounds.h"

#include "foundation/debug_print.h"
#include "log_fixture.h"

namespace foundationtest {
namespace {

// Each row passes one settings value to both helpers, one for retry counts and one for waits, and
// checks the returned numbers together with the text the two calls added to the log. Negative
// values become 0 without a log line. A value above the upper bound, 100 retries or 60000 ms, is
// lowered to that bound and leaves a line.
TEST_F(LogTest, RetryCountsAndWaitsFromSettingsAreCutToTheirBound) {
  Setup("[Log]\nEnableLog=1\nDebugLevel=FFFFFFFF\nRecycleOption=0\n");
  struct Row {
    int32_t value;
    uint32_t retries, waitMs;
    bool logged;
  } rows[] = {
      {-5, 0, 0, false},         {0, 0, 0, false},
      {15, 15, 15, false},       {100, 100, 100, false},
      {101, 100, 101, true},     {60000, 100, 60000, true},
      {60001, 100, 60000, true}, {0x7FFFFFFF, 100, 60000, true},  // also what 1e23 reads as
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const std::string before = LogFileText();
    EXPECT_EQ(zqi::SettingRetries("MpOption", "MaxRetryTimes", row.value), row.retries);
    EXPECT_EQ(zqi::SettingWaitMs("MpOption", "RetryTimeInterval", row.value), row.waitMs);
    const std::string added = LogFileText().substr(before.size());
    const std::string cut = "[MpOption] MaxRetryTimes = " + std::to_string(row.value) + " is cut to 100\n";
    // A retry line is due where the result differs from the value with negatives raised to 0: -5
    // gives 0 against 0, so none, while 101 gives 100 against 101.
    EXPECT_EQ(added.find(cut) != std::string::npos, row.retries != static_cast<uint32_t>(std::max(row.value, 0)))
        << added;
    EXPECT_EQ(added.find("[MpOption] RetryTimeInterval") != std::string::npos, row.value > 60000) << added;
    EXPECT_EQ(!added.empty(), row.logged);
  }
}

}  // namespace
}  // namespace foundationtest

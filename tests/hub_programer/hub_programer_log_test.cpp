// The log lines a failing request leaves: the name and line of each step, as the console
// logger writes error lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/zq_log.h"
#include "hub_programer_fixture.h"

namespace hubflashtest {
namespace {

std::string Printed(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  run();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

struct LogCase {
  const char* name;
  uint8_t stalled;  // bRequest of the request that stalls
  std::function<zqi::ResultCode(zqi::HubFlashProgramer&)> run;
  std::vector<std::string> lines;  // beginnings of the lines expected, in order
  const char* absent;              // a line that must not appear, or nullptr
};

class FailureLines : public HubFlashFixture, public ::testing::WithParamInterface<LogCase> {};

TEST_P(FailureLines, NameTheFailingStep) {
  const LogCase& c = GetParam();
  Start("\n[Log]\nEnableLog=0\nDebugLevel=0x80000005\n");
  zqi::SetupLoggers();
  zqi::FlashTableItem item = kW25Q256.Item();
  item.p[23] = 4;
  AddHub(kW25Q256, {2, false});
  MakeProgramer(item);
  StallNth(c.stalled, 1);
  zqi::ResultCode rc = 0;
  const std::string out = Printed([&] { rc = c.run(*programer_); });
  EXPECT_EQ(rc, zqi::ISP_ERR_SEND_COMMAND) << "the request's own code";
  size_t at = 0;
  for (const std::string& line : c.lines) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in:\n" << out;
    at = found + line.size();
  }
  if (c.absent) {
    EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, FailureLines,
                         ::testing::Values(LogCase{"LeavingIspMode",
                                                   0x81,
                                                   [](zqi::HubFlashProgramer& p) { return p.TurnOff(); },
                                                   {"zqi::HubVendorCommand::ExitIspMode() ln:216 failed!("},
                                                   "zqi::HubFlashProgramer::TurnOff()"},
                                           LogCase{
                                               "FourByteBlockErase",
                                               0xCC,
                                               [](zqi::HubFlashProgramer& p) { return p.Erase(0x1FF0000, 0x10000); },
                                               {"zqi::HubFlashProgramer::_Erase_Block_4byte() ln:766 failed!(",
                                                "zqi::HubFlashProgramer::Erase() ln:389 failed!("},
                                               "zqi::HubFlashProgramer::Erase() ln:393"},
                                           LogCase{"ThreeByteBlockErase",
                                                   0x83,
                                                   [](zqi::HubFlashProgramer& p) { return p.Erase(0x120000, 0x10000); },
                                                   {"zqi::HubFlashProgramer::_Erase_Block_3byte() ln:399 failed!(",
                                                    "zqi::HubFlashProgramer::Erase() ln:393 failed!("},
                                                   nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hubflashtest

// A host's end with every DebugLevel bit set: the objects that log and hold devices end while
// the loggers are there, so the host exits 0 and neither its output nor the log loses a line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Ending {
  const char* sdk;
  const char* module;
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.sdk << " " << ending.module; }

class HostEnd : public ::testing::TestWithParam<Ending> {
 protected:
  // The example dock, with the library's folder (settings and log) placed in this test's own.
  void SetUp() override {
    std::ifstream in(testsupport::BinDir() / "dock.json");
    nlohmann::json machine = nlohmann::json::parse(in);
    machine["modules"] = {{"zqfwkit", dir.path().string()}};
    std::ofstream(dir / "machine.json") << machine.dump();
    // The dock's flash file, named relative to the description, loaded and saved back here.
    std::filesystem::create_directories(dir.path() / "dock");
    std::filesystem::copy_file(testsupport::BinDir() / "dock" / "dock-flash.bin",
                               dir.path() / "dock" / "dock-flash.bin");
    dir.Write("ZQHub.ini", "[Log]\nEnableLog=1\nDebugLevel=0xFFFFFFFF\n");
  }

  // Runs the host; its exit status (or 128 + the signal that ended it) and its output.
  int Run(const Ending& ending, std::string& output) {
    const std::string command = "ZQ_SIM_MACHINE='" + (dir / "machine.json").string() + "' '" +
                                (testsupport::BinDir() / "exit_host").string() + "' " + ending.sdk + " " +
                                ending.module + " >'" + (dir / "out.txt").string() + "' 2>'" +
                                (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    output = dir.Read("out.txt");
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string LogText() {
    for (const auto& entry : fs::directory_iterator(dir / "Log"))
      return dir.Read("Log/" + entry.path().filename().string());
    return {};
  }

  testsupport::TempDir dir;
};

TEST_P(HostEnd, ExitsZeroWithItsOutputAndLogWhole) {
  std::string output;
  ASSERT_EQ(Run(GetParam(), output), 0) << output << dir.Read("err.txt");
  for (const char* line : {"\ndetect 0\n", "\nlist 0\n", "\npipe ", "\nhost done\n"})
    EXPECT_NE(output.find(line), std::string::npos) << line;
  // The console and the file saw the objects that log in their destructors end.
  for (const char* trace : {"zqi::HubFilterDriver::~HubFilterDriver", "zqi::ZqHubInfo::~ZqHubInfo",
                            "zqi::ZqHubDriver::~ZqHubDriver", "zqi::HubIniSetting::~HubIniSetting"}) {
    EXPECT_NE(output.find(trace), std::string::npos) << trace;
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("zqi::HubFilterDriver::~HubFilterDriver"), std::string::npos);
  const std::string last = "zqi::CZqSpdLog::~CZqSpdLog";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << "the file logger's own trace is the last record";
  EXPECT_EQ(dir.Read("err.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, HostEnd,
                         ::testing::Values(Ending{"uninit", "exit"}, Ending{"keep", "exit"},
                                           Ending{"uninit", "dlclose"}, Ending{"keep", "dlclose"}),
                         [](const auto& info) { return std::string(info.param.sdk) + "_" + info.param.module; });

}  // namespace

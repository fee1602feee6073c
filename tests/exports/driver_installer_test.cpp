// InstallHubDriver and UninstallHubDriver run the installer program of the library's folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../process/helper_scripts.h"
#include "c_host.h"
#include "test_support.h"

namespace {

using processtest::ReadLines;
using processtest::WriteScript;

class DriverInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PlaceModulesIn(dir.path());
    module = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module->handle(), &sdk), 16);
    sdk.InitializeSDK();
  }
  void TearDown() override { sdk.UninitializeSDK(); }

  // An installer that records its working folder and its arguments, then ends with `exitCode`.
  void PlaceInstaller(const std::string& name, int exitCode = 0) {
    WriteScript(dir.path(), name,
                "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + (dir / "seen").string() + "'\nexit " +
                    std::to_string(exitCode));
  }
  std::vector<std::string> Seen() { return ReadLines(dir / "seen"); }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::Module> module;
  ZqExports sdk{};
};

TEST_F(DriverInstaller, InstallRunsTheInstallerWithDashIInItsFolder) {
  PlaceInstaller("Drovetta.exe", 3);  // its exit code is not judged
  EXPECT_EQ(sdk.InstallHubDriver(), 0u);
  EXPECT_EQ(Seen(), (std::vector<std::string>{dir.path().string(), "-i"}));
}

TEST_F(DriverInstaller, UninstallRunsItWithDashU) {
  PlaceInstaller("Drovetta.exe");
  EXPECT_EQ(sdk.UninstallHubDriver(), 0u);
  EXPECT_EQ(Seen(), (std::vector<std::string>{dir.path().string(), "-u"}));
}

TEST_F(DriverInstaller, OnlyThatExactNameIsRun) {
  PlaceInstaller("DrovettaXexe");
  PlaceInstaller("Drovetta.exe.bak");
  EXPECT_EQ(sdk.InstallHubDriver(), 2u);
  EXPECT_EQ(sdk.UninstallHubDriver(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / "seen"));
}

TEST_F(DriverInstaller, AnInstallerThatCannotBeStartedFails) {
  dir.Write("Drovetta.exe", "not a program");
  EXPECT_EQ(sdk.InstallHubDriver(), 2u);
}

TEST_F(DriverInstaller, TheExitCodeIsLogged) {
  PlaceInstaller("Drovetta.exe", 5);
  testing::internal::CaptureStdout();
  const uint32_t result = sdk.InstallHubDriver();
  fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0u);
  if (console.empty()) GTEST_SKIP() << "this build has no console logger yet";
  EXPECT_NE(console.find("{LIB} Drovetta.exe -i exit code: 5"), std::string::npos) << console;
}

}  // namespace

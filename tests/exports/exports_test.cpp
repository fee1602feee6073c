// The exported functions as a C host sees them: loaded with dlopen, resolved by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "c_host.h"
#include "test_support.h"

namespace {

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PlaceModulesIn(dir.path());
    module = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module->handle(), &sdk), 16);
  }
  void TearDown() override { sdk.UninitializeSDK(); }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::Module> module;
  ZqExports sdk{};
  UsbHubRecord unknownHub{};
  FwVersionEntry entry{};
  uint64_t count = 0;
  const zq_wchar_t* path = u"hub.bin";
};

// Every export but SDKVersion and the two lifecycle calls, with arguments that would be accepted.
std::vector<std::pair<const char*, std::function<uint32_t()>>> CallsWithGoodArguments(ZqExports& sdk, UsbHubRecord& hub,
                                                                                      FwVersionEntry& entry,
                                                                                      uint64_t& count,
                                                                                      const zq_wchar_t* path) {
  return {
      {"CloseControlPipe", [&] { return sdk.CloseControlPipe(&hub); }},
      {"DetectUsbHub", [&] { return sdk.DetectUsbHub(&count); }},
      {"GetSpecificFwVersion", [&] { return sdk.GetSpecificFwVersion(&hub, &entry); }},
      {"GetUsbHubFwVersion", [&] { return sdk.GetUsbHubFwVersion(&hub, &entry, 1); }},
      {"GetUsbHubList", [&] { return sdk.GetUsbHubList(&hub, 1); }},
      {"InstallHubDriver", [&] { return sdk.InstallHubDriver(); }},
      {"QueryUsbHubFwCount", [&] { return sdk.QueryUsbHubFwCount(&hub, &count); }},
      {"ResetUsbHub", [&] { return sdk.ResetUsbHub(&hub); }},
      {"SendControlPipe", [&] { return sdk.SendControlPipe(&hub, 0, nullptr); }},
      {"SetProgressCallback", [&] { return sdk.SetProgressCallback(nullptr, nullptr); }},
      {"UninstallHubDriver", [&] { return sdk.UninstallHubDriver(); }},
      {"UpdateFw", [&] { return sdk.UpdateFw(&hub, 0, path); }},
      {"UsbSelectiveSuspend", [&] { return sdk.UsbSelectiveSuspend(1); }},
  };
}

TEST_F(Exports, ModuleExportsExactlyTheSixteenFunctions) {
  std::string command = "nm -D --defined-only " + (testsupport::BinDir() / "zqfwkit.so").string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    char type = 0;
    char name[900] = {};
    if (sscanf(line, "%*s %c %899s", &type, name) == 2) names.insert(name);
  }
  pclose(pipe);
  std::set<std::string> expected = {
      "CloseControlPipe",   "DetectUsbHub",        "GetSpecificFwVersion", "GetUsbHubFwVersion", "GetUsbHubList",
      "InitializeSDK",      "InstallHubDriver",    "QueryUsbHubFwCount",   "ResetUsbHub",        "SDKVersion",
      "SendControlPipe",    "SetProgressCallback", "UninitializeSDK",      "UninstallHubDriver", "UpdateFw",
      "UsbSelectiveSuspend"};
  EXPECT_EQ(names, expected);
}

TEST_F(Exports, EveryExportGivesOneWithoutAnSdkObject) {
  EXPECT_EQ(sdk.SDKVersion(), 0x10003u);
  auto calls = CallsWithGoodArguments(sdk, unknownHub, entry, count, path);
  for (auto& [name, call] : calls) EXPECT_EQ(call(), 1u) << name << " before InitializeSDK";
  // Not initialised wins over a bad argument.
  EXPECT_EQ(sdk.DetectUsbHub(nullptr), 1u);
  EXPECT_EQ(sdk.UpdateFw(nullptr, 0, nullptr), 1u);

  sdk.UninitializeSDK();  // nothing to uninitialise: a quiet no-op
  sdk.InitializeSDK();
  EXPECT_EQ(sdk.SDKVersion(), 0x10003u);
  EXPECT_EQ(sdk.SetProgressCallback(nullptr, nullptr), 0u);
  sdk.UninitializeSDK();

  for (auto& [name, call] : calls) EXPECT_EQ(call(), 1u) << name << " after UninitializeSDK";
  EXPECT_EQ(sdk.SDKVersion(), 0x10003u);
}

TEST_F(Exports, ArgumentsAreCheckedBeforeTheHubAndTheHubBeforeTheWork) {
  sdk.InitializeSDK();
  UsbHubRecord hub{};
  hub.handle = reinterpret_cast<void*>(0x1234);  // no hub list has been issued
  uint8_t data[8] = {};
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
  };
  const Case cases[] = {
      {"DetectUsbHub null count", [&] { return sdk.DetectUsbHub(nullptr); }, 3},
      {"GetUsbHubList null records", [&] { return sdk.GetUsbHubList(nullptr, 1); }, 3},
      {"GetUsbHubList zero count", [&] { return sdk.GetUsbHubList(&hub, 0); }, 3},
      {"GetUsbHubList before detection", [&] { return sdk.GetUsbHubList(&hub, 1); }, 2},
      {"QueryUsbHubFwCount null hub", [&] { return sdk.QueryUsbHubFwCount(nullptr, &count); }, 3},
      {"QueryUsbHubFwCount null count", [&] { return sdk.QueryUsbHubFwCount(&hub, nullptr); }, 3},
      {"QueryUsbHubFwCount unknown hub", [&] { return sdk.QueryUsbHubFwCount(&hub, &count); }, 5},
      {"GetUsbHubFwVersion null hub", [&] { return sdk.GetUsbHubFwVersion(nullptr, &entry, 1); }, 3},
      {"GetUsbHubFwVersion null entries", [&] { return sdk.GetUsbHubFwVersion(&hub, nullptr, 1); }, 3},
      {"GetUsbHubFwVersion zero max", [&] { return sdk.GetUsbHubFwVersion(&hub, &entry, 0); }, 3},
      {"GetUsbHubFwVersion unknown hub", [&] { return sdk.GetUsbHubFwVersion(&hub, &entry, 1); }, 5},
      {"GetSpecificFwVersion null hub", [&] { return sdk.GetSpecificFwVersion(nullptr, &entry); }, 3},
      {"GetSpecificFwVersion null entry", [&] { return sdk.GetSpecificFwVersion(&hub, nullptr); }, 3},
      {"GetSpecificFwVersion unknown hub", [&] { return sdk.GetSpecificFwVersion(&hub, &entry); }, 5},
      {"UpdateFw null hub", [&] { return sdk.UpdateFw(nullptr, 0, path); }, 3},
      {"UpdateFw null hub and path", [&] { return sdk.UpdateFw(nullptr, 0, nullptr); }, 3},
      {"UpdateFw null path before the handle", [&] { return sdk.UpdateFw(&hub, 0, nullptr); }, 4},
      {"UpdateFw unknown hub", [&] { return sdk.UpdateFw(&hub, 0, path); }, 5},
      {"ResetUsbHub null hub", [&] { return sdk.ResetUsbHub(nullptr); }, 3},
      {"ResetUsbHub unknown hub", [&] { return sdk.ResetUsbHub(&hub); }, 5},
      {"SendControlPipe null hub", [&] { return sdk.SendControlPipe(nullptr, 0, data); }, 3},
      {"SendControlPipe data missing", [&] { return sdk.SendControlPipe(&hub, uint64_t{4} << 48, nullptr); }, 3},
      {"SendControlPipe no data needed", [&] { return sdk.SendControlPipe(&hub, 0, nullptr); }, 5},
      {"SendControlPipe unknown hub", [&] { return sdk.SendControlPipe(&hub, uint64_t{8} << 48 | 0xC0, data); }, 5},
      {"CloseControlPipe null hub", [&] { return sdk.CloseControlPipe(nullptr); }, 3},
      {"CloseControlPipe unknown hub", [&] { return sdk.CloseControlPipe(&hub); }, 5},
      {"InstallHubDriver without the installer", [&] { return sdk.InstallHubDriver(); }, 2},
      {"UninstallHubDriver without the installer", [&] { return sdk.UninstallHubDriver(); }, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(data[0], 0) << "a refused request writes nothing";
}

TEST_F(Exports, DetectionOnAMachineWithoutHubsFindsNothing) {
  sdk.InitializeSDK();
  count = 77;
  EXPECT_EQ(sdk.DetectUsbHub(&count), 2u);
  EXPECT_EQ(count, 77u);
  UsbHubRecord records[2] = {};
  EXPECT_EQ(sdk.GetUsbHubList(records, 2), 2u);
}

TEST_F(Exports, ProgressCallbackIsAcceptedWithOrWithoutContext) {
  sdk.InitializeSDK();
  auto progress = [](void*, uint64_t) {};
  EXPECT_EQ(sdk.SetProgressCallback(nullptr, progress), 0u);
  int context = 0;
  EXPECT_EQ(sdk.SetProgressCallback(&context, nullptr), 0u);
  EXPECT_EQ(sdk.SetProgressCallback(nullptr, nullptr), 0u);
  sdk.InitializeSDK();  // a second object replaces the first, record and all
  EXPECT_EQ(sdk.SetProgressCallback(nullptr, nullptr), 0u);
}

}  // namespace

// The boundary of the exports during an update: escaping failures, calls back in from the
// host's progress function, the host's context, console progress, a second InitializeSDK.
#include <gtest/gtest.h>

#include <new>

#include "device/zq_device_manager.h"
#include "exports_fixture.h"

namespace exporttest {
namespace {

using namespace zqi;
using enginetest::FakeCtrl;

struct Host {
  std::vector<std::pair<void*, uint64_t>> progress;
  std::vector<uint32_t> nested;  // results of exports called from inside the progress function
  const UsbHubRecord* hub = nullptr;
  bool callBack = false;
};
Host g_host;

void OnProgress(void* context, uint64_t percent) {
  g_host.progress.emplace_back(context, percent);
  if (!g_host.callBack) return;
  uint64_t count = 0;
  g_host.nested.push_back(DetectUsbHub(&count));
  g_host.nested.push_back(UpdateFw(g_host.hub, FW_KIND_SCALER, kImage));
  g_host.nested.push_back(QueryUsbHubFwCount(g_host.hub, &count));
  g_host.nested.push_back(SDKVersion());  // the one export that is always answered
  UninitializeSDK();                      // refused as quietly as it always ends
}

class Boundary : public UpdateExports {
 protected:
  void SetUp() override { g_host = {}; }

  // The dock, its fake scaler controller reporting 50 % and 100 % of its work.
  void Build(const std::string& sections = {}) {
    BootDock({}, sections);
    scaler_->onIsp = [this](const FakeCtrl::IspCall&) {
      scaler_->ReportProgress(50, 100, "Write data", kStageProgram);
      scaler_->ReportProgress(100, 100, "Write data", kStageProgram);
    };
    g_host.hub = &hubs_[0];
  }
};

TEST_F(Boundary, AnExceptionBelowAnExportGivesTwoAndTheNextExportWorks) {
  Build();
  scaler_->onIsp = [](const FakeCtrl::IspCall&) { throw std::bad_alloc(); };
  EXPECT_EQ(UpdateScaler(), 2u);
  scaler_->onIsp = nullptr;
  EXPECT_EQ(UpdateScaler(), 0u);
  EXPECT_EQ(scaler_->ispCalls.size(), 2u);
  uint64_t count = 0;
  EXPECT_EQ(QueryUsbHubFwCount(&hubs_[0], &count), 0u);
  UninitializeSDK();
  EXPECT_TRUE(OpenHandles().empty());
}

TEST_F(Boundary, AnExportCalledFromTheProgressFunctionIsRefusedAndTheUpdateGoesOn) {
  Build();
  int context = 0;
  ASSERT_EQ(SetProgressCallback(&context, OnProgress), 0u);
  g_host.callBack = true;
  EXPECT_EQ(UpdateScaler(), 0u);
  const std::vector<std::pair<void*, uint64_t>> expected = {{&context, 50}, {&context, 100}};
  EXPECT_EQ(g_host.progress, expected);
  const std::vector<uint32_t> refused = {2, 2, 2, 0x10003};
  EXPECT_EQ(g_host.nested.size(), 2 * refused.size());
  for (size_t i = 0; i < g_host.nested.size(); ++i) EXPECT_EQ(g_host.nested[i], refused[i % refused.size()]) << i;
  EXPECT_EQ(scaler_->ispCalls.size(), 1u);  // no nested update ran
  // The SDK object and the host's handle outlived the refused UninitializeSDK.
  uint64_t count = 0;
  EXPECT_EQ(QueryUsbHubFwCount(&hubs_[0], &count), 0u);
  EXPECT_TRUE(OpenHandles().empty());
}

TEST_F(Boundary, AHostWithoutAContextGetsProgressWithItsNullContext) {
  Build();
  ASSERT_EQ(SetProgressCallback(nullptr, OnProgress), 0u);
  EXPECT_EQ(UpdateScaler(), 0u);
  const std::vector<std::pair<void*, uint64_t>> expected = {{nullptr, 50}, {nullptr, 100}};
  EXPECT_EQ(g_host.progress, expected);
}

TEST_F(Boundary, WithoutAFunctionProgressGoesToTheConsole) {
  Build("[Log]\nDebugLevel=0x80010003\n");
  int context = 0;
  ASSERT_EQ(SetProgressCallback(&context, nullptr), 0u);
  bool reporting = true;
  auto report = scaler_->onIsp;
  scaler_->onIsp = [&](const FakeCtrl::IspCall& call) {
    reporting = scaler_->Reporting();
    report(call);
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(UpdateScaler(), 0u);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(reporting);
  EXPECT_NE(console.find("Write data----50/100(50%).\t\t\t\r"), std::string::npos) << console;
  EXPECT_NE(console.find("Write data----100/100(100%).\t\t\t\r"), std::string::npos) << console;
  EXPECT_TRUE(g_host.progress.empty());
}

TEST_F(Boundary, OnlyPercentagesAndProgramRunsReachTheHost) {
  Build();
  int context = 0;
  ASSERT_EQ(SetProgressCallback(&context, OnProgress), 0u);
  CallbackInfo question{};
  scaler_->onIsp = [&](const FakeCtrl::IspCall&) {
    const CallbackInfo& record = scaler_->callbackRecord();
    ASSERT_TRUE(record.function);
    uint64_t percent = 42;
    FwItem item{};
    question = record;
    char text[] = "a message";
    for (int32_t type : {0, 1, 2, 3}) record.function(record.context, type, text);
    record.function(record.context, 4, &item);
    record.function(record.context, 5, &percent);
    record.function(record.context, 6, &question);
    record.function(record.context, 8, nullptr);  // an external program started or ended
    record.function(record.context, 9, &question);
    record.function(record.context, 5, nullptr);
  };
  EXPECT_EQ(UpdateScaler(), 0u);
  const std::vector<std::pair<void*, uint64_t>> expected = {{&context, 42}, {&context, 100}, {&context, 0}};
  EXPECT_EQ(g_host.progress, expected);
  EXPECT_EQ(question.answer, 0u) << "a question is never answered for the host";
}

TEST_F(Boundary, TwoNullsDetachEveryHolderOfTheRecordAtOnce) {
  Build();
  int context = 0;
  ASSERT_EQ(SetProgressCallback(&context, OnProgress), 0u);
  EXPECT_EQ(UpdateScaler(), 0u);
  ASSERT_TRUE(scaler_->Reporting());
  ASSERT_TRUE(ZqDeviceManager::GetInstance().callback().reporting());
  EXPECT_EQ(SetProgressCallback(nullptr, nullptr), 0u);
  // Resets, discovery and control requests hand nothing down: nothing may keep the old copy.
  EXPECT_FALSE(scaler_->Reporting());
  EXPECT_FALSE(ZqDeviceManager::GetInstance().callback().reporting());
}

TEST_F(Boundary, ANewSdkObjectKeepsNoRecordOfTheOneItReplaced) {
  Build();
  int context = 0;
  ASSERT_EQ(SetProgressCallback(&context, OnProgress), 0u);
  EXPECT_EQ(UpdateScaler(), 0u);
  ASSERT_EQ(g_host.progress.size(), 2u);
  InitializeSDK();  // frees the first object's record
  EXPECT_FALSE(scaler_->Reporting());
  EXPECT_FALSE(ZqDeviceManager::GetInstance().callback().reporting());
  g_host.progress.clear();
  hubs_ = Detect(1);  // the factory hands its record to every controller it gives out
  EXPECT_FALSE(scaler_->Reporting());
  // The host's function is still stored, but this object was given no record.
  EXPECT_EQ(UpdateScaler(), 0u);
  EXPECT_TRUE(g_host.progress.empty());
}

TEST_F(Boundary, ASecondInitializeSdkReplacesTheFirstObject) {
  Build();
  const UsbHubRecord before = hubs_[0];
  InitializeSDK();
  EXPECT_TRUE(OpenHandles().empty());
  uint64_t count = 0;
  EXPECT_EQ(QueryUsbHubFwCount(&before, &count), 5u);
  EXPECT_EQ(UpdateScaler(), 5u);
  EXPECT_EQ(ResetUsbHub(&before), 5u);
  UsbHubRecord records[1] = {};
  EXPECT_EQ(GetUsbHubList(records, 1), 2u);  // nothing detected by this object yet
  hubs_ = Detect(1);
  EXPECT_EQ(QueryUsbHubFwCount(&hubs_[0], &count), 0u);
  EXPECT_EQ(UpdateScaler(), 0u);
  EXPECT_EQ(scaler_->ispCalls.size(), 1u);
}

}  // namespace
}  // namespace exporttest

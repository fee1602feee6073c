// The stand-in's process calls: handles, exit codes, reaping, and where its waits take time.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/text.h"
#include "helper_scripts.h"

namespace {

using processtest::ReadLines;
using processtest::WriteScript;

// Checks the simulated Windows process and wait calls against real child programs. Start launches
// a script in the test's folder and passes on the process handle, which the test then waits on,
// reads the exit code from and closes. Where a call gives no handle to wait on, Within polls for a
// file the child leaves behind. Waiting for a child takes real time, while a wait on messages
// alone only moves the virtual clock.
class ShellExecute : public ::testing::Test {
 protected:
  // Starts `file` in the test's folder; returns the process handle (null without one).
  HANDLE Start(const std::filesystem::path& file, ULONG mask = SEE_MASK_NOCLOSEPROCESS) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = mask;
    info.lpVerb = u"open";
    // `info` holds bare pointers into these texts, so they are kept in members; temporaries would
    // be gone before the call.
    fileText = zqi::PathToWide(file);
    folderText = zqi::PathToWide(dir.path());
    info.lpFile = fileText.c_str();
    info.lpDirectory = folderText.c_str();
    info.nShow = SW_HIDE;
    EXPECT_TRUE(ShellExecuteExW(&info));
    // By the ShellExecute convention, values up to 32 are error codes.
    EXPECT_GT(reinterpret_cast<intptr_t>(info.hInstApp), 32);
    return info.hProcess;
  }

  // Real time is spent here only on the child's own run.
  template <class Predicate>
  static bool Within(std::chrono::milliseconds limit, Predicate done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds passes whatever the
    // limit.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  testsupport::TempDir dir;
  std::u16string fileText, folderText;
};

TEST_F(ShellExecute, TheHandleGivesStillActiveThenTheExitCode) {
  HANDLE process = Start(WriteScript(dir.path(), "run.sh", "sleep 0.5\nexit 9"));
  ASSERT_NE(process, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // A timeout of 0 only asks for the state and returns at once.
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(process, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_TRUE(CloseHandle(process));
  // The exit code can be read only through an open handle; once closed, the handle is invalid even
  // though the process had ended normally.
  EXPECT_FALSE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ShellExecute, WithoutTheMaskNoHandleComesBack) {
  EXPECT_EQ(Start(WriteScript(dir.path(), "run.sh", "touch ran"), SEE_MASK_DEFAULT), nullptr);
  // With no handle to wait on, the file is the proof that the program ran.
  EXPECT_TRUE(Within(std::chrono::seconds(3), [&] { return std::filesystem::exists(dir / "ran"); }));
}

TEST_F(ShellExecute, AChildWhoseHandleWasClosedIsStillReaped) {
  // The id is written under another name and then renamed, so the poll never finds a file that is
  // still empty.
  HANDLE process = Start(WriteScript(dir.path(), "run.sh", "echo $$ > pid.tmp\nmv pid.tmp pid\nsleep 0.1"));
  ASSERT_TRUE(CloseHandle(process));
  ASSERT_TRUE(Within(std::chrono::seconds(3), [&] { return std::filesystem::exists(dir / "pid"); }));
  const std::filesystem::path entry = "/proc/" + ReadLines(dir / "pid").at(0);
  // A zombie keeps its /proc entry until its parent reaps it.
  EXPECT_TRUE(Within(std::chrono::seconds(3), [&] { return !std::filesystem::exists(entry); }));
}

TEST_F(ShellExecute, WaitsOnMessagesAloneTakeNoRealTime) {
  const ULONGLONG start = GetTickCount64();
  const auto realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60000, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  // The clock moves by exactly the timeout, with no sleep behind it.
  EXPECT_EQ(GetTickCount64() - start, 60000u);

  const UINT_PTR timer = SetTimer(nullptr, 0, 250, nullptr);
  // With no handles in the list, WAIT_OBJECT_0 means that a message arrived. The timer ends this
  // wait after 250 ms, which makes 60250 in total.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(GetTickCount64() - start, 60250u);
  KillTimer(nullptr, timer);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));  // not a minute
}

TEST_F(ShellExecute, AWaitOnSomethingElseFails) {
  HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t{0x7777});
  // The bad handle makes the call fail outright; it is not waited on until the 10 ms run out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 10, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "test_support.h"

TEST(Clock, SleepAdvancesVirtualTimeAtOnce) {
  ULONGLONG before = GetTickCount64();
  Sleep(3600 * 1000);
  EXPECT_EQ(GetTickCount64() - before, 3600u * 1000u);
  EXPECT_EQ(GetTickCount(), static_cast<DWORD>(GetTickCount64()));
}

TEST(Clock, LocalTimeFollowsTheMachine) {
  sim::Machine::LoadJson(nlohmann::json::parse(R"({"clock": {"tickMs": 0, "localTime": "2026-03-04T23:59:59"}})"));
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_EQ(st.wYear, 2026);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 4);
  EXPECT_EQ(st.wHour, 23);
  Sleep(1500);
  GetLocalTime(&st);
  EXPECT_EQ(st.wDay, 5);
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(st.wSecond, 0);
  EXPECT_EQ(st.wMilliseconds, 500);
}

TEST(LastError, IsPerThread) {
  SetLastError(122);
  std::thread other([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(31);
  });
  other.join();
  EXPECT_EQ(GetLastError(), 122u);
}

TEST(Handles, CloseTwiceFailsWithInvalidHandle) {
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x12345)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

static void Anchor() {}

TEST(Module, FileNameNamesThePlacedFolderAndTruncatesLikeWindows) {
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&Anchor), &module));
  WCHAR buffer[1024];
  DWORD n = GetModuleFileNameW(module, buffer, 1024);
  ASSERT_GT(n, 0u);
  std::u16string own(buffer, n);
  EXPECT_NE(own.find(u"platform_core_tests"), std::u16string::npos);

  testsupport::TempDir dir;
  testsupport::PlaceModulesIn(dir.path() / std::string(300, 'x'));
  n = GetModuleFileNameW(module, buffer, 1024);
  std::u16string placed(buffer, n);
  EXPECT_EQ(placed.rfind(u"/platform_core_tests"), placed.size() - std::u16string(u"/platform_core_tests").size());
  EXPECT_GT(placed.size(), 300u);  // long folders are not cut at MAX_PATH

  WCHAR small[8];
  EXPECT_EQ(GetModuleFileNameW(module, small, 8), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[7], 0);
}

TEST(InitOnce, RunsOnceAcrossThreadsAndRetriesAfterFailure) {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  static int runs = 0;
  auto body = [] {
    BOOL pending = FALSE;
    LPVOID context = nullptr;
    ASSERT_TRUE(InitOnceBeginInitialize(&once, 0, &pending, &context));
    if (pending) {
      ++runs;
      ASSERT_TRUE(InitOnceComplete(&once, 0, reinterpret_cast<LPVOID>(0x1000)));
    } else {
      EXPECT_EQ(context, reinterpret_cast<LPVOID>(0x1000));
    }
  };
  std::thread a(body), b(body), c(body);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(runs, 1);

  INIT_ONCE failing = INIT_ONCE_STATIC_INIT;
  BOOL pending = FALSE;
  ASSERT_TRUE(InitOnceBeginInitialize(&failing, 0, &pending, nullptr));
  ASSERT_TRUE(pending);
  ASSERT_TRUE(InitOnceComplete(&failing, INIT_ONCE_INIT_FAILED, nullptr));
  ASSERT_TRUE(InitOnceBeginInitialize(&failing, 0, &pending, nullptr));
  EXPECT_TRUE(pending);  // a failed initialisation may be tried again
}

TEST(Machine, UnknownDescriptionSectionIsRefused) {
  EXPECT_THROW(sim::Machine::LoadJson(nlohmann::json::parse(R"({"no such part": {}})")), std::exception);
}

// Thread timers and message queues run on the machine's clock.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <windows.h>
#include <winuser.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "test_support.h"

namespace {

struct Fired {
  UINT_PTR id;
  DWORD time;
};
std::vector<Fired> g_fired;

void CALLBACK Record(HWND, UINT message, UINT_PTR id, DWORD time) {
  EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
  g_fired.push_back({id, time});
}

uint64_t Now() { return sim::Machine::Get().clock().NowMs(); }

int Pump() { return testsupport::PumpMessages(); }

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine::Reset();
    g_fired.clear();
  }
};

TEST_F(Messages, GetMessageMovesTheClockToTheNextTimerAndRepeatsIt) {
  const uint64_t start = Now();
  UINT_PTR id = SetTimer(nullptr, 0, 100, Record);
  ASSERT_NE(id, 0u);
  MSG msg{};
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(Now(), start + 100);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.wParam, id);
  EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&Record));
  DispatchMessageW(&msg);
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].id, id);
  EXPECT_EQ(g_fired[0].time, static_cast<DWORD>(start + 100));

  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(Now(), start + 200);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(Messages, PeekMessageDeliversOnlyDueTimersAndNeverWaits) {
  const uint64_t start = Now();
  UINT_PTR id = SetTimer(nullptr, 0, 100, Record);
  EXPECT_EQ(Pump(), 0);
  Sleep(99);
  EXPECT_EQ(Pump(), 0);
  Sleep(1);
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(Now(), start + 100);
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].id, id);
  // The next period starts when the message was taken.
  Sleep(99);
  EXPECT_EQ(Pump(), 0);
  Sleep(1);
  EXPECT_EQ(Pump(), 1);
}

TEST_F(Messages, PeekWithoutRemoveLeavesTheTimerDue) {
  SetTimer(nullptr, 0, 10, Record);
  Sleep(10);
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // A filter that leaves WM_TIMER out sees nothing.
  Sleep(10);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
}

TEST_F(Messages, KilledTimersStopAndTheirStaleMessagesDoNothing) {
  UINT_PTR id = SetTimer(nullptr, 0, 50, Record);
  Sleep(50);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(KillTimer(nullptr, id));
  DispatchMessageW(&msg);
  EXPECT_TRUE(g_fired.empty());
  Sleep(500);
  EXPECT_EQ(Pump(), 0);
  EXPECT_FALSE(KillTimer(nullptr, id));
}

TEST_F(Messages, WindowlessTimerIdsComeFromTheSystemUnlessTheyNameALiveTimer) {
  UINT_PTR first = SetTimer(nullptr, 222, 100, Record);
  UINT_PTR second = SetTimer(nullptr, 222, 100, Record);
  EXPECT_NE(first, 222u);
  EXPECT_NE(first, second);
  EXPECT_FALSE(KillTimer(nullptr, 222));
  // Naming a live timer restarts it with the new period.
  const uint64_t start = Now();
  EXPECT_EQ(SetTimer(nullptr, first, 300, Record), first);
  KillTimer(nullptr, second);
  Sleep(299);
  EXPECT_EQ(Pump(), 0);
  Sleep(1);
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(Now(), start + 300);
  // Periods below the minimum are raised to it; a window handle is refused.
  UINT_PTR fast = SetTimer(nullptr, 0, 1, Record);
  Sleep(9);
  EXPECT_EQ(Pump(), 0);
  Sleep(1);
  EXPECT_EQ(Pump(), 1);
  KillTimer(nullptr, fast);
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x1234), 1, 100, Record), 0u);
}

TEST_F(Messages, TimersBelongToTheirThread) {
  SetTimer(nullptr, 0, 10, Record);
  std::atomic<int> seen{-1};
  std::thread other([&] {
    Sleep(100);
    seen = Pump();
  });
  other.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(Pump(), 1);
}

TEST_F(Messages, PostedMessagesComeFirstAndQuitEndsGetMessage) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes this thread's queue
  const DWORD self = static_cast<DWORD>(syscall(SYS_gettid));
  SetTimer(nullptr, 0, 10, Record);
  Sleep(10);
  std::thread poster([&] { EXPECT_TRUE(PostThreadMessageW(self, WM_APP + 1, 7, 8)); });
  poster.join();
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 1));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, 8);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  PostQuitMessage(3);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0u, WM_APP, 0, 0));
}

TEST_F(Messages, GetMessageWakesForAMessagePostedByAnotherThread) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD self = static_cast<DWORD>(syscall(SYS_gettid));
  std::thread poster([&] {
    while (!PostThreadMessageW(self, WM_APP + 2, 0, 0)) std::this_thread::yield();
  });
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 2));
  poster.join();
}

}  // namespace

// The two vendor controls written 100 ms after their last set, from the host's message loop.
#include <cstdlib>

#include "camera_fixture.h"

namespace cameratest {
namespace {

using DeferredWrites = CameraLibrary;

TEST_F(DeferredWrites, ABurstWritesOnlyTheLastValue100msAfterTheLastCall) {
  auto& camera = AddVendor();
  ASSERT_EQ(SetAi(nullptr, 4, 10), 0);
  Sleep(50);
  Pump();
  ASSERT_EQ(SetAi(nullptr, 4, 0x1214), 0);
  const uint64_t last = Now();
  EXPECT_TRUE(XuSets(camera).empty());
  Sleep(99);
  Pump();
  EXPECT_TRUE(XuSets(camera).empty());
  Sleep(1);
  Pump();
  auto sets = XuSets(camera);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].node, kXu6Node);
  EXPECT_EQ(sets[0].selector, 5u);
  EXPECT_EQ(sets[0].data, std::vector<uint8_t>{0x14});
  EXPECT_EQ(sets[0].timeMs, last + 100);
  EXPECT_EQ(camera.Xu(kXu6Node, 5).cur, 0x14);
  Sleep(1000);
  Pump();
  EXPECT_EQ(XuSets(camera).size(), 1u);
}

TEST_F(DeferredWrites, NothingIsWrittenUntilTheHostPumpsMessages) {
  auto& camera = AddVendor();
  ASSERT_EQ(SetAi(nullptr, 5, 9), 0);
  Sleep(1000);
  EXPECT_TRUE(XuSets(camera).empty());
  EXPECT_EQ(Pump(), 1);
  auto sets = XuSets(camera);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].selector, 6u);
  EXPECT_EQ(sets[0].data, std::vector<uint8_t>{9});
}

TEST_F(DeferredWrites, TypesFourAndFiveHaveTimersOfTheirOwn) {
  auto& camera = AddVendor();
  ASSERT_EQ(SetAi(nullptr, 4, 7), 0);
  Sleep(30);
  ASSERT_EQ(SetAi(nullptr, 5, 9), 0);
  const uint64_t five = Now();
  Sleep(30);
  ASSERT_EQ(SetAi(nullptr, 4, 8), 0);
  const uint64_t four = Now();
  for (int i = 0; i < 30; ++i) {
    Sleep(10);
    Pump();
  }
  auto sets = XuSets(camera);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].selector, 6u);
  EXPECT_EQ(sets[0].data, std::vector<uint8_t>{9});
  EXPECT_EQ(sets[0].timeMs, five + 100);
  EXPECT_EQ(sets[1].selector, 5u);
  EXPECT_EQ(sets[1].data, std::vector<uint8_t>{8});
  EXPECT_EQ(sets[1].timeMs, four + 100);
}

TEST_F(DeferredWrites, AWriteReachesOnlyTheCameraItWasSetFor) {
  auto& first = AddVendor("\\\\?\\usb#vid_2f64&pid_7c9e&mi_00#1&1&0&0000#{x}\\global");
  auto& second = AddVendor("\\\\?\\usb#vid_2f64&pid_7c9e&mi_00#2&2&0&0000#{x}\\global");
  int value = 0;
  ASSERT_EQ(SetAi(first.devicePath().c_str(), 4, 33), 0);
  ASSERT_EQ(GetAi(second.devicePath().c_str(), 0, &value), 0);
  Sleep(100);
  Pump();
  EXPECT_TRUE(XuSets(first).empty());
  EXPECT_TRUE(XuSets(second).empty());

  // Still the attached camera: the write lands.
  ASSERT_EQ(SetAi(first.devicePath().c_str(), 4, 34), 0);
  ASSERT_EQ(GetAi(first.devicePath().c_str(), 0, &value), 0);
  Sleep(100);
  Pump();
  auto sets = XuSets(first);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].data, std::vector<uint8_t>{34});
  EXPECT_TRUE(XuSets(second).empty());
}

TEST_F(DeferredWrites, AFailedDeferredWriteStillReportsSuccess) {
  auto& camera = AddVendor();
  camera.AddFault({sim::CameraRequest::XuSet});
  EXPECT_EQ(SetAi(nullptr, 5, 3), 0);
  Sleep(100);
  Pump();
  auto sets = XuSets(camera);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].result, sim::camres::kGenFailure);
}

TEST_F(DeferredWrites, UnloadingTheLibraryKillsArmedTimers) {
  auto& camera = AddVendor();
  ASSERT_EQ(SetAi(nullptr, 4, 5), 0);
  ASSERT_EQ(SetAi(nullptr, 5, 6), 0);
  Unload();
  Sleep(200);
  // A surviving timer would call into the unloaded module.
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(XuSets(camera).empty());
}

TEST_F(DeferredWrites, AProcessMayExitWithTimersArmedAndTheLibraryLoaded) {
  AddVendor();
  // The library kills its timers while the process exits, after the thread's queue has gone.
  EXPECT_EXIT(
      {
        SetAi(nullptr, 4, 5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cameratest

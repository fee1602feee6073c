// The seven vendor controls on the sixth extension unit.
#include <utility>
#include <vector>

#include "camera_fixture.h"

namespace cameratest {
namespace {

using sim::CameraFault;
using sim::CameraRequest;

using VendorControls = CameraLibrary;

TEST_F(VendorControls, GetsReadTheDefaultFor255AndTheCurrentValueOtherwise) {
  auto& camera = AddVendor();
  for (int type = 0; type <= 6; ++type) {
    SCOPED_TRACE(type);
    const sim::XuControl xu = camera.Xu(kXu6Node, static_cast<uint8_t>(type + 1));
    int value = 255;
    ASSERT_EQ(GetAi(nullptr, type, &value), 0);
    EXPECT_EQ(value, xu.def);
    for (int asked : {0, 7, 254, 256}) {
      value = asked;
      ASSERT_EQ(GetAi(nullptr, type, &value), 0);
      EXPECT_EQ(value, xu.cur);
    }
  }
  // A default reply that just reaches the value is enough.
  camera.AddFault({CameraRequest::DefaultValues, -1, -1, sim::camres::kOk, 57});
  int value = 255;
  ASSERT_EQ(GetAi(nullptr, 0, &value), 0);
  EXPECT_EQ(value, camera.Xu(kXu6Node, 1).def);
  EXPECT_TRUE(camera.Sets().empty());
}

TEST_F(VendorControls, ImmediateSetsWriteTheLowByteToTheirSelector) {
  auto& camera = AddVendor();
  for (int type : {0, 1, 2, 3, 6}) {
    SCOPED_TRACE(type);
    camera.ClearLog();
    const uint8_t byte = static_cast<uint8_t>(0x30 + type);
    ASSERT_EQ(SetAi(nullptr, type, 0x1200 | byte), 0);
    auto sets = XuSets(camera);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].node, kXu6Node);
    EXPECT_EQ(sets[0].selector, static_cast<uint32_t>(type + 1));
    EXPECT_EQ(sets[0].data, std::vector<uint8_t>{byte});
    EXPECT_EQ(camera.Xu(kXu6Node, static_cast<uint8_t>(type + 1)).cur, byte);
  }
}

TEST_F(VendorControls, TransfersReachXu6WithTheirKsFlags) {
  auto& camera = AddVendor();
  int value = 255;
  ASSERT_EQ(GetAi(nullptr, 2, &value), 0);
  value = 0;
  ASSERT_EQ(GetAi(nullptr, 2, &value), 0);
  ASSERT_EQ(SetAi(nullptr, 2, 0x5A), 0);
  std::vector<std::pair<CameraRequest, uint32_t>> seen;
  for (const auto& e : camera.Log()) {
    if (e.request == CameraRequest::SetSupport) continue;
    EXPECT_EQ(e.node, kXu6Node);
    EXPECT_EQ(e.selector, 3u);
    seen.emplace_back(e.request, e.flags);
  }
  const std::vector<std::pair<CameraRequest, uint32_t>> expected = {{CameraRequest::BasicSupport, 0x10000200u},
                                                                    {CameraRequest::DefaultValues, 0x10010000u},
                                                                    {CameraRequest::XuGet, 0x10000001u},
                                                                    {CameraRequest::XuSet, 0x10000002u}};
  EXPECT_EQ(seen, expected);
}

TEST_F(VendorControls, TypesOutsideZeroToSixGive7) {
  auto& camera = AddVendor();
  for (int type : {7, 8, -1, 0x100}) {
    SCOPED_TRACE(type);
    int value = 42;
    EXPECT_EQ(SetAi(nullptr, type, 1), 7);
    EXPECT_EQ(GetAi(nullptr, type, &value), 7);
    EXPECT_EQ(value, 42);
  }
  EXPECT_TRUE(camera.Sets().empty());
  cameras().Clear();
  EXPECT_EQ(SetAi(nullptr, 7, 1), 2);
}

TEST_F(VendorControls, AFailedTransferGives7AndLeavesTheValue) {
  const int32_t kFalse = sim::camres::kFalse;
  struct Case {
    const char* name;
    CameraFault fault;
    int asked;  // 255 asks for the default
  } cases[] = {
      {"current fails", {CameraRequest::XuGet}, 0},
      {"range query fails", {CameraRequest::BasicSupport}, 255},
      {"default query fails", {CameraRequest::DefaultValues}, 255},
      {"default query answers S_FALSE", {CameraRequest::DefaultValues, -1, -1, kFalse}, 255},
      {"default reply ends before the value", {CameraRequest::DefaultValues, -1, -1, sim::camres::kOk, 56}, 255},
      {"current reply carries no byte", {CameraRequest::XuGet, -1, -1, sim::camres::kOk, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine::Reset();
    auto& camera = AddVendor();
    camera.AddFault(c.fault);
    int value = c.asked;
    EXPECT_EQ(GetAi(nullptr, 0, &value), 7);
    EXPECT_EQ(value, c.asked);
  }
}

TEST_F(VendorControls, ARefusedWriteGives7AndChangesNothing) {
  auto& camera = AddVendor();
  camera.SetXu(kXu6Node, 1, {0, 10, 5, 6});
  EXPECT_EQ(SetAi(nullptr, 0, 11), 7);
  EXPECT_EQ(camera.Xu(kXu6Node, 1).cur, 6);
  camera.AddFault({CameraRequest::XuSet});
  EXPECT_EQ(SetAi(nullptr, 0, 9), 7);
  EXPECT_EQ(camera.Xu(kXu6Node, 1).cur, 6);
  EXPECT_EQ(SetAi(nullptr, 0, 9), 0);
  EXPECT_EQ(camera.Xu(kXu6Node, 1).cur, 9);
}

TEST_F(VendorControls, ANullValuePointerGives7) {
  auto& camera = AddVendor();
  EXPECT_EQ(GetAi(nullptr, 0, nullptr), 7);
  EXPECT_EQ(GetStd(nullptr, 3, nullptr), 7);
  EXPECT_EQ(GetStd(nullptr, 14, nullptr), 7);
  EXPECT_TRUE(camera.Sets().empty());
}

}  // namespace
}  // namespace cameratest

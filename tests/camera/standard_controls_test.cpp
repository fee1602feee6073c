// The fifteen standard controls on the camera-control and video-amplifier interfaces.
#include "camera_fixture.h"

namespace cameratest {
namespace {

using sim::CameraControl;
using sim::CameraFault;
using sim::CameraRequest;

using StandardControls = CameraLibrary;

struct ValueType {
  unsigned char type;
  CameraControl control;
  int32_t value;  // in range and unlike the current value
};
constexpr ValueType kValueTypes[] = {
    {0, CameraControl::Pan, -45},        {1, CameraControl::WhiteBalance, 3200}, {2, CameraControl::Contrast, 70},
    {3, CameraControl::Brightness, -12}, {4, CameraControl::Saturation, 20},     {5, CameraControl::Hue, -30},
    {6, CameraControl::Sharpness, 6},    {7, CameraControl::Gamma, 220},         {8, CameraControl::Gain, 40},
    {9, CameraControl::Tilt, 30},        {10, CameraControl::Zoom, 250},         {11, CameraControl::Exposure, -3},
};

TEST_F(StandardControls, ValueTypesSetManualValuesAndReadCurrentOrDefault) {
  auto& camera = AddVendor();
  for (const auto& t : kValueTypes) {
    SCOPED_TRACE(static_cast<int>(t.type));
    camera.ClearLog();
    ASSERT_EQ(SetStd(nullptr, t.type, t.value), 0);
    const sim::StdControl state = camera.Control(t.control);
    EXPECT_EQ(state.cur, t.value);
    EXPECT_FALSE(state.automatic);
    auto sets = StdSets(camera);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].selector, static_cast<uint32_t>(t.control));
    EXPECT_EQ(sets[0].value, t.value);
    EXPECT_EQ(sets[0].flags, sim::kControlManual);

    int32_t value = 0;
    ASSERT_EQ(GetStd(nullptr, t.type, &value), 0);
    EXPECT_EQ(value, t.value);
    value = 255;
    ASSERT_EQ(GetStd(nullptr, t.type, &value), 0);
    EXPECT_EQ(value, state.def);
  }
}

TEST_F(StandardControls, FlagTypesSwitchTheModeAndKeepTheValue) {
  auto& camera = AddVendor();
  const struct {
    unsigned char type;
    CameraControl control;
  } flagTypes[] = {{12, CameraControl::WhiteBalance}, {13, CameraControl::Hue}, {14, CameraControl::Exposure}};
  for (const auto& t : flagTypes) {
    SCOPED_TRACE(static_cast<int>(t.type));
    const int32_t kept = camera.Control(t.control).cur;
    for (int32_t flags : {1, 2, 1}) {
      camera.ClearLog();
      ASSERT_EQ(SetStd(nullptr, t.type, flags), 0);
      EXPECT_EQ(camera.Control(t.control).automatic, flags == 1);
      EXPECT_EQ(camera.Control(t.control).cur, kept);
      auto sets = StdSets(camera);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(sets[0].selector, static_cast<uint32_t>(t.control));
      EXPECT_EQ(sets[0].value, kept);
      EXPECT_EQ(sets[0].flags, static_cast<uint32_t>(flags));
      for (int32_t asked : {0, 255}) {
        int32_t value = asked;
        ASSERT_EQ(GetStd(nullptr, t.type, &value), 0);
        EXPECT_EQ(value, flags);
      }
    }
  }
}

TEST_F(StandardControls, AMissingInterfaceGives7) {
  sim::CameraSpec config = sim::VendorCamera();
  config.videoProcAmp = false;
  auto& camera = cameras().Add(config);
  int32_t value = 17;
  for (unsigned char type : {1, 3, 8, 12, 13}) {
    SCOPED_TRACE(static_cast<int>(type));
    EXPECT_EQ(SetStd(nullptr, type, 1), 7);
    EXPECT_EQ(GetStd(nullptr, type, &value), 7);
    EXPECT_EQ(value, 17);
  }
  EXPECT_EQ(SetStd(nullptr, 0, 20), 0);
  EXPECT_EQ(camera.Control(CameraControl::Pan).cur, 20);
  EXPECT_EQ(GetStd(nullptr, 14, &value), 0);
}

TEST_F(StandardControls, FailingOrFalseCallsGive7AndLeaveTheOutput) {
  const int32_t kFalse = sim::camres::kFalse;
  const int brightness = static_cast<int>(CameraControl::Brightness);
  const int whiteBalance = static_cast<int>(CameraControl::WhiteBalance);
  struct Case {
    const char* name;
    CameraFault fault;
    unsigned char type;
    int32_t asked;
  } gets[] = {
      {"current answers S_FALSE", {CameraRequest::StdGet, brightness, -1, kFalse}, 3, 0},
      {"range answers S_FALSE", {CameraRequest::StdRange, brightness, -1, kFalse}, 3, 255},
      {"current fails", {CameraRequest::StdGet, brightness}, 3, 0},
      {"flags answer S_FALSE", {CameraRequest::StdGet, whiteBalance, -1, kFalse}, 12, 0},
  };
  for (const auto& c : gets) {
    SCOPED_TRACE(c.name);
    sim::Machine::Reset();
    AddVendor().AddFault(c.fault);
    int32_t value = c.asked;
    EXPECT_EQ(GetStd(nullptr, c.type, &value), 7);
    EXPECT_EQ(value, c.asked);
  }

  sim::Machine::Reset();
  auto& camera = AddVendor();
  camera.AddFault({CameraRequest::StdSet, brightness, -1, kFalse});
  EXPECT_EQ(SetStd(nullptr, 3, 9), 7);
  // The mode switch reads the value first; when that fails nothing is written.
  camera.AddFault({CameraRequest::StdGet, whiteBalance});
  camera.ClearLog();
  EXPECT_EQ(SetStd(nullptr, 12, 1), 7);
  EXPECT_TRUE(StdSets(camera).empty());
  EXPECT_FALSE(camera.Control(CameraControl::WhiteBalance).automatic);
}

TEST_F(StandardControls, ValuesTheCameraRefusesGive7) {
  auto& camera = AddVendor();
  EXPECT_EQ(SetStd(nullptr, 3, 1000), 7);
  EXPECT_EQ(SetStd(nullptr, 6, -1), 7);
  EXPECT_EQ(camera.Control(CameraControl::Brightness).cur, 3);
  EXPECT_EQ(SetStd(nullptr, 12, 3), 7);
  // Brightness has no automatic mode.
  sim::StdControl noAuto = camera.Control(CameraControl::Exposure);
  noAuto.canAuto = false;
  camera.SetControlState(CameraControl::Exposure, noAuto);
  EXPECT_EQ(SetStd(nullptr, 14, 1), 7);
}

TEST_F(StandardControls, TypesAbove14Give7) {
  auto& camera = AddVendor();
  for (unsigned char type : {15, 16, 255}) {
    int32_t value = 255;
    EXPECT_EQ(SetStd(nullptr, type, 1), 7);
    EXPECT_EQ(GetStd(nullptr, type, &value), 7);
    EXPECT_EQ(value, 255);
  }
  EXPECT_TRUE(camera.Sets().empty());
}

}  // namespace
}  // namespace cameratest

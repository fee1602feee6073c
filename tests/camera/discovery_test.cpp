// Finding the camera among the video-input devices and attaching to its extension units.
#include <map>
#include <string>

#include "camera_fixture.h"

namespace cameratest {
namespace {

using sim::CameraNode;
using sim::CameraSpec;
using sim::kVendorUnits;
using sim::NodeKind;

std::string OtherPath(int i) {
  return "\\\\?\\usb#vid_1bcf&pid_28c4&mi_00#7&" + std::to_string(1000 + i) +
         "&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

std::string VendorPath(const std::string& instance) {
  return "\\\\?\\usb#vid_2f64&pid_7c9e&mi_00#" + instance + "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

// A camera with the vendor's ids whose dev-specific nodes carry only the given units.
CameraSpec UnitsOnly(const std::string& path, std::initializer_list<int> units) {
  CameraSpec config = sim::VendorCamera(path);
  config.nodes = {sim::PlainNode(NodeKind::CameraTerminal)};
  for (int unit : units) config.nodes.push_back(sim::UnitNode(kVendorUnits[unit], 200));
  return config;
}

using Discovery = CameraLibrary;

TEST_F(Discovery, TheSearchEndsAtTheEleventhOtherDevice) {
  // A device whose path is empty is another device too.
  const struct {
    int others;
    bool pathless;
    bool found;
  } cases[] = {{10, false, true}, {11, false, false}, {10, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.others << (c.pathless ? " + pathless" : ""));
    sim::Machine::Reset();
    for (int i = 0; i < c.others; ++i) cameras().Add(sim::OtherCamera(OtherPath(i)));
    if (c.pathless) {
      CameraSpec pathless = sim::OtherCamera("");
      pathless.hasDevicePath = false;
      cameras().Add(pathless);
    }
    auto& camera = AddVendor();
    int value = 0;
    if (c.found) {
      EXPECT_EQ(GetAi(nullptr, 0, &value), 0);
      EXPECT_EQ(value, camera.Xu(kXu6Node, 1).cur);
    } else {
      EXPECT_EQ(GetAi(nullptr, 0, &value), 2);
      EXPECT_EQ(value, 0);
      EXPECT_TRUE(camera.Log().empty());
      EXPECT_EQ(camera.openFilters(), 0);
    }
  }
}

TEST_F(Discovery, ANamedPathMatchesInAnyCaseTheBuiltInIdsOnlyInTheirOwn) {
  auto& upper = cameras().Add(sim::VendorCamera("\\\\?\\USB#VID_2F64&PID_7C9E&MI_00#6&AB&0&0000#{X}\\GLOBAL"));
  int value = 0;
  EXPECT_EQ(GetAi(nullptr, 1, &value), 2);
  EXPECT_TRUE(upper.Log().empty());
  EXPECT_EQ(GetAi("\\\\?\\usb#vid_2f64&pid_7c9e&mi_00#6&ab&0&0000#{x}\\global", 1, &value), 0);
  EXPECT_EQ(value, upper.Xu(kXu6Node, 2).cur);
  EXPECT_EQ(SetAi("\\\\?\\Usb#Vid_2f64&PID_7c9e&mi_00#6&aB&0&0000#{x}\\Global", 1, 44), 0);
  EXPECT_EQ(upper.Xu(kXu6Node, 2).cur, 44);
}

TEST_F(Discovery, AMatchingCameraWithoutTheCountingUnitsIsPassedOverUncounted) {
  for (int i = 0; i < 10; ++i) cameras().Add(sim::OtherCamera(OtherPath(i)));
  auto& xu2Only = cameras().Add(UnitsOnly(VendorPath("1&1"), {1}));
  auto& camera = AddVendor(VendorPath("2&2"));
  int value = 0;
  ASSERT_EQ(GetAi(nullptr, 3, &value), 0);
  EXPECT_EQ(value, camera.Xu(kXu6Node, 4).cur);
  for (const auto& e : xu2Only.Log()) EXPECT_EQ(e.request, sim::CameraRequest::SetSupport);
  EXPECT_FALSE(xu2Only.Log().empty());
}

TEST_F(Discovery, ACameraWithXu1ButNoXu6IsAttachedYetEveryExportGives2) {
  auto& xu1Only = cameras().Add(UnitsOnly(VendorPath("1&1"), {0}));
  auto& later = AddVendor(VendorPath("2&2"));
  int value = 5;
  int32_t wide = 5;
  EXPECT_EQ(GetAi(nullptr, 0, &value), 2);
  EXPECT_EQ(SetAi(nullptr, 0, 9), 2);
  EXPECT_EQ(SetAi(nullptr, 4, 9), 2);
  EXPECT_EQ(GetStd(nullptr, 3, &wide), 2);
  EXPECT_EQ(SetStd(nullptr, 3, 9), 2);
  EXPECT_EQ(SetAi(nullptr, 9, 9), 2);  // the camera is tested before the type
  EXPECT_EQ(value, 5);
  EXPECT_EQ(wide, 5);
  Sleep(200);
  Pump();
  EXPECT_TRUE(xu1Only.Sets().empty());
  // The first accepted camera ends the search, opened or not.
  EXPECT_TRUE(later.Log().empty());
  EXPECT_EQ(xu1Only.openFilters(), 1);
}

TEST_F(Discovery, EachDevSpecificNodeIsProbedForXu1ToXu6UntilOneAnswers) {
  auto& camera = AddVendor();
  int value = 0;
  ASSERT_EQ(GetAi(nullptr, 0, &value), 0);
  // Nodes 2-7 carry XU6, XU1, XU2, XU3, XU4, XU5: each takes as many probes as its unit's place.
  const std::map<uint32_t, size_t> expected = {{2, 6}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}};
  std::map<uint32_t, size_t> probes;
  for (const auto& e : camera.Log()) {
    if (e.request != sim::CameraRequest::SetSupport) continue;
    EXPECT_EQ(e.flags, 0x10000100u);
    EXPECT_EQ(e.selector, 0u);
    ++probes[e.node];
    const bool last = probes[e.node] == expected.at(e.node);
    EXPECT_EQ(e.result == sim::camres::kOk, last) << "node " << e.node;
  }
  EXPECT_EQ(probes, expected);
}

TEST_F(Discovery, OnlyAnExactS_OKClaimsANode) {
  // XU6's node answers its probe with S_FALSE; XU1 still makes the camera accepted.
  auto& camera = AddVendor();
  camera.AddFault({sim::CameraRequest::SetSupport, -1, static_cast<int>(kXu6Node), sim::camres::kFalse, -1, 5});
  auto& later = AddVendor(VendorPath("2&2"));
  int value = 5;
  EXPECT_EQ(GetAi(nullptr, 0, &value), 2);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(camera.openFilters(), 1);
  EXPECT_EQ(camera.openNodes(), 5);
  EXPECT_TRUE(later.Log().empty());
}

TEST_F(Discovery, TheLaterOfTwoNodesAnsweringOneUnitWins) {
  CameraSpec config = sim::VendorCamera();
  config.nodes.push_back(sim::UnitNode(kVendorUnits[5], 60));
  auto& camera = cameras().Add(config);
  const uint32_t later = static_cast<uint32_t>(config.nodes.size() - 1);
  int value = 0;
  ASSERT_EQ(GetAi(nullptr, 1, &value), 0);
  EXPECT_EQ(value, camera.Xu(later, 2).cur);
  ASSERT_EQ(SetAi(nullptr, 1, 77), 0);
  auto sets = XuSets(camera);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].node, later);
  EXPECT_EQ(camera.Xu(kXu6Node, 2).cur, sim::VendorCamera().nodes[kXu6Node].controls.at(2).cur);
}

TEST_F(Discovery, DevicesThatCannotBeBoundAreSkippedUncounted) {
  for (int i = 0; i < 10; ++i) cameras().Add(sim::OtherCamera(OtherPath(i)));
  CameraSpec noBag = sim::VendorCamera(VendorPath("1&1"));
  noBag.bindStorageResult = sim::camres::kAccessDenied;
  CameraSpec noFilter = sim::VendorCamera(VendorPath("2&2"));
  noFilter.bindObjectResult = sim::camres::kGenFailure;
  cameras().Add(noBag);
  cameras().Add(noFilter);
  auto& camera = AddVendor(VendorPath("3&3"));
  int value = 0;
  ASSERT_EQ(GetAi(nullptr, 6, &value), 0);
  EXPECT_EQ(value, camera.Xu(kXu6Node, 7).cur);
}

TEST_F(Discovery, ADeviceWithoutAPathIsNotTheCamera) {
  CameraSpec pathless = sim::VendorCamera("");
  pathless.hasDevicePath = false;
  auto& first = cameras().Add(pathless);
  auto& camera = AddVendor();
  int value = 0;
  ASSERT_EQ(GetAi(nullptr, 0, &value), 0);
  EXPECT_EQ(value, camera.Xu(kXu6Node, 1).cur);
  EXPECT_TRUE(first.Log().empty());
}

TEST_F(Discovery, TheStoredPathAlwaysEqualsTheLastCameraFound) {
  const std::string longPath = VendorPath(std::string(150, 'a') + "&0");
  const std::string shortPath = VendorPath("b");
  auto& longCamera = AddVendor(longPath);
  auto& shortCamera = AddVendor(shortPath);
  shortCamera.SetXu(kXu6Node, 1, {0, 255, 1, 99});
  int value = 0;
  ASSERT_EQ(GetAi(longPath.c_str(), 0, &value), 0);
  EXPECT_EQ(value, longCamera.Xu(kXu6Node, 1).cur);
  ASSERT_EQ(GetAi(shortPath.c_str(), 0, &value), 0);
  EXPECT_EQ(value, 99);
  ASSERT_EQ(SetAi(shortPath.c_str(), 0, 12), 0);
  EXPECT_EQ(shortCamera.Xu(kXu6Node, 1).cur, 12);
  ASSERT_EQ(GetAi(longPath.c_str(), 0, &value), 0);
  EXPECT_EQ(value, longCamera.Xu(kXu6Node, 1).cur);
}

TEST_F(Discovery, PathsOf256BytesAndMoreWork) {
  for (size_t length : {255u, 256u, 400u}) {
    SCOPED_TRACE(length);
    sim::Machine::Reset();
    std::string path = VendorPath("");
    path.insert(path.size() - 7, std::string(length - path.size(), 'z'));
    ASSERT_EQ(path.size(), length);
    auto& camera = AddVendor(path);
    int value = 0;
    EXPECT_EQ(GetAi(nullptr, 0, &value), 0);
    EXPECT_EQ(value, camera.Xu(kXu6Node, 1).cur);
    EXPECT_EQ(SetAi(path.c_str(), 1, 33), 0);
    EXPECT_EQ(camera.Xu(kXu6Node, 2).cur, 33);
  }
}

TEST_F(Discovery, ACameraThatIsGoneIsClosed) {
  auto& camera = AddVendor();
  int value = 0;
  ASSERT_EQ(GetAi(nullptr, 0, &value), 0);
  // No video-input device is left at all.
  cameras().Clear();
  value = 5;
  EXPECT_EQ(GetAi(nullptr, 0, &value), 2);
  EXPECT_EQ(SetAi(nullptr, 0, 1), 2);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(camera.openFilters(), 0);
  EXPECT_EQ(camera.openNodes(), 0);

  // The named camera is gone, another device remains.
  cameras().Add(sim::OtherCamera(OtherPath(1)));
  auto& named = AddVendor(VendorPath("9&9"));
  ASSERT_EQ(GetAi(named.devicePath().c_str(), 0, &value), 0);
  cameras().Remove(named);
  EXPECT_EQ(GetAi(named.devicePath().c_str(), 0, &value), 2);
  EXPECT_EQ(named.openFilters(), 0);
  EXPECT_EQ(named.openNodes(), 0);
}

TEST_F(Discovery, AThreadWithoutComFindsNoCamera) {
  auto& camera = AddVendor();
  CoUninitialize();
  int value = 5;
  EXPECT_EQ(GetAi(nullptr, 0, &value), 2);
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(camera.Log().empty());
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
}

TEST_F(Discovery, ReferencesBalanceOverRepeatedCalls) {
  for (bool opened : {true, false}) {
    SCOPED_TRACE(opened);
    sim::Machine::Reset();
    auto& camera = opened ? AddVendor() : cameras().Add(UnitsOnly(VendorPath("1&1"), {0, 2}));
    const int units = opened ? 6 : 2;
    int value = 0;
    int32_t wide = 0;
    GetAi(nullptr, 0, &value);
    const int64_t objects = sim::ComStats::LiveObjects();
    // The camera object holds its filter and one control per unit; nothing else stays open.
    EXPECT_EQ(camera.openFilters(), 1);
    EXPECT_EQ(camera.openNodes(), units);
    for (int i = 0; i < 10; ++i) {
      GetAi(nullptr, i % 7, &value);
      SetAi(nullptr, 0, i);
      GetStd(nullptr, static_cast<unsigned char>(i), &wide);
      SetStd(nullptr, 3, i);
      SetStd(nullptr, 12, 1);
    }
    EXPECT_EQ(sim::ComStats::LiveObjects(), objects);
    EXPECT_EQ(camera.openFilters(), 1);
    EXPECT_EQ(camera.openNodes(), units);
    EXPECT_EQ(sim::ComStats::LiveStrings(), 0);
  }
}

}  // namespace
}  // namespace cameratest

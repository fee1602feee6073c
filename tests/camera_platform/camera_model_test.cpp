// The simulated cameras as the capture stack shows them: device enumeration, topology,
// extension-unit property requests and the standard controls.
#include <dshow.h>
#include <gtest/gtest.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <vidcap.h>
#include <windows.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/camera.h"
#include "test_support.h"

namespace {

template <class T>
void** Out(T** p) {
  return reinterpret_cast<void**>(p);
}

// The monikers of the video-input category, in order.
std::vector<IMoniker*> Monikers() {
  std::vector<IMoniker*> result;
  ICreateDevEnum* devices = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, Out(&devices)),
            S_OK);
  IEnumMoniker* monikers = nullptr;
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) result.push_back(moniker);
    monikers->Release();
  }
  devices->Release();
  return result;
}

void ReleaseAll(std::vector<IMoniker*>& monikers) {
  for (auto* m : monikers) m->Release();
  monikers.clear();
}

KSP_NODE Request(const sim::Guid& set, ULONG id, ULONG flags, ULONG node) {
  KSP_NODE request{};
  auto bytes = set.Bytes();
  memcpy(&request.Property.Set, bytes.data(), 16);
  request.Property.Id = id;
  request.Property.Flags = flags;
  request.NodeId = node;
  return request;
}

class CameraModel : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine::Reset();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    if (filter_) filter_->Release();
    EXPECT_EQ(sim::ComStats::LiveObjects(), 0);
    CoUninitialize();
  }
  sim::Cameras& cameras() { return sim::Machine::Get().Part<sim::Cameras>(); }

  // Binds the filter of the only camera.
  IBaseFilter* Bind() {
    auto monikers = Monikers();
    EXPECT_EQ(monikers.size(), 1u);
    EXPECT_EQ(monikers[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, Out(&filter_)), S_OK);
    ReleaseAll(monikers);
    return filter_;
  }
  template <class T>
  T* Query(const IID& iid) {
    T* result = nullptr;
    EXPECT_EQ(filter_->QueryInterface(iid, Out(&result)), S_OK);
    return result;
  }

  IBaseFilter* filter_ = nullptr;
};

TEST_F(CameraModel, AnEmptyOrUnknownCategoryGivesNoEnumerator) {
  ICreateDevEnum* devices = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, Out(&devices)), S_OK);
  IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_FALSE);
  EXPECT_EQ(monikers, nullptr);
  cameras().Add(sim::VendorCamera());
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_SystemDeviceEnum, &monikers, 0), S_FALSE);
  EXPECT_EQ(monikers, nullptr);
  devices->Release();
}

TEST_F(CameraModel, MonikersGiveThePathAndTheFailuresOfTheirDevices) {
  cameras().Add(sim::OtherCamera("\\\\?\\usb#vid_1111&pid_2222#a"));
  sim::CameraSpec broken = sim::VendorCamera();
  broken.bindStorageResult = sim::camres::kAccessDenied;
  broken.bindObjectResult = sim::camres::kGenFailure;
  cameras().Add(broken);
  sim::CameraSpec pathless = sim::OtherCamera("");
  pathless.hasDevicePath = false;
  cameras().Add(pathless);

  auto monikers = Monikers();
  ASSERT_EQ(monikers.size(), 3u);
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(monikers[0]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, Out(&bag)), S_OK);
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(bag->Read(u"devicepath", &value, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.bstrVal), u"\\\\?\\usb#vid_1111&pid_2222#a");
  VariantClear(&value);
  value.vt = VT_I4;
  EXPECT_TRUE(FAILED(bag->Read(u"DevicePath", &value, nullptr)));
  bag->Release();

  void* object = nullptr;
  EXPECT_EQ(monikers[1]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, &object), sim::camres::kAccessDenied);
  EXPECT_EQ(monikers[1]->BindToObject(nullptr, nullptr, IID_IBaseFilter, &object), sim::camres::kGenFailure);
  EXPECT_EQ(object, nullptr);

  ASSERT_EQ(monikers[2]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, Out(&bag)), S_OK);
  VariantInit(&value);
  EXPECT_EQ(bag->Read(u"DevicePath", &value, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(value.vt, VT_EMPTY);
  bag->Release();
  ReleaseAll(monikers);
  EXPECT_EQ(sim::ComStats::LiveStrings(), 0);
}

TEST_F(CameraModel, TheTopologyShowsExtensionUnitsAsDeviceSpecificNodes) {
  cameras().Add(sim::VendorCamera());
  Bind();
  auto* topology = Query<IKsTopologyInfo>(IID_IKsTopologyInfo);
  DWORD count = 0;
  ASSERT_EQ(topology->get_NumNodes(&count), S_OK);
  ASSERT_EQ(count, 9u);
  std::vector<int> devSpecific;
  for (DWORD i = 0; i < count; ++i) {
    GUID type;
    ASSERT_EQ(topology->get_NodeType(i, &type), S_OK);
    if (type == KSNODETYPE_DEV_SPECIFIC) devSpecific.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(devSpecific, (std::vector<int>{2, 3, 4, 5, 6, 7}));
  GUID type;
  EXPECT_EQ(topology->get_NodeType(count, &type), E_INVALIDARG);

  // Only the unit on a node answers the set-support probe for its set.
  IKsControl* node = nullptr;
  ASSERT_EQ(topology->CreateNodeInstance(2, IID_IKsControl, Out(&node)), S_OK);
  ULONG returned = 99;
  const ULONG probe = KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
  KSP_NODE request = Request(sim::kVendorUnits[5], 0, probe, 2);
  EXPECT_EQ(node->KsProperty(&request.Property, sizeof request, nullptr, 0, &returned), S_OK);
  EXPECT_EQ(returned, 0u);
  request = Request(sim::kVendorUnits[0], 0, probe, 2);
  EXPECT_EQ(node->KsProperty(&request.Property, sizeof request, nullptr, 0, &returned), E_PROP_SET_UNSUPPORTED);
  request = Request(sim::kVendorUnits[0], 0, probe, 3);
  EXPECT_EQ(node->KsProperty(&request.Property, sizeof request, nullptr, 0, &returned), S_OK);
  request = Request(sim::kVendorUnits[5], 0, KSPROPERTY_TYPE_SETSUPPORT, 2);
  EXPECT_EQ(node->KsProperty(&request.Property, sizeof request, nullptr, 0, &returned), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(node->KsProperty(&request.Property, sizeof request, nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(cameras().List()[0]->openNodes(), 1);
  node->Release();
  topology->Release();
}

TEST_F(CameraModel, ExtensionUnitControlsAnswerValuesAndDescriptions) {
  auto& camera = cameras().Add(sim::VendorCamera());
  camera.SetXu(2, 5, sim::XuControl{10, 200, 77, 42});
  Bind();
  auto* control = Query<IKsControl>(IID_IKsControl);
  const sim::Guid xu6 = sim::kVendorUnits[5];
  ULONG returned = 0;
  uint8_t data[64];

  KSP_NODE get = Request(xu6, 5, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, 2);
  EXPECT_EQ(control->KsProperty(&get.Property, sizeof get, data, 0, &returned), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(returned, 1u);
  ASSERT_EQ(control->KsProperty(&get.Property, sizeof get, data, 1, &returned), S_OK);
  EXPECT_EQ(data[0], 42);

  // The default: a description, one members header, then the value at offset 56.
  memset(data, 0xCC, sizeof data);
  KSP_NODE def = Request(xu6, 5, KSPROPERTY_TYPE_DEFAULTVALUES | KSPROPERTY_TYPE_TOPOLOGY, 2);
  ASSERT_EQ(control->KsProperty(&def.Property, sizeof def, data, 60, &returned), S_OK);
  ASSERT_EQ(returned, 57u);
  KSPROPERTY_DESCRIPTION description;
  KSPROPERTY_MEMBERSHEADER header;
  memcpy(&description, data, sizeof description);
  memcpy(&header, data + sizeof description, sizeof header);
  EXPECT_EQ(description.DescriptionSize, 57u);
  EXPECT_EQ(description.MembersListCount, 1u);
  EXPECT_EQ(header.MembersFlags, static_cast<ULONG>(KSPROPERTY_MEMBER_VALUES));
  EXPECT_EQ(header.Flags, static_cast<ULONG>(KSPROPERTY_MEMBER_FLAG_DEFAULT));
  EXPECT_EQ(data[56], 77);
  // A buffer for the description alone gets only that.
  ASSERT_EQ(control->KsProperty(&def.Property, sizeof def, data, 40, &returned), S_OK);
  EXPECT_EQ(returned, 40u);

  KSP_NODE basic = Request(xu6, 5, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY, 2);
  ASSERT_EQ(control->KsProperty(&basic.Property, sizeof basic, data, 60, &returned), S_OK);
  ASSERT_EQ(returned, 59u);
  EXPECT_EQ(data[57], 10);
  EXPECT_EQ(data[58], 200);

  // Writes inside the range land and are logged on the clock; others stall.
  Sleep(25);
  const uint64_t now = sim::Machine::Get().clock().NowMs();
  KSP_NODE set = Request(xu6, 5, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY, 2);
  uint8_t value = 150;
  EXPECT_EQ(control->KsProperty(&set.Property, sizeof set, &value, 1, &returned), S_OK);
  value = 201;
  EXPECT_EQ(control->KsProperty(&set.Property, sizeof set, &value, 1, &returned),
            HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
  EXPECT_EQ(camera.Xu(2, 5).cur, 150);
  auto sets = camera.Sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].timeMs, now);
  EXPECT_EQ(sets[0].node, 2u);
  EXPECT_EQ(sets[0].selector, 5u);
  EXPECT_EQ(sets[0].data, std::vector<uint8_t>{150});
  EXPECT_EQ(sets[1].result, sim::camres::kGenFailure);

  KSP_NODE unknown = Request(xu6, 9, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, 2);
  EXPECT_EQ(control->KsProperty(&unknown.Property, sizeof unknown, data, 1, &returned), E_PROP_ID_UNSUPPORTED);
  control->Release();
}

TEST_F(CameraModel, FaultsHitTheChosenRequestAfterTheSkippedOnes) {
  auto& camera = cameras().Add(sim::VendorCamera());
  camera.AddFault({sim::CameraRequest::XuGet, 3, -1, sim::camres::kGenFailure, -1, 1, 1});
  camera.AddFault({sim::CameraRequest::DefaultValues, -1, -1, sim::camres::kOk, 40, 0, 0});
  camera.AddFault({sim::CameraRequest::StdGet, static_cast<int>(sim::CameraControl::Gain), -1, sim::camres::kFalse});
  Bind();
  auto* control = Query<IKsControl>(IID_IKsControl);
  ULONG returned = 0;
  uint8_t data[64];
  KSP_NODE get = Request(sim::kVendorUnits[5], 3, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, 2);
  EXPECT_EQ(control->KsProperty(&get.Property, sizeof get, data, 1, &returned), S_OK);
  EXPECT_EQ(control->KsProperty(&get.Property, sizeof get, data, 1, &returned), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
  EXPECT_EQ(control->KsProperty(&get.Property, sizeof get, data, 1, &returned), S_OK);
  KSP_NODE def = Request(sim::kVendorUnits[5], 3, KSPROPERTY_TYPE_DEFAULTVALUES | KSPROPERTY_TYPE_TOPOLOGY, 2);
  EXPECT_EQ(control->KsProperty(&def.Property, sizeof def, data, 60, &returned), S_OK);
  EXPECT_EQ(returned, 40u);
  control->Release();

  auto* amp = Query<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
  LONG value = 0, flags = 0;
  EXPECT_EQ(amp->Get(VideoProcAmp_Gain, &value, &flags), S_FALSE);
  EXPECT_EQ(amp->Get(VideoProcAmp_Gain, &value, &flags), S_OK);
  amp->Release();
}

TEST_F(CameraModel, StandardControlsKeepRangesAndAutomaticModes) {
  auto& camera = cameras().Add(sim::VendorCamera());
  Bind();
  auto* amp = Query<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
  LONG min, max, step, def, caps, value, flags;
  ASSERT_EQ(amp->GetRange(VideoProcAmp_WhiteBalance, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(min, 2800);
  EXPECT_EQ(max, 6500);
  EXPECT_EQ(step, 10);
  EXPECT_EQ(def, 4600);
  EXPECT_EQ(caps, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual);
  EXPECT_EQ(amp->Set(VideoProcAmp_WhiteBalance, 5000, VideoProcAmp_Flags_Auto), S_OK);
  ASSERT_EQ(amp->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
  EXPECT_EQ(amp->Set(VideoProcAmp_WhiteBalance, 9000, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, 1, VideoProcAmp_Flags_Auto), E_INVALIDARG);
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, -20, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(camera.Control(sim::CameraControl::Brightness).cur, -20);
  EXPECT_EQ(amp->Get(VideoProcAmp_ColorEnable, &value, &flags), E_PROP_ID_UNSUPPORTED);
  amp->Release();

  auto* cam = Query<IAMCameraControl>(IID_IAMCameraControl);
  ASSERT_EQ(cam->Get(CameraControl_Exposure, &value, &flags), S_OK);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(flags, CameraControl_Flags_Auto);
  EXPECT_EQ(cam->Set(CameraControl_Zoom, 200, CameraControl_Flags_Manual), S_OK);
  EXPECT_EQ(camera.Control(sim::CameraControl::Zoom).cur, 200);
  cam->Release();
}

TEST_F(CameraModel, ADescriptionBuildsCamerasAndUnpluggedOnesFail) {
  sim::Machine::LoadFile(testsupport::BinDir() / "camera.json");
  auto list = cameras().List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->devicePath(), sim::kVendorCameraPath);
  EXPECT_EQ(list[1]->Control(sim::CameraControl::Brightness).cur, 10);
  EXPECT_TRUE(list[1]->Control(sim::CameraControl::WhiteBalance).automatic);
  EXPECT_EQ(list[1]->config().nodes.size(), 9u);

  sim::Machine::LoadJson(nlohmann::json::parse(R"({"cameras": [{"devicePath": "x#vid_2f64&pid_7c9e#1",
      "nodes": [{"type": "cameraTerminal"}, {"unit": "xu6", "controls": {"2": {"max": 9, "default": 4, "current": 5}}},
                {"unit": "{01234567-89AB-CDEF-0123-456789ABCDEF}"}],
      "controls": {"gain": null, "pan": {"current": 33}}, "bindObjectResult": "0x80070005"}]})"));
  auto& camera = *cameras().List().at(0);
  EXPECT_EQ(camera.Xu(1, 2).max, 9);
  EXPECT_EQ(camera.Xu(1, 2).cur, 5);
  EXPECT_EQ(camera.config().nodes[2].unit.ToString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(camera.config().controls.count(sim::CameraControl::Gain), 0u);
  EXPECT_EQ(camera.Control(sim::CameraControl::Pan).cur, 33);
  EXPECT_EQ(camera.config().bindObjectResult, sim::camres::kAccessDenied);
  EXPECT_THROW(sim::Machine::LoadJson(nlohmann::json::parse(R"({"cameras": [{"nodes": [{"unit": "xu9"}]}]})")),
               std::runtime_error);

  cameras().Add(sim::VendorCamera("y#vid_2f64&pid_7c9e#2"));
  filter_ = nullptr;
  auto monikers = Monikers();
  ASSERT_EQ(monikers.size(), 2u);
  ASSERT_EQ(monikers[1]->BindToObject(nullptr, nullptr, IID_IBaseFilter, Out(&filter_)), S_OK);
  ReleaseAll(monikers);
  auto second = cameras().List()[1];
  cameras().Remove(*second);
  EXPECT_EQ(cameras().List().size(), 1u);
  auto* amp = Query<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
  LONG value, flags;
  EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), sim::camres::kDeviceRemoved);
  amp->Release();
}

// The camera's faults and its unplugging are set from the description too.
TEST_F(CameraModel, ADescriptionArmsFaultsAndUnplugsCameras) {
  sim::Machine::LoadJson(nlohmann::json::parse(R"({"cameras": [
      {"devicePath": "x#vid_2f64&pid_7c9e#1", "faults": [
          {"request": "stdGet", "selector": "brightness", "result": "0x80004005", "skip": 1, "times": 2},
          {"request": "stdSet", "result": 1}]},
      {"devicePath": "x#vid_2f64&pid_7c9e#2", "present": false}]})"));
  auto list = cameras().List();
  ASSERT_EQ(list.size(), 2u);
  sim::Camera& camera = *list[0];
  int32_t value = 0;
  uint32_t flags = 0;
  EXPECT_EQ(camera.GetControl(sim::CameraControl::Brightness, &value, &flags), sim::camres::kOk);
  EXPECT_EQ(camera.GetControl(sim::CameraControl::Contrast, &value, &flags), sim::camres::kOk);
  EXPECT_EQ(camera.GetControl(sim::CameraControl::Brightness, &value, &flags), sim::camres::kFail);
  EXPECT_EQ(camera.GetControl(sim::CameraControl::Brightness, &value, &flags), sim::camres::kFail);
  EXPECT_EQ(camera.GetControl(sim::CameraControl::Brightness, &value, &flags), sim::camres::kOk);
  EXPECT_EQ(camera.SetControl(sim::CameraControl::Brightness, 5, 2), 1);
  EXPECT_FALSE(list[1]->plugged());
  EXPECT_THROW(sim::Machine::LoadJson(nlohmann::json::parse(R"({"cameras": [{"faults": [{"request": "often"}]}]})")),
               std::runtime_error);
}

}  // namespace

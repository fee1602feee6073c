// COM apartments, reference counts and the automation strings of the stand-in.
#include <dshow.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <thread>

#include "sim/camera.h"

namespace {

HRESULT CreateEnumerator(ICreateDevEnum** result) {
  return CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                          reinterpret_cast<void**>(result));
}

class Com : public ::testing::Test {
 protected:
  void SetUp() override { sim::Machine::Reset(); }
};

TEST_F(Com, CreationNeedsTheCallingThreadToHaveEnteredAnApartment) {
  ICreateDevEnum* enumerator = reinterpret_cast<ICreateDevEnum*>(0x1);
  EXPECT_EQ(CreateEnumerator(&enumerator), CO_E_NOTINITIALIZED);
  EXPECT_EQ(enumerator, nullptr);

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  ASSERT_EQ(CreateEnumerator(&enumerator), S_OK);
  enumerator->Release();

  HRESULT other = S_OK;
  std::thread([&] { other = CreateEnumerator(&enumerator); }).join();
  EXPECT_EQ(other, CO_E_NOTINITIALIZED);

  // Entered twice, so it takes two to leave.
  CoUninitialize();
  EXPECT_EQ(CreateEnumerator(&enumerator), S_OK);
  enumerator->Release();
  CoUninitialize();
  EXPECT_EQ(CreateEnumerator(&enumerator), CO_E_NOTINITIALIZED);
  CoUninitialize();  // one too many does no harm
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST_F(Com, CreationRefusesUnknownClassesAggregationAndMissingInterfaces) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_VideoInputDeviceCategory, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(
      CoCreateInstance(CLSID_SystemDeviceEnum, reinterpret_cast<IUnknown*>(0x10), CLSCTX_ALL, IID_IUnknown, &object),
      CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_IBaseFilter, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(sim::ComStats::LiveObjects(), 0);
  CoUninitialize();
}

TEST_F(Com, ReferencesAreCountedPerObjectAcrossItsInterfaces) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  auto& camera = sim::Machine::Get().Part<sim::Cameras>().Add(sim::VendorCamera());
  ICreateDevEnum* devices = nullptr;
  ASSERT_EQ(CreateEnumerator(&devices), S_OK);
  IEnumMoniker* monikers = nullptr;
  ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_OK);
  IMoniker* moniker = nullptr;
  ASSERT_EQ(monikers->Next(1, &moniker, nullptr), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(camera.openFilters(), 1);

  IAMCameraControl* control = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(control->AddRef(), 3u);
  EXPECT_EQ(filter->Release(), 2u);
  // Every interface of one object answers with the same identity.
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  control->Release();
  EXPECT_EQ(camera.openFilters(), 1);
  EXPECT_EQ(control->Release(), 0u);
  EXPECT_EQ(camera.openFilters(), 0);

  moniker->Release();
  monikers->Release();
  devices->Release();
  EXPECT_EQ(sim::ComStats::LiveObjects(), 0);
  CoUninitialize();
}

TEST_F(Com, StringsCarryTheirLengthAndVariantsFreeThem) {
  const int64_t before = sim::ComStats::LiveStrings();
  BSTR text = SysAllocString(u"DevicePath");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 10u);
  EXPECT_EQ(SysStringByteLen(text), 20u);
  EXPECT_EQ(text[10], 0);
  uint32_t prefix;
  memcpy(&prefix, reinterpret_cast<uint8_t*>(text) - 4, 4);
  EXPECT_EQ(prefix, 20u);
  BSTR inner = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(inner), 3u);
  SysFreeString(inner);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);

  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);
  value.vt = VT_BSTR;
  value.bstrVal = text;
  EXPECT_EQ(sim::ComStats::LiveStrings(), before + 1);
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(sim::ComStats::LiveStrings(), before);
  value.vt = VT_I4;
  value.lVal = 5;
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace

// Device registry keys and device state changes over a small USB tree: a ZQ hub with both
// halves and a HID function on root port 1, a foreign hub behind its USB 2 half and a function
// behind that.
#include <gtest/gtest.h>
#include <setupapi_state.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/power.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

using namespace sim::usb;
using sim::power::Failure;
using sim::power::Power;

constexpr const char* kValue = "EnableSelectiveSuspend";

// Instance ids of the devices with a present interface of the class.
std::vector<std::string> PresentIds(const GUID& cls) {
  std::vector<std::string> ids;
  HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  char id[256];
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i)
    if (SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr)) ids.push_back(id);
  SetupDiDestroyDeviceInfoList(set);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine::Reset();
    tree = &Tree::Get();
    power = &Power::Get();
    HostController& hc = tree->AddHostController();
    ZqHubOptions o;
    o.name = "dock";
    o.hid = true;
    zq = &AddZqHub(*tree, Port{&hc.rootHub(), 1}, o);
    foreign = tree->AddHub(Port{&zq->usb2(), 2}, HubOptions{}).usb2;
    DeviceOptions f;
    f.descriptor.idVendor = 0x1A2B;
    f.descriptor.idProduct = 0x0042;
    f.driver = Driver::WinUsb;
    function = &tree->Attach(Port{foreign, 1}, f, nullptr);
    set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { SetupDiDestroyDeviceInfoList(set); }

  // The element of a hub in the hub class set, opened by instance id as the system does.
  SP_DEVINFO_DATA Element(const Node& node) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiOpenDeviceInfoA(set, node.instanceId().c_str(), nullptr, 0, &data)) << node.instanceId();
    return data;
  }
  static SP_PROPCHANGE_PARAMS Params(DWORD state, DWORD scope) {
    SP_PROPCHANGE_PARAMS p{};
    p.ClassInstallHeader.cbSize = sizeof p.ClassInstallHeader;
    p.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    p.StateChange = state;
    p.Scope = scope;
    return p;
  }
  BOOL Change(const Node& node, DWORD state, DWORD scope = DICS_FLAG_CONFIGSPECIFIC) {
    SP_DEVINFO_DATA data = Element(node);
    SP_PROPCHANGE_PARAMS p = Params(state, scope);
    return SetupDiSetClassInstallParamsW(set, &data, &p.ClassInstallHeader, sizeof p) && SetupDiChangeState(set, &data);
  }
  HKEY OpenKey(const Node& node, REGSAM access = KEY_ALL_ACCESS) {
    SP_DEVINFO_DATA data = Element(node);
    return SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, access);
  }

  Tree* tree = nullptr;
  Power* power = nullptr;
  ZqHubChip* zq = nullptr;
  UsbDevice* foreign = nullptr;
  UsbDevice* function = nullptr;
  HDEVINFO set = nullptr;
};

TEST_F(DeviceTest, DisabledHubLeavesWithItsSubtreeAndComesBackTheSame) {
  const auto hubsBefore = PresentIds(GUID_DEVINTERFACE_USB_HUB);
  const auto devicesBefore = PresentIds(GUID_DEVINTERFACE_USB_DEVICE);
  ASSERT_TRUE(std::count(devicesBefore.begin(), devicesBefore.end(), function->instanceId()));
  const uint64_t incarnation = function->incarnation();

  ASSERT_TRUE(Change(zq->usb2(), DICS_DISABLE));
  auto hubs = PresentIds(GUID_DEVINTERFACE_USB_HUB);
  auto devices = PresentIds(GUID_DEVINTERFACE_USB_DEVICE);
  for (const Node* gone : {static_cast<const Node*>(&zq->usb2()), static_cast<const Node*>(foreign)}) {
    EXPECT_FALSE(std::count(hubs.begin(), hubs.end(), gone->instanceId())) << gone->instanceId();
    EXPECT_FALSE(std::count(devices.begin(), devices.end(), gone->instanceId())) << gone->instanceId();
  }
  EXPECT_FALSE(std::count(devices.begin(), devices.end(), function->instanceId()));
  EXPECT_FALSE(zq->hid()->present());
  EXPECT_TRUE(std::count(hubs.begin(), hubs.end(), zq->usb3()->instanceId())) << "the other half stays";
  EXPECT_EQ(hubs.size(), hubsBefore.size() - 2);

  // The disabled hub is still known by its instance id, and enabling it brings all back.
  ASSERT_TRUE(Change(zq->usb2(), DICS_ENABLE));
  EXPECT_EQ(PresentIds(GUID_DEVINTERFACE_USB_HUB), hubsBefore);
  EXPECT_EQ(PresentIds(GUID_DEVINTERFACE_USB_DEVICE), devicesBefore);
  EXPECT_EQ(function->port(), 1);
  EXPECT_EQ(foreign->port(), 2);
  EXPECT_NE(function->incarnation(), incarnation) << "handles opened before the restart are dead";

  auto changes = power->With("SetupDiChangeState");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].target, zq->usb2().instanceId());
  EXPECT_EQ(changes[0].value, static_cast<uint32_t>(DICS_DISABLE));
  EXPECT_EQ(changes[0].item, "configSpecific");
  EXPECT_EQ(changes[1].value, static_cast<uint32_t>(DICS_ENABLE));
  EXPECT_TRUE(power->disabled.empty());
}

TEST_F(DeviceTest, EachScopeMustBeEnabledAgain) {
  ASSERT_TRUE(Change(*foreign, DICS_DISABLE, DICS_FLAG_CONFIGSPECIFIC));
  ASSERT_TRUE(Change(*foreign, DICS_DISABLE, DICS_FLAG_GLOBAL)) << "disabling a disabled device adds a scope";
  ASSERT_TRUE(Change(*foreign, DICS_ENABLE, DICS_FLAG_GLOBAL));
  EXPECT_FALSE(foreign->present());
  ASSERT_TRUE(Change(*foreign, DICS_ENABLE, DICS_FLAG_CONFIGSPECIFIC));
  EXPECT_TRUE(foreign->present());
  EXPECT_TRUE(function->present());
  // Enabling an enabled device changes nothing.
  const uint64_t incarnation = foreign->incarnation();
  ASSERT_TRUE(Change(*foreign, DICS_ENABLE));
  EXPECT_EQ(foreign->incarnation(), incarnation);
}

TEST_F(DeviceTest, StateChangeProtocolErrors) {
  SP_DEVINFO_DATA data = Element(*foreign);
  auto lastErrorOf = [](BOOL ok) { return ok ? 0u : GetLastError(); };
  EXPECT_EQ(lastErrorOf(SetupDiChangeState(set, &data)), ERROR_NO_CLASSINSTALL_PARAMS);

  struct Case {
    const char* what;
    SP_PROPCHANGE_PARAMS params;
    DWORD size;
    DWORD error;
  } cases[] = {
      {"header size", Params(DICS_DISABLE, DICS_FLAG_GLOBAL), sizeof(SP_PROPCHANGE_PARAMS), ERROR_INVALID_USER_BUFFER},
      {"params size", Params(DICS_DISABLE, DICS_FLAG_GLOBAL), sizeof(SP_CLASSINSTALL_HEADER), ERROR_INVALID_PARAMETER},
      {"install function", Params(DICS_DISABLE, DICS_FLAG_GLOBAL), sizeof(SP_PROPCHANGE_PARAMS),
       ERROR_INVALID_PARAMETER},
      {"state", Params(DICS_PROPCHANGE, DICS_FLAG_GLOBAL), sizeof(SP_PROPCHANGE_PARAMS), ERROR_INVALID_FLAGS},
      {"scope", Params(DICS_DISABLE, DICS_FLAG_CONFIGGENERAL), sizeof(SP_PROPCHANGE_PARAMS), ERROR_INVALID_FLAGS},
  };
  cases[0].params.ClassInstallHeader.cbSize = sizeof(SP_PROPCHANGE_PARAMS);
  cases[2].params.ClassInstallHeader.InstallFunction = 0x19;
  for (Case& c : cases) {
    EXPECT_EQ(lastErrorOf(SetupDiSetClassInstallParamsW(set, &data, &c.params.ClassInstallHeader, c.size)), c.error)
        << c.what;
    EXPECT_EQ(lastErrorOf(SetupDiChangeState(set, &data)), ERROR_NO_CLASSINSTALL_PARAMS) << c.what;
  }

  // Parameters of the whole set serve each element; clearing them ends that.
  SP_PROPCHANGE_PARAMS disable = Params(DICS_DISABLE, DICS_FLAG_GLOBAL);
  ASSERT_TRUE(SetupDiSetClassInstallParamsW(set, nullptr, &disable.ClassInstallHeader, sizeof disable));
  ASSERT_TRUE(SetupDiChangeState(set, &data));
  EXPECT_FALSE(foreign->present());
  ASSERT_TRUE(SetupDiSetClassInstallParamsW(set, nullptr, nullptr, 0));
  EXPECT_EQ(lastErrorOf(SetupDiChangeState(set, &data)), ERROR_NO_CLASSINSTALL_PARAMS);

  // A bad set or element; a device that is not there.
  EXPECT_EQ(lastErrorOf(SetupDiChangeState(reinterpret_cast<HDEVINFO>(0x1234), &data)),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SP_DEVINFO_DATA bad = data;
  bad.cbSize = 4;
  EXPECT_EQ(lastErrorOf(SetupDiChangeState(set, &bad)), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  EXPECT_EQ(lastErrorOf(SetupDiSetClassInstallParamsW(reinterpret_cast<HDEVINFO>(0x1234), nullptr, nullptr, 0)),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  tree->Unplug(*zq);
  EXPECT_EQ(lastErrorOf(Change(*zq->usb3(), DICS_DISABLE)), ERROR_NO_SUCH_DEVINST);
}

TEST_F(DeviceTest, RegistryValuesReadWriteAndMissing) {
  power->SetDeviceDword(foreign->instanceId(), kValue, 1);
  HKEY key = OpenKey(zq->usb2());
  ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(power->openKeys, 1);

  DWORD value = 0xAAAAAAAA, type = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, kValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_FILE_NOT_FOUND);
  DWORD zero = 0;
  ASSERT_EQ(RegSetValueExA(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero), 0);
  EXPECT_EQ(power->DeviceDword(zq->usb2().instanceId(), kValue), 0u);
  EXPECT_FALSE(power->DeviceDword(zq->usb3()->instanceId(), kValue)) << "each device has its own key";
  ASSERT_EQ(RegQueryValueExA(key, "enableselectivesuspend", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
            0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);

  // Size protocol.
  uint8_t small[2] = {0xEE, 0xEE};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, kValue, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(small[0], 0xEE);
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key, kValue, nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegQueryValueExA(key, kValue, nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);

  auto writes = power->With("RegSetValueExA");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].target, zq->usb2().instanceId());
  EXPECT_EQ(writes[0].item, kValue);
  EXPECT_EQ(writes[0].value, 0u);

  EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_EQ(power->openKeys, 0);
  EXPECT_EQ(RegQueryValueExA(key, kValue, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  // A value the machine was given, read through a key of a disabled device.
  ASSERT_TRUE(Change(*foreign, DICS_DISABLE));
  HKEY other = OpenKey(*foreign, KEY_READ);
  size = sizeof value;
  ASSERT_EQ(RegQueryValueExA(other, kValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(RegSetValueExA(other, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero),
            ERROR_ACCESS_DENIED)
      << "opened for reading";
  EXPECT_EQ(power->DeviceDword(foreign->instanceId(), kValue), 1u);
  EXPECT_EQ(power->With("RegSetValueExA").back().error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  RegCloseKey(other);
}

TEST_F(DeviceTest, OnlyGlobalDeviceKeysOpen) {
  SP_DEVINFO_DATA data = Element(*foreign);
  const HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ), invalid);
  EXPECT_EQ(GetLastError(), ERROR_KEY_DOES_NOT_EXIST);
  EXPECT_EQ(SetupDiOpenDevRegKey(set, &data, DICS_FLAG_CONFIGGENERAL, 0, DIREG_DEV, KEY_READ), invalid);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  SP_DEVINFO_DATA stranger = data;
  stranger.Reserved = 0;
  EXPECT_EQ(SetupDiOpenDevRegKey(set, &stranger, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ), invalid);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(power->openKeys, 0);
}

TEST_F(DeviceTest, NamedDeviceCallsFailForOneDevice) {
  DWORD one = 1;
  struct Case {
    const char* call;
    std::function<DWORD(const Node&)> invoke;  // 0, or the error
  };
  const Case cases[] = {
      {"SetupDiOpenDevRegKey",
       [&](const Node& n) -> DWORD {
         HKEY key = OpenKey(n);
         if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return GetLastError();
         RegCloseKey(key);
         return 0;
       }},
      {"RegQueryValueExA",
       [&](const Node& n) -> DWORD {
         HKEY key = OpenKey(n);
         DWORD value = 0, size = sizeof value;
         LSTATUS e = RegQueryValueExA(key, kValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
         RegCloseKey(key);
         return static_cast<DWORD>(e);
       }},
      {"RegSetValueExA",
       [&](const Node& n) -> DWORD {
         HKEY key = OpenKey(n);
         LSTATUS e = RegSetValueExA(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
         RegCloseKey(key);
         return static_cast<DWORD>(e);
       }},
      {"SetupDiSetClassInstallParamsW",
       [&](const Node& n) -> DWORD { return Change(n, DICS_DISABLE) ? 0 : GetLastError(); }},
      {"SetupDiChangeState", [&](const Node& n) -> DWORD { return Change(n, DICS_DISABLE) ? 0 : GetLastError(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    power->ClearFailures();
    for (const Node* n : {static_cast<const Node*>(zq->usb3()), static_cast<const Node*>(foreign)}) {
      power->SetDeviceDword(n->instanceId(), kValue, 0);
      if (power->disabled.count(n->instanceId())) Change(*n, DICS_ENABLE);
    }
    power->InjectFailure(Failure{c.call, ERROR_ACCESS_DENIED, 1, foreign->instanceId()});
    EXPECT_EQ(c.invoke(*zq->usb3()), 0u) << "another device";
    EXPECT_EQ(c.invoke(*foreign), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(foreign->present());
    EXPECT_EQ(power->DeviceDword(foreign->instanceId(), kValue), 0u);
    EXPECT_EQ(c.invoke(*foreign), 0u) << "once";
  }
  EXPECT_EQ(power->openKeys, 0);
}

}  // namespace

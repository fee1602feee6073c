// The set-up API over the simulated tree: listing, the two-call size protocols, error codes.
#include <cfgmgr32.h>
#include <hidsdi.h>

#include <cstring>

#include "usb_fixture.h"

namespace usbtest {
namespace {

using SetupApiTest = UsbTest;

// `pattern` with '*' standing for one hexadecimal digit.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

bool Matches(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (pattern[i] == '*' ? !isxdigit(static_cast<unsigned char>(text[i])) : pattern[i] != text[i]) return false;
  return true;
}

TEST_F(SetupApiTest, ListsHubInterfacesInTreeOrderAndEndsWithNoMoreItems) {
  std::vector<std::string> paths = Paths(GUID_DEVINTERFACE_USB_HUB);
  ASSERT_EQ(paths.size(), 4u);  // root hub, the two halves, the foreign hub
  EXPECT_EQ(paths[0], hc->rootHub().InterfacePath(guid::kUsbHubInterface));
  EXPECT_EQ(paths[1], zq->usb2().InterfacePath(guid::kUsbHubInterface));
  EXPECT_TRUE(Matches(paths[1], R"(\\?\usb#vid_2b1d&pid_0e47#5&********&0&2#{f18a0e88-c30c-11d0-8815-00a0c906bed8})"))
      << paths[1];

  HDEVINFO set =
      SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
  SetLastError(0);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HUB, 4, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  data.cbSize = 28;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HUB, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SetupApiTest, DetailAndInstanceIdFollowTheSizeProtocol) {
  HDEVINFO set =
      SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HUB, 1, &data));
  std::string path = zq->usb2().InterfacePath(guid::kUsbHubInterface);

  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(required, 4 + path.size() + 1);

  std::vector<char> buffer(required);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
  detail->cbSize = static_cast<DWORD>(required);  // the classic mistake: cbSize is the fixed part
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  detail->cbSize = sizeof *detail;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required - 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  auto info = Sized<SP_DEVINFO_DATA>();
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &info));
  EXPECT_EQ(path, detail->DevicePath);
  EXPECT_EQ(info.DevInst, tree->DevInst(&zq->usb2()));

  char id[200];
  DWORD idSize = 0;
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &info, id, 5, &idSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(idSize, zq->usb2().instanceId().size() + 1);
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr));
  EXPECT_TRUE(Matches(id, R"(USB\VID_2B1D&PID_0E47\5&********&0&2)")) << id;
  EXPECT_EQ(std::string(id), Upper(id));
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, OpensADeviceByInstanceIdAndListsOnlyItsInterfaces) {
  HDEVINFO set =
      SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  auto info = Sized<SP_DEVINFO_DATA>();
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, zq->usb2().instanceId().c_str(), nullptr, 0, &info));
  auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &info, &GUID_DEVINTERFACE_USB_HUB, 0, &data));
  char buffer[1024];
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
  detail->cbSize = sizeof *detail;
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr));
  EXPECT_EQ(zq->usb2().InterfacePath(guid::kUsbHubInterface), detail->DevicePath);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &info, &GUID_DEVINTERFACE_USB_HUB, 1, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  EXPECT_FALSE(SetupDiOpenDeviceInfoA(set, "USB\\VID_0000&PID_0000\\1", nullptr, 0, &info));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  SetupDiDestroyDeviceInfoList(set);
}

// Sets are reused once dropped: a set made after a large one holds only its own devices,
// each once, however many are added to it after.
TEST_F(SetupApiTest, ASetMadeAfterALargeOneHoldsOnlyItsOwnDevices) {
  auto count = [](HDEVINFO set) {
    auto info = Sized<SP_DEVINFO_DATA>();
    DWORD n = 0;
    while (SetupDiEnumDeviceInfo(set, n, &info)) ++n;
    return n;
  };
  for (uint8_t port : {1, 3, 4}) tree->AddHub(Port{&hc->rootHub(), port}, sim::usb::HubOptions{});
  const std::vector<sim::usb::Node*> nodes = tree->Nodes();
  ASSERT_GT(nodes.size(), 9u);  // more than a set searches without its index
  for (int round = 0; round < 3; ++round) {
    HDEVINFO all = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    EXPECT_EQ(count(all), nodes.size());
    ASSERT_TRUE(SetupDiDestroyDeviceInfoList(all));

    HDEVINFO one = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, zq->usb2().instanceId().c_str(), nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_EQ(count(one), 1u);
    for (size_t i = 0; i < nodes.size(); ++i) {
      auto info = Sized<SP_DEVINFO_DATA>();
      ASSERT_TRUE(SetupDiOpenDeviceInfoA(one, nodes[i]->instanceId().c_str(), nullptr, 0, &info));
      EXPECT_EQ(info.DevInst, tree->DevInst(nodes[i])) << round << " " << nodes[i]->instanceId();
    }
    // The hub's upper half was there first; every other node came once.
    EXPECT_EQ(count(one), nodes.size()) << round;
    ASSERT_TRUE(SetupDiDestroyDeviceInfoList(one));
  }
}

// A device's own set: the enumerator is its instance id, in any case.
TEST_F(SetupApiTest, AnInstanceIdAsEnumeratorListsThatDeviceAlone) {
  struct Case {
    std::string enumerator;
    std::vector<std::string> paths;
  } cases[] = {
      {zq->usb2().instanceId(), {zq->usb2().InterfacePath(guid::kUsbHubInterface)}},
      {Upper(foreignHub->instanceId()), {foreignHub->InterfacePath(guid::kUsbHubInterface)}},
      {"USB\\VID_0000&PID_0000\\1", {}},
      {pd->device().instanceId(), {}},  // no hub interface
  };
  for (const Case& c : cases) {
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HUB, c.enumerator.c_str(), nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::string> paths;
    auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
    char buffer[1024];
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
    detail->cbSize = sizeof *detail;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HUB, i, &data); ++i) {
      ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr));
      paths.push_back(detail->DevicePath);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(paths, c.paths) << c.enumerator;
    SetupDiDestroyDeviceInfoList(set);
  }
}

// Paths are found by the instance id they carry, also when the id holds a '#' of its own.
TEST_F(SetupApiTest, InterfacePathsOpenTheirDevice) {
  DeviceOptions odd;
  odd.driver = Driver::WinUsb;
  odd.instanceId = "USB\\VID_1A2B&PID_0007\\A#B";
  UsbDevice& device = tree->Attach(Port{&hc->rootHub(), 3}, odd, nullptr);
  for (UsbDevice* d : {&device, &pd->device(), &zq->usb2()}) {
    std::string path = Upper(d->InterfacePath(guid::kUsbDeviceInterface));
    std::string found;
    EXPECT_EQ(tree->FindByInterfacePath(path, &found), d) << path;
    EXPECT_EQ(found, guid::kUsbDeviceInterface);
    HANDLE file = Open(path);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    CloseHandle(file);
  }
  EXPECT_EQ(tree->FindByInterfacePath(zq->usb2().InterfacePath(guid::kUsbDeviceInterface) + "x"), nullptr);
  EXPECT_EQ(tree->FindByInterfacePath(pd->device().InterfacePath(guid::kUsbHubInterface)), nullptr);
}

TEST_F(SetupApiTest, PresentListsLeaveOutUnpluggedDevicesAndHidCollectionsHaveTheirClass) {
  GUID hid;
  HidD_GetHidGuid(&hid);
  std::vector<std::string> hidPaths = Paths(hid);
  ASSERT_EQ(hidPaths.size(), 1u);
  EXPECT_EQ(hidPaths[0].rfind("\\\\?\\hid#vid_2b1d&pid_0e50#", 0), 0u) << hidPaths[0];
  EXPECT_EQ(Paths(GUID_DEVINTERFACE_USB_DEVICE).size(), 5u);  // halves, HID function, foreign hub, PD

  tree->Unplug(*zq);
  EXPECT_EQ(Paths(GUID_DEVINTERFACE_USB_HUB).size(), 1u);  // the root hub alone
  EXPECT_TRUE(Paths(hid).empty());
  tree->Plug(*zq);
  EXPECT_EQ(Paths(GUID_DEVINTERFACE_USB_HUB).size(), 4u);
}

}  // namespace
}  // namespace usbtest

// A small machine for the stand-in's device calls: one host controller, a ZQ hub with both
// halves and a HID function on root port 2, a foreign hub behind it, a PD billboard.
#pragma once

#include <gtest/gtest.h>
#include <setupapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace usbtest {

using namespace sim::usb;

// A set-up API record with its cbSize filled in.
template <class T>
T Sized() {
  T record{};
  record.cbSize = sizeof record;
  return record;
}

// Interface paths of a class, in enumeration order, through the set-up API.
inline std::vector<std::string> Paths(const GUID& cls) {
  std::vector<std::string> out;
  HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data); ++i) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<char> buffer(size);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = sizeof *detail;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    out.push_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

inline HANDLE Open(const std::string& path, DWORD flags = 0) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine::Reset();
    tree = &Tree::Get();
    hc = &tree->AddHostController();
    ZqHubOptions o;
    o.name = "dock";
    o.hid = true;
    o.strings = HubStringsBuilder("4796", 50).Bonding(36).Build();
    zq = &AddZqHub(*tree, Port{&hc->rootHub(), 2}, o);
    HubOptions foreign;
    foreign.vid = 0x1A2B;
    foreign.pid = 0x0101;
    foreignHub = tree->AddHub(Port{&zq->usb2(), 3}, foreign).usb2;
    PdOptions pd;
    pd.name = "pd";
    this->pd = &AddZqPd(*tree, Port{&zq->usb2(), 1}, pd);
  }

  Tree* tree = nullptr;
  HostController* hc = nullptr;
  ZqHubChip* zq = nullptr;
  UsbDevice* foreignHub = nullptr;
  ZqPdChip* pd = nullptr;
};

}  // namespace usbtest

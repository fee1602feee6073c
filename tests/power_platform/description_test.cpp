// The "power" section of a machine description, read back through the Windows calls.
#include <gtest/gtest.h>
#include <powrprof.h>
#include <setupapi_state.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/power.h"

namespace {

using nlohmann::json;

constexpr GUID kScheme = {0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};
constexpr GUID kUsbSubgroup = {0x2A737441, 0x1930, 0x4402, {0x8D, 0x77, 0xB2, 0xBE, 0xBB, 0xA3, 0x08, 0xA3}};
constexpr GUID kSelectiveSuspend = {0x48E6B7A6, 0x50F5, 0x4782, {0xA5, 0xD4, 0x53, 0xBB, 0x8F, 0x07, 0xE2, 0x26}};
constexpr const char* kDevice = "USB\\VID_1A2B&PID_0042\\SN0001";

TEST(PowerDescriptionTest, SchemeValuesDeviceKeysAndFailuresLoad) {
  sim::Machine::LoadJson(json::parse(R"({
    "usb": {"hostControllers": [{"devices": [
      {"kind": "function", "port": 1, "vid": "0x1A2B", "pid": "0x0042", "instanceId": "USB\\VID_1A2B&PID_0042\\SN0001"}
    ]}]},
    "power": {
      "activeScheme": "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}",
      "selectiveSuspend": {"ac": 0, "dc": "1"},
      "deviceKeys": {"usb\\vid_1a2b&pid_0042\\sn0001": {"EnableSelectiveSuspend": 0}},
      "failures": [{"call": "PowerSetActiveScheme", "error": "0x5", "times": 0}]
    }
  })"));

  GUID* active = nullptr;
  ASSERT_EQ(PowerGetActiveScheme(nullptr, &active), 0u);
  EXPECT_TRUE(*active == kScheme);
  for (auto read : {PowerReadACValue, PowerReadDCValue}) {
    DWORD value = 7, size = sizeof value;
    ASSERT_EQ(
        read(nullptr, active, &kUsbSubgroup, &kSelectiveSuspend, nullptr, reinterpret_cast<LPBYTE>(&value), &size), 0u);
    EXPECT_EQ(value, read == PowerReadACValue ? 0u : 1u);
  }
  EXPECT_EQ(sim::power::Power::Get().AppliedSelectiveSuspend()->ac, 0u) << "in force from the start";
  EXPECT_EQ(PowerSetActiveScheme(nullptr, active), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(PowerSetActiveScheme(nullptr, active), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  LocalFree(active);

  // The registry value meets the device by its instance id, whatever the case.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, kDevice, nullptr, 0, &data));
  HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  DWORD value = 7, size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "EnableSelectiveSuspend", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
            0);
  EXPECT_EQ(value, 0u);
  RegCloseKey(key);
  SetupDiDestroyDeviceInfoList(set);
}

TEST(PowerDescriptionTest, BadSectionsAreRefused) {
  const char* bad[] = {
      R"({"power": {"activeScheme": "{8c5e7fda-e8bf-4a96-9a85}"}})",
      R"({"power": {"schemes": {}}})",
      R"({"power": {"selectiveSuspend": {"ac": -1}}})",
      R"({"power": {"selectiveSuspend": {"ac": 0, "max": 1}}})",
      R"({"power": {"settings": [{"subgroup": "{2A737441-1930-4402-8D77-B2BEBBA308A3}", "ac": 0}]}})",
      R"({"power": {"deviceKeys": {"USB\\X": {"EnableSelectiveSuspend": 4294967296}}}})",
      R"({"power": {"failures": [{"error": 5}]}})",
      R"({"power": {"failures": [{"call": "RegSetValueExA", "times": 4294967295}]}})",
  };
  for (const char* text : bad) EXPECT_THROW(sim::Machine::LoadJson(json::parse(text)), std::runtime_error) << text;
}

TEST(PowerDescriptionTest, SettingsOfOtherSchemes) {
  sim::Machine::LoadJson(json::parse(R"({"power": {"settings": [
    {"scheme": "{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}", "subgroup": "{2A737441-1930-4402-8D77-B2BEBBA308A3}",
     "setting": "{48E6B7A6-50F5-4782-A5D4-53BB8F07E226}", "ac": 1, "dc": 0, "maxIndex": 3}]}})"));
  EXPECT_EQ(PowerWriteDCValueIndex(nullptr, &kScheme, &kUsbSubgroup, &kSelectiveSuspend, 3), 0u);
  EXPECT_EQ(PowerWriteDCValueIndex(nullptr, &kScheme, &kUsbSubgroup, &kSelectiveSuspend, 4),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(PowerSetActiveScheme(nullptr, &kScheme), 0u);
  EXPECT_EQ(sim::power::Power::Get().AppliedSelectiveSuspend()->dc, 3u);
}

}  // namespace

// A simulated machine for the device manager, built per test, and the filters discovery gets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "device/isp_device_info.h"
#include "device/zq_device_manager.h"
#include "device_fixtures.h"
#include "sim/hub_vendor.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace managertest {

using namespace sim::usb;
using zqi::DeviceFilter;
using zqi::DeviceList;
using zqi::ResultCode;

inline constexpr uint32_t kRulesSkipped = 1;

// Hubs of any speed, or of one speed selector, without the rule file unless asked.
inline DeviceFilter HubFilter(uint32_t speed = 0, uint32_t ruleMode = kRulesSkipped) {
  return DeviceFilter{zqi::INST_TARGET_HUB, zqi::FW_KIND_ANY, speed, 0, ruleMode, 0};
}

inline DeviceFilter BillboardFilter(uint32_t fwKind = zqi::FW_KIND_PD, uint32_t ruleMode = kRulesSkipped,
                                    uint32_t port = 0) {
  return DeviceFilter{zqi::INST_TARGET_BILLBOARD, fwKind, 0, 0, ruleMode, port};
}

// Identity strings of a hub chip that serves its vendor string.
inline HubStringsBuilder Chip(const std::string& number, int version = 60) {
  HubStringsBuilder b(number, version);
  b.FormatLevel('4').VendorFormat("10").Firmware("1.02.03", "FW-BUILD-0042", "ZQ-RELEASE-A");
  return b;
}

class ManagerTest : public ::testing::Test {
 protected:
  // Failed requests are not retried, so that every read is one transfer on the bus.
  void SetUp() override {
    dir_.Write("ZQHub.ini", "[MpOption]\nMaxRetryTimes=0\n[ZQHub]\nRetryVendorCommandTimes=0\n");
    devicetest::PlaceModulesIn(dir_.path());
    hc_ = &devicetest::FreshMachine();
  }

  UsbDevice& Root() const { return hc_->rootHub(); }

  ZqHubChip& AddHub(const std::string& name, Port at, const HubStrings& strings, bool dual = true, bool hid = false) {
    ZqHubOptions options;
    options.name = name;
    options.strings = strings;
    options.pid3 = dual ? 0x0E48 : 0;
    options.hid = hid;
    options.serial = "SN-" + name;
    return AddZqHub(Tree::Get(), at, options);
  }

  static zqi::ZqDeviceManager& Manager() { return zqi::ZqDeviceManager::GetInstance(); }

  static DeviceList Acquire(const DeviceFilter& filter, ResultCode expected = zqi::ZQ_NO_ERR) {
    DeviceList devices;
    EXPECT_EQ(Manager().AcquireDevice(filter, devices), expected);
    return devices;
  }

  // The instance ids of the devices, in list order.
  static std::vector<std::string> Ids(const DeviceList& devices) {
    std::vector<std::string> ids;
    for (const auto& d : devices) ids.push_back(d->usb->instanceId);
    return ids;
  }

  static bool Ascending(const DeviceList& devices) {
    return std::is_sorted(devices.begin(), devices.end(),
                          [](const auto& a, const auto& b) { return a->usb->portLocation < b->usb->portLocation; });
  }

  static RequestLog& Log() { return Tree::Get().log(); }

  // Transfers that reached one face.
  static std::vector<TransferRecord> TransfersTo(const UsbDevice& face) {
    std::vector<TransferRecord> mine;
    for (const auto& t : Log().transfers)
      if (t.device == face.instanceId()) mine.push_back(t);
    return mine;
  }

  testsupport::TempDir dir_;
  HostController* hc_ = nullptr;
};

}  // namespace managertest

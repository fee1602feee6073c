// A machine with one ZQ hub (HID function, filter driver) and a billboard PD, and the records
// the transports are opened with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "device/usb_dev_info.h"
#include "device/zq_hub_driver.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace transporttest {

using sim::usb::Bytes;
using sim::usb::Reply;
using sim::usb::Request;
using sim::usb::Transport;

inline constexpr uint8_t kEcho = 0x3C;  // a vendor request the test chips answer

inline Bytes Pattern(size_t n, uint8_t start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

class TransportTest : public ::testing::Test {
 protected:
  // The settings file is written before anything reads it.
  void Build(const std::string& ini = "", const sim::usb::ZqHubOptions& hubOptions = HidHub()) {
    testsupport::PlaceModulesIn(dir_.path());
    dir_.Write("ZQHub.ini", ini);
    auto& tree = sim::usb::Tree::Get();
    hc_ = &tree.AddHostController();
    hub_ = &sim::usb::AddZqHub(tree, {&hc_->rootHub(), 2}, hubOptions);
    // The chip answers kEcho IN with the bytes of the last OUT (or a pattern) and records OUT.
    hub_->requests().OnVendor(kEcho, [this](const Request& r) {
      if (!r.setup.In()) {
        received_.push_back(r.data);
        return Reply::Ack();
      }
      return Reply::Ack(Pattern(r.setup.wLength, 0x40));
    });
  }

  static sim::usb::ZqHubOptions HidHub() {
    sim::usb::ZqHubOptions options;
    options.hid = true;
    return options;
  }

  std::shared_ptr<zqi::ZqHubInfo> HubRecord() const {
    std::vector<std::shared_ptr<zqi::ZqHubInfo>> hubs;
    EXPECT_EQ(zqi::ZqHubDriver::GetInstance().QueryDevice(hubs), zqi::ZQ_NO_ERR);
    for (auto& h : hubs)
      if (h->instanceId == hub_->usb2().instanceId()) return h;
    ADD_FAILURE() << "hub not listed";
    return nullptr;
  }

  // A device record of the USB 2 half, over HID or the filter driver.
  std::shared_ptr<zqi::IspDeviceInfo> Device(bool hid) const {
    auto record = HubRecord();
    if (!record) return nullptr;
    if (hid) {
      record->hidInfo = std::make_shared<zqi::HidInfo>();
      record->hidInfo->path = hub_->hid()->InterfacePath(sim::usb::guid::kHidInterface);
      record->hidInfo->featureReportLength = hub_->hid()->caps().featureLength;
    }
    auto device = std::make_shared<zqi::IspDeviceInfo>(record);
    device->chip->hidIsp = hid;
    device->chip->hidIspEnabled = hid;
    return device;
  }

  // The next transfer over `transport` brings back at most `length` bytes.
  static void ShortReply(Transport transport, size_t length) {
    sim::usb::Fault fault;
    fault.action = sim::usb::Fault::Action::ShortReply;
    fault.transport = transport;
    fault.length = length;
    sim::usb::Tree::Get().InjectFault(fault);
  }

  // What the test chips answer to kEcho when only `got` of `total` bytes come back.
  static Bytes EchoCut(size_t got, size_t total) {
    Bytes b = Pattern(got, 0x40);
    b.resize(total, 0);
    return b;
  }

  static sim::usb::RequestLog& Log() { return sim::usb::Tree::Get().log(); }

  static std::vector<sim::usb::HidReportRecord> Reports() { return Log().hidReports; }

  static size_t FilterRequests() {
    const auto& io = Log().ioctls;
    return std::count_if(io.begin(), io.end(), [](const auto& r) { return r.code == 0x222008; });
  }

  testsupport::TempDir dir_;
  sim::usb::HostController* hc_ = nullptr;
  sim::usb::ZqHubChip* hub_ = nullptr;
  std::vector<Bytes> received_;
};

}  // namespace transporttest

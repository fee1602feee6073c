// A simulated machine with ZQ hubs, the update agent over it, and fake controllers placed in
// the factory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "engine/device_agent.h"
#include "engine/update_package.h"
#include "fake_ctrl.h"
#include "foundation/callback.h"
#include "sim/hub_vendor.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace enginetest {

// The MStar scaler behind a hub (kind 6, vendor 1), as hub strings announce it.
inline constexpr zqi::FwItem kScaler{zqi::FW_KIND_SCALER, zqi::FW_VENDOR_MSTAR, 0, zqi::kFwVersionUnknown};
inline constexpr zqi::FwItem kHub{zqi::FW_KIND_HUB, zqi::FW_VENDOR_ZQ, 0, zqi::kFwVersionUnknown};

inline zqi::FwItem WithVersion(zqi::FwItem item, uint32_t version) {
  item.version = version;
  return item;
}

struct Message {
  int32_t type;
  std::string text;
};

class AgentTest : public ::testing::Test {
 protected:
  ~AgentTest() override;

  // Writes the settings file ([ZQHub] keys, then further sections), builds an empty machine
  // and the agent. Settings are read once per process, so every test starts here.
  void Start(const std::string& zqhub = {}, const std::string& sections = {});

  // A hub chip with a scaler behind it, its vendor-request model on root port `port`; its
  // scaler runs `scalerVersion` (VersionRegister(6)); `hid` gives it its HID function.
  sim::HubVendor& AddHub(const std::string& name, uint8_t port, uint8_t scalerVersion = 0x12,
                         sim::HubVendorConfig config = {}, sim::usb::HubStringsBuilder strings = Strings(),
                         bool hid = false);
  static sim::usb::HubStringsBuilder Strings();

  std::shared_ptr<FakeCtrl> Place(uint32_t kind);
  std::vector<std::shared_ptr<zqi::IspDeviceInfo>> Acquire(uint32_t flags = 0,
                                                           zqi::ResultCode expected = zqi::ZQ_NO_ERR);
  // The one device discovery finds.
  std::shared_ptr<zqi::IspDeviceInfo> Only();
  std::shared_ptr<zqi::UpdatePackage> Package(std::vector<std::shared_ptr<zqi::FwImage>> images, uint32_t resetMode = 1,
                                              uint32_t updateType = 0) const;

  // Hands the agent a callback that keeps every message.
  void CaptureMessages();
  bool HasMessage(int32_t type, const std::string& text) const;

  static uint64_t Now();

  testsupport::TempDir dir_;
  std::unique_ptr<zqi::DeviceAgent> agent_;
  std::vector<Message> messages_;
  zqi::CallbackInfo callback_{};
};

}  // namespace enginetest

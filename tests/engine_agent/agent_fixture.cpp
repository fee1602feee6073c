#include "agent_fixture.h"

#include "device_fixtures.h"
#include "engine/isp_ctrl_manager.h"
#include "sim/machine.h"

namespace enginetest {

using namespace sim::usb;

AgentTest::~AgentTest() {
  if (agent_) agent_->SetCallback(nullptr);
  zqi::IspCtrlManager::GetInstance().ClearPlacedForTest();
}

void AgentTest::Start(const std::string& zqhub, const std::string& sections) {
  dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n" + zqhub + sections);
  devicetest::PlaceModulesIn(dir_.path());
  devicetest::FreshMachine();
  agent_ = std::make_unique<zqi::DeviceAgent>();
}

HubStringsBuilder AgentTest::Strings() {
  HubStringsBuilder b("4796", 50);
  b.Bonding(105).FormatLevel('4').VendorFormat("10").Vendor(3, '1').Firmware("1.02.03", "FW-BUILD-0042",
                                                                             "ZQ-RELEASE-A");
  return b;
}

sim::HubVendor& AgentTest::AddHub(const std::string& name, uint8_t port, uint8_t scalerVersion,
                                  sim::HubVendorConfig config, HubStringsBuilder strings, bool hid) {
  Tree& tree = Tree::Get();
  ZqHubOptions options;
  options.name = name;
  options.pid3 = 0;
  options.serial = "SN-" + name;
  options.hid = hid;
  options.strings = strings.Build();
  ZqHubChip& chip = AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), port}, options);
  config.registers[VersionRegister(zqi::FW_KIND_SCALER)] = scalerVersion;
  return sim::AttachHubVendor(chip, std::move(config));
}

std::shared_ptr<FakeCtrl> AgentTest::Place(uint32_t kind) {
  auto fake = std::make_shared<FakeCtrl>();
  zqi::IspCtrlManager::GetInstance().PlaceForTest(kind, fake);
  return fake;
}

std::vector<std::shared_ptr<zqi::IspDeviceInfo>> AgentTest::Acquire(uint32_t flags, zqi::ResultCode expected) {
  zqi::DeviceFilter filter{zqi::INST_TARGET_HUB, zqi::FW_KIND_ANY, 5, flags, 0, 0};
  std::vector<std::shared_ptr<zqi::IspDeviceInfo>> devices;
  EXPECT_EQ(agent_->AcquireDevice(filter, devices), expected);
  return devices;
}

std::shared_ptr<zqi::IspDeviceInfo> AgentTest::Only() {
  auto devices = Acquire();
  EXPECT_EQ(devices.size(), 1u);
  return devices.empty() ? nullptr : devices.front();
}

std::shared_ptr<zqi::UpdatePackage> AgentTest::Package(std::vector<std::shared_ptr<zqi::FwImage>> images,
                                                       uint32_t resetMode, uint32_t updateType) const {
  auto package = std::make_shared<zqi::UpdatePackage>();
  package->images = std::move(images);
  package->resetMode = resetMode;
  package->updateType = updateType;
  return package;
}

void AgentTest::CaptureMessages() {
  callback_.context = this;
  callback_.function = [](void* context, int32_t type, void* data) {
    if (type <= 3) static_cast<AgentTest*>(context)->messages_.push_back({type, static_cast<const char*>(data)});
  };
  agent_->SetCallback(&callback_);
}

bool AgentTest::HasMessage(int32_t type, const std::string& text) const {
  for (const Message& m : messages_) {
    if (m.type == type && m.text == text) return true;
  }
  return false;
}

uint64_t AgentTest::Now() { return sim::Machine::Get().clock().NowMs(); }

}  // namespace enginetest

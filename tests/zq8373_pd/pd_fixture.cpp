#include "pd_fixture.h"

#include "device_fixtures.h"
#include "sim/machine.h"

namespace pdtest {

const char* FrontName(Front front) { return front == Front::kBillboard ? "billboard" : "hub"; }

void PdFixture::Start(const std::string& ini, const std::string& table) {
  dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n" + ini);
  dir_.Write("ZqFlash_v1.fl", table.empty() ? sim::pd::FlashTableText(sim::pd::FlashParts()) : table);
  devicetest::FreshMachine();
  testsupport::PlaceModulesIn(dir_.path());
}

void PdFixture::AddBillboard(const std::string& flash, sim::Zq8373BillboardConfig config) {
  auto& tree = sim::usb::Tree::Get();
  sim::usb::PdOptions options;
  options.name = "zqpd";
  pdChip_ = &sim::usb::AddZqPd(tree, {&tree.HostControllers().front()->rootHub(), 2}, options);
  config.core.flashPart = sim::pd::FindFlashPart(flash);
  ASSERT_TRUE(config.core.flashPart.has_value()) << flash;
  board_ = &sim::AttachZq8373Billboard(*pdChip_, config);
  core_ = board_->sharedCore();
  auto record = devicetest::ReadPdRecord(pdChip_->device());
  // The interface path as discovery finds it.
  std::vector<std::shared_ptr<zqi::UsbDevInfo>> found;
  ASSERT_EQ(zqi::ZqUsbDriver::GetInstance().QueryDevice(found), 0u);
  for (const auto& r : found)
    if (r->instanceId == record->instanceId) record->path = r->path;
  ASSERT_FALSE(record->path.empty());
  device_ = std::make_shared<zqi::IspDeviceInfo>(record);
  target_ = {zqi::CHIP_ZQ8373, 0, 0, 1, 2, 0};
}

void PdFixture::AddHubPd(const std::string& flash, sim::Zq8373PdConfig config) {
  auto& tree = sim::usb::Tree::Get();
  sim::usb::ZqHubOptions options;
  options.name = "hub1";
  options.strings = sim::usb::HubStringsBuilder("4723", 60).FormatLevel('4').VendorFormat("10").Build();
  options.pid3 = 0;
  hubChip_ = &sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options);
  hub_ = &sim::AttachHubVendor(*hubChip_);
  config.flashPart = sim::pd::FindFlashPart(flash);
  ASSERT_TRUE(config.flashPart.has_value()) << flash;
  core_ = sim::AttachZq8373Pd(*hub_, 0x60, config);
  device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(hubChip_->usb2()));
  device_->chip->hidIsp = false;
  target_ = {zqi::CHIP_ZQ8373, 0, 0x60, 1, config.status1, 0};
  device_->pdList.push_back(target_);
}

void PdFixture::Add(Front front, const std::string& flash) {
  if (front == Front::kBillboard) {
    AddBillboard(flash);
  } else {
    AddHubPd(flash);
  }
}

void PdFixture::Open() {
  command_ = std::make_unique<zqi::zq8373::PdVendorCommand>();
  ASSERT_EQ(command_->SetDevice(device_, target_.slaveAddress), 0u);
  command_->alertRegister = 0x077A;
  command_->alertMask = 0x08;
  ASSERT_EQ(command_->OpenDevice(), 0u);
  if (target_.slaveAddress != 0) {
    ASSERT_EQ(command_->EnableAlert(true), 0u);
    ASSERT_EQ(command_->EnterIspMode(), 0u);
  }
}

void PdFixture::MakeProgramer() {
  Open();
  ASSERT_EQ(command_->GetFlashTableItem(part_), 0u);
  programer_ = std::make_unique<zqi::zq8373::PdFlashProgramer>();
  ASSERT_EQ(programer_->Initialize(device_, target_, part_), 0u);
  ASSERT_EQ(programer_->TurnOn(), 0u);
  Log().Clear();
  core_->ClearLogs();
}

std::vector<sim::usb::TransferRecord> PdFixture::Transfers(int bRequest) const {
  std::vector<sim::usb::TransferRecord> mine;
  for (const auto& t : Log().transfers)
    if (bRequest < 0 || t.setup.bRequest == bRequest) mine.push_back(t);
  return mine;
}

uint64_t PdFixture::Now() { return sim::Machine::Get().clock().NowMs(); }

std::vector<std::vector<uint8_t>> PdFixture::CoreFrames() const {
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& f : core_->Frames())
    if (f.reg == sim::Zq8373Pd::kFrameRegister) frames.push_back(f.bytes);
  return frames;
}

}  // namespace pdtest

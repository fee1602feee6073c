// The controller's other operations on a simulated hub: the reset, versions read from the flash,
// dumps and erases by mode, the ZQ4710's refusals outside mask ROM, and the slave hub's image
// kept away from the master's flash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/chip_info.h"
#include "hub_banks_fixture.h"
#include "sim/hub_image.h"

namespace hubbanktest {
namespace {

TEST_F(HubBankFixture, ResetSendsTheHotPlugAndSucceedsEvenWithoutAnAnswer) {
  Start({"4797", 10});
  zqi::FwItem key;
  key.kind = zqi::FW_KIND_HUB;
  sim::usb::Fault fault;
  fault.bRequest = 0x81;
  fault.device = chip_->name();
  const int id = sim::usb::Tree::Get().InjectFault(fault);
  EXPECT_EQ(ctrl_->Reset(device_, key), zqi::ZQ_NO_ERR);
  EXPECT_EQ(sim::usb::Tree::Get().FaultHits(id), 1);
  Log().Clear();
  EXPECT_EQ(ctrl_->Reset(device_, key), zqi::ZQ_NO_ERR);
  const auto modes = Transfers(0x81);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].setup.wValue, 3);
}

TEST_F(HubBankFixture, AZq4710OutsideMaskRomRefusesFlashOperations) {
  Start({"4797", 10}, "", [](zqi::IspDeviceInfo& d) {
    d.chip->chipId = zqi::CHIP_ZQ4710;
    d.chip->maskRomMode = false;
  });
  Log().Clear();
  std::shared_ptr<zqi::IspDeviceInfo> device = device_;
  EXPECT_EQ(ctrl_->Isp(device, std::make_shared<zqi::FwImage>(MakeImage({{0, 0x1000}})), 0), zqi::ZQ_ERR_NOT_SUPPORT);
  std::shared_ptr<zqi::FwImage> record = std::make_shared<zqi::FwBankInfo>();
  EXPECT_EQ(ctrl_->DumpFlash(device_, record, 1), zqi::ZQ_ERR_NOT_SUPPORT);
  zqi::FwItem key;
  key.kind = zqi::FW_KIND_HUB;
  EXPECT_EQ(ctrl_->EraseFlash(device_, key, 1), zqi::ZQ_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(HubBankFixture, DumpAndEraseByMode) {
  Start({"4797", 10});
  Bank bank;
  bank.size = 0xC000;
  bank.version = 0x0123;
  const Bytes first = MakeBank(bank);
  Load(0, first);
  auto record = std::make_shared<zqi::FwBankInfo>();
  record->item.kind = zqi::FW_KIND_HUB;
  std::shared_ptr<zqi::FwImage> image = record;
  ASSERT_EQ(ctrl_->DumpFlash(device_, image, 1), zqi::ZQ_NO_ERR);
  EXPECT_EQ(record->data, first);
  EXPECT_EQ(record->item.version, 0x0123u);
  EXPECT_EQ(ctrl_->DumpFlash(device_, image, 4), zqi::ISP_ERR_NOT_SUPPORT);

  zqi::FwItem key;
  key.kind = zqi::FW_KIND_HUB;
  EXPECT_EQ(ctrl_->EraseFlash(device_, key, 9), zqi::ISP_ERR_NOT_SUPPORT);
  ASSERT_EQ(ctrl_->EraseFlash(device_, key, 1), zqi::ZQ_NO_ERR);
  EXPECT_EQ(Flash(0, first.size()), Bytes(first.size(), 0xFF));
}

TEST_F(HubBankFixture, Zq4796VersionFromTheFirstAreaTaggedHost) {
  // A revision-50 hub taken for one below 30, the revisions that keep a version there.
  Start({"4796", 50, 0, &hubflashtest::kW25Q80, 0}, "", [](zqi::IspDeviceInfo& d) { d.chip->chipVersion = 20; });
  const zqi::ChipInfo& chip = *device_->chip;
  zqi::FwItem item;
  item.kind = zqi::FW_KIND_DEV;
  uint32_t version = 0;
  EXPECT_EQ(ctrl_->GetFwVersion(device_, item, version), zqi::FW_ERR_FILE_NOT_EXIST);
  Bank dev;
  dev.kind = zqi::FW_KIND_DEV;
  dev.size = 0x1000;
  dev.version = 0x0321;
  Load(chip.bank1Addr[zqi::FW_KIND_DEV], MakeBank(dev));
  EXPECT_EQ(ctrl_->GetFwVersion(device_, item, version), zqi::ZQ_NO_ERR);
  EXPECT_EQ(version, 0x0321u);
}

// An image loaded for the second hub names it in its hub regions: the update goes through the
// bridge and never erases the master's flash.
TEST_F(HubBankFixture, ASlaveHubImageNeverLandsInTheMastersFlash) {
  Start({"4797", 10});
  const sim::hub::HubImage built = sim::hub::BuildHubImage(sim::hub::PlainSpec(sim::hub::ChipId::kZq4797, 10));
  const std::filesystem::path file = dir_.path() / "slave.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(built.file.data()), built.file.size());
  zqi::FwItem key;
  key.kind = zqi::FW_KIND_HUB;
  key.vendor = zqi::FW_VENDOR_ZQ;
  key.index = 1;
  std::shared_ptr<zqi::FwImage> image;
  ASSERT_EQ(ctrl_->LoadBinFile(nullptr, key, file, image), zqi::ZQ_NO_ERR);
  ASSERT_FALSE(image->regions.empty());
  EXPECT_EQ(image->regions[0].item.index, 1u);
  uint32_t version = 0;
  EXPECT_EQ(ctrl_->GetBinFwVersion(nullptr, key, file, version), zqi::ZQ_NO_ERR);
  EXPECT_EQ(version, 0x0105u);

  Load(0, MakeBank(Bank{}));
  const Bytes master = Flash(0, 0x10000);
  Log().Clear();
  std::shared_ptr<zqi::IspDeviceInfo> device = device_;
  ctrl_->Isp(device, image, 0);
  EXPECT_EQ(Erases(), 0u);
  EXPECT_EQ(Flash(0, 0x10000), master);
}

}  // namespace
}  // namespace hubbanktest

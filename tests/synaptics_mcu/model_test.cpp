// The controller against the simulated dock MCU: the flash it leaves and the version it runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "device_fixtures.h"
#include "mcu/synaptics/synaptics_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/synaptics_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using namespace zqi;

// Runs the controller against a simulated hub with the dock MCU behind it, once per hub form: the
// bool parameter picks a hub that moves command blocks in one burst or one that takes them
// register by register. SetUp starts a fresh machine, adds the hub, attaches the MCU and last
// reads the hub record that the controller calls need. The tests go in through ctrl_ and judge the
// outcome on mcu_, the same simulated chip seen from its own side.
class SynapticsModelTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    sim::usb::Tree& tree = sim::usb::Tree::Get();
    sim::usb::HubStringsBuilder strings("4796", 50);
    strings.FormatLevel('8').VendorFormat("10").Vendor(18, GetParam() ? 0x81 : 0x01).Bonding(105);
    sim::usb::ZqHubOptions options;
    options.name = "dock";
    options.pid3 = 0;
    options.strings = strings.Build();
    sim::HubVendor& vendor =
        sim::AttachHubVendor(sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), 1}, options));
    mcu_ = sim::AttachSynapticsMcu(vendor);
    device_ = std::make_shared<IspDeviceInfo>(devicetest::ReadHubRecord(vendor.chip().usb2()));
  }

  testsupport::TempDir dir_;
  std::shared_ptr<sim::SynapticsMcu> mcu_;
  std::shared_ptr<IspDeviceInfo> device_;
  SynapticsMcuCtrl ctrl_;
};

TEST_P(SynapticsModelTest, TheUpdatedFlashIsTheImageAndRunsItsVersionAfterAReset) {
  std::vector<uint8_t> bytes(kSynapticsFlashSize);
  // 1024 * 29 is a multiple of 256, so the first term repeats in each 1 KiB and the second tells
  // neighbours apart: byte 0 is 0, byte 1024 is 1. Data written one KiB off would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 29 + (i >> 10));
  bytes[0x4000] = 0x03, bytes[0x4001] = 0x14, bytes[0x4002] = 0x25;
  const auto path = dir_.path() / "mcu.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadBinFile opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  const FwItem key{FW_KIND_MCU, FW_VENDOR_SYNAPTICS, 0, kFwVersionUnknown};
  std::shared_ptr<FwImage> image;
  ASSERT_EQ(ctrl_.LoadBinFile(device_, key, path, image), ZQ_NO_ERR);
  DevicePtr device = device_;
  // A finished update answers with this message, not ZQ_NO_ERR, because the MCU keeps running its
  // old image until the reset below.
  ASSERT_EQ(ctrl_.Isp(device, image, 0), ISP_MSG_NEED_RESET);
  EXPECT_EQ(mcu_->Flash(), bytes);

  ASSERT_EQ(ctrl_.Reset(device_, key), ZQ_NO_ERR);
  uint32_t file = 0, chip = 0;
  ASSERT_EQ(ctrl_.GetBinFwVersion(device_, key, path, file), ZQ_NO_ERR);
  EXPECT_EQ(file, 0x031425u);
  FwItem item = key;
  ASSERT_EQ(ctrl_.GetFwVersion(device_, item, chip), ZQ_NO_ERR);
  EXPECT_EQ(chip, file);
}

TEST_P(SynapticsModelTest, TheDumpReadsTheWholeFlashBack) {
  std::vector<uint8_t> bytes(kSynapticsFlashSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  mcu_->LoadFlash(0, bytes);
  std::shared_ptr<FwImage> image;
  ASSERT_EQ(ctrl_.DumpFlash(device_, image, 0), ZQ_NO_ERR);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->data, bytes);
  EXPECT_FALSE(mcu_->remoteControl());
  size_t reads = 0;
  for (const auto& command : mcu_->Commands()) {
    EXPECT_EQ(command.burst, GetParam());
    reads += command.code == sim::SynapticsMcu::kRead;
  }
  // 0x50000 bytes in blocks of 32 make 10240 read commands; with the data equal as well, no block
  // was read twice.
  EXPECT_EQ(reads, kSynapticsFlashSize / 32);
}

// The console's rows as the table gives them, run against the simulated MCU.
TEST_P(SynapticsModelTest, TheConsoleRowsReachTheMcu) {
  std::vector<uint8_t> bytes(kSynapticsFlashSize, 0xFF);
  bytes[0x4000] = 0x07, bytes[0x4001] = 0x08, bytes[0x4002] = 0x09;
  mcu_->LoadFlash(0, bytes);
  std::vector<I2cCmdRow> rows;
  ASSERT_EQ(ctrl_.GetCmdList(device_, rows), ZQ_NO_ERR);
  ASSERT_EQ(rows.size(), 7u);
  // The buffer serves both directions: it carries a row's input and receives its answer, so it
  // must be filled again before a row that takes input.
  const auto run = [&](const I2cCmdRow& row, std::vector<uint8_t>& buffer) {
    I2cCommand command{row.requestType,
                       row.command,
                       row.value,
                       row.index,
                       row.length,
                       buffer.data(),
                       static_cast<uint16_t>(buffer.size()),
                       0};
    return ctrl_.SendCmd(device_, command);
  };
  std::vector<uint8_t> buffer(4, 0);
  ASSERT_EQ(run(rows[0], buffer), ZQ_NO_ERR);  // "FW version": the chip's own byte order
  // The register gives the bytes of 0x4001, 0x4000, 0x4002 and a zero, so version 0x070809 arrives
  // as 08 07 09 00.
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0x08, 0x07, 0x09, 0x00}));
  ASSERT_EQ(run(rows[4], buffer), ZQ_NO_ERR);  // "Enable Remote Control"
  EXPECT_TRUE(mcu_->remoteControl());
  buffer = {0x00, 0x00, 0x05, 0x00};  // "Get CRC16 checksum" of 0x50000 bytes
  ASSERT_EQ(run(rows[6], buffer), ZQ_NO_ERR);
  // The answer has replaced the length in the same buffer, low byte first.
  EXPECT_EQ(buffer[0] | buffer[1] << 8, sim::SynapticsCrc16(bytes));
  ASSERT_EQ(run(rows[5], buffer), ZQ_NO_ERR);  // "Disable Remote Control"
  EXPECT_FALSE(mcu_->remoteControl());
  ASSERT_EQ(run(rows[2], buffer), ZQ_NO_ERR);  // "HW reset"
  EXPECT_EQ(mcu_->resets(), 1);
  EXPECT_EQ(run(rows[3], buffer), ZQ_ERR_INVALID_PARAM);  // the separator runs nothing
}

INSTANTIATE_TEST_SUITE_P(Forms, SynapticsModelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Burst" : "RegisterByRegister"; });

}  // namespace

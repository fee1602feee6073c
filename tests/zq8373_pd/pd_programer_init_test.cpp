// Initialize and the guards of the PD flash programmer, on records made for the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pd/zq8373/pd_flash_programer.h"
#include "pd_records.h"
#include "test_support.h"

namespace {

using zqi::zq8373::PdFlashProgramer;

zqi::FlashTableItem W25Q80() {
  zqi::FlashTableItem part;
  part.name = "w25q80";
  const uint8_t p[28] = {0x9F, 3, 0xEF, 0x40, 0x14, 0xC7, 0x82, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0xD8, 0, 1, 1, 1};
  std::copy(std::begin(p), std::end(p), part.p.begin());
  return part;
}

class PdProgramerInit : public ::testing::Test {
 protected:
  void Settings(const std::string& text) {
    dir_.Write("ZQHub.ini", text);
    testsupport::PlaceModulesIn(dir_.path());
  }
  // A billboard PD relaying to an external PD at 0x62 (a record discovery does not make).
  std::shared_ptr<zqi::IspDeviceInfo> Relaying() {
    auto device = pdtest::PdDevice(0x60, '_');
    device->pdList.push_back({zqi::CHIP_ZQ8373, 0, 0x62, 1, 2, 0});
    return device;
  }
  testsupport::TempDir dir_;
};

TEST_F(PdProgramerInit, SizesFromSettingsAndPart) {
  Settings("[PD]\nI2cWriteLength=0x28\n[ZQHub]\nVerifyEveryProgramCmd=1\n");
  PdFlashProgramer billboard;
  ASSERT_EQ(billboard.Initialize(pdtest::PdDevice(0x60, '_'), {}, W25Q80()), 0u);
  EXPECT_EQ(billboard.GetReadSize(), 64u);  // multiInOut is off without [ZQHub] SupportmultiINOUT
  EXPECT_EQ(billboard.GetWriteSize(), 64u);
  EXPECT_EQ(billboard.GetFlashSize(), 1u << 20);
  EXPECT_EQ(billboard.GetEraseSize(0x12345), 0x1000u);
  EXPECT_EQ(billboard.verifyEachWrite, 1);
  EXPECT_EQ(billboard.command.alertRegister, 0x077A);
  EXPECT_EQ(billboard.command.alertMask, 0x08);

  PdFlashProgramer external;
  ASSERT_EQ(external.Initialize(Relaying(), {zqi::CHIP_ZQ8373, 0, 0x62, 1, 2, 0}, W25Q80()), 0u);
  EXPECT_EQ(external.GetReadSize(), 0x28u);
  EXPECT_EQ(external.GetWriteSize(), 0x28u);
  EXPECT_EQ(external.command.slaveAddress, 0x62);
  EXPECT_EQ(external.command.pdEntry.status1, 2);
}

TEST_F(PdProgramerInit, RefusesAChunkOfNoBytes) {
  Settings("[PD]\nI2cWriteLength=0\n");
  PdFlashProgramer external;
  EXPECT_EQ(external.Initialize(Relaying(), {zqi::CHIP_ZQ8373, 0, 0x62, 1, 2, 0}, W25Q80()), 0xE0000001u);
  EXPECT_FALSE(external.IsSameDevice(nullptr));
  // A record of no part (page size 0), on the billboard itself.
  PdFlashProgramer empty;
  EXPECT_EQ(empty.Initialize(pdtest::PdDevice(0x60, '_'), {}, zqi::FlashTableItem{}), 0xE0000001u);
  auto noPage = W25Q80();
  noPage.p[6] = 0x90;  // above 128, and no multiple of 128 in its low bits
  EXPECT_EQ(empty.Initialize(pdtest::PdDevice(0x60, '_'), {}, noPage), 0xE0000001u);
  EXPECT_EQ(empty.Initialize(nullptr, {}, W25Q80()), 0xE0000001u);
}

TEST_F(PdProgramerInit, UnknownSlaveAndForeignDevice) {
  Settings("");
  PdFlashProgramer programer;
  EXPECT_EQ(programer.Initialize(Relaying(), {zqi::CHIP_ZQ8373, 0, 0x64, 1, 2, 0}, W25Q80()), 0xE0000001u);
  auto foreign = pdtest::PdDevice(0x60, '_');
  foreign->usb->instTarget = zqi::INST_TARGET_DFU;
  EXPECT_EQ(programer.Initialize(foreign, {}, W25Q80()), 0xE0000002u);
  // A list that ends (chip 0) before the slave.
  auto cut = Relaying();
  cut->pdList.insert(cut->pdList.begin(), zqi::PdInfoEntry{});
  EXPECT_EQ(programer.Initialize(cut, {zqi::CHIP_ZQ8373, 0, 0x62, 1, 2, 0}, W25Q80()), 0xE0000001u);
}

TEST_F(PdProgramerInit, GuardsBeforeTurnOn) {
  Settings("");
  PdFlashProgramer programer;
  uint8_t buffer[16] = {};
  EXPECT_EQ(programer.CheckRegion(0, 1), 0xE0002000u);
  EXPECT_EQ(programer.TurnOn(), 0xE0002000u);
  EXPECT_EQ(programer.TurnOff(), 0xE0002000u);
  ASSERT_EQ(programer.Initialize(pdtest::PdDevice(0x60, '_'), {}, W25Q80()), 0u);
  EXPECT_TRUE(programer.IsSameDevice(programer.device));
  EXPECT_EQ(programer.CheckRegion(0xFFFF0, 0x10), 0u);
  EXPECT_EQ(programer.CheckRegion(0xFFFF0, 0x11), 0xE0002010u);
  EXPECT_EQ(programer.CheckRegion(~0ull, 2), 0xE0002010u);
  EXPECT_EQ(programer.ReadData(0, buffer, sizeof(buffer)), 0xE0002000u);
  EXPECT_EQ(programer.ProgramData(0, buffer, sizeof(buffer)), 0xE0002000u);
  EXPECT_EQ(programer.Erase(0, 0x1000), 0xE0002000u);
  EXPECT_EQ(programer.Erase(), 0xE0002000u);
}

}  // namespace

// The programer's own rules: creation checks, chunk sizes, erase units, region checks,
// identification of the fitted part and the time-outs of its status polls.
#include <gtest/gtest.h>

#include <vector>

#include "device/hub_vendor_command.h"
#include "device/zq_hub_driver.h"
#include "hub_programer_fixture.h"

namespace hubflashtest {
namespace {

using zqi::HubFlashProgramer;
using zqi::ZQ_NO_ERR;

TEST_F(HubFlashFixture, RecordsTheProgramerCannotDriveAreRefused) {
  Start();
  AddHub(kW25Q80);
  struct Case {
    uint8_t index, value;
    zqi::ResultCode result;
  };
  for (const Case& c : {Case{13, 0x05, zqi::ZQ_ERR_INVALID_PARAM}, Case{13, 0x8F, zqi::ZQ_ERR_INVALID_PARAM},
                        Case{13, 0x04, ZQ_NO_ERR}, Case{6, 0, zqi::ZQ_ERR_INVALID_PARAM},
                        Case{6, 0x90, zqi::ZQ_ERR_INVALID_PARAM}, Case{6, 0x81, ZQ_NO_ERR}, Case{6, 1, ZQ_NO_ERR}}) {
    SCOPED_TRACE(testing::Message() << "p[" << int(c.index) << "] = " << int(c.value));
    zqi::FlashTableItem item = kW25Q80.Item();
    item.p[c.index] = c.value;
    std::unique_ptr<HubFlashProgramer> programer;
    EXPECT_EQ(HubFlashProgramer::Create(item, device_, programer), c.result);
    EXPECT_EQ(programer != nullptr, c.result == ZQ_NO_ERR);
  }
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(HubFlashFixture, SizesAndTimeOutsFromTheRecord) {
  Start();
  AddHub(kW25Q256, {2, false});
  MakeProgramer(kW25Q256);
  EXPECT_EQ(programer_->GetFlashSize(), 32u << 20);
  EXPECT_EQ(programer_->pageSize(), 256u);
  EXPECT_EQ(programer_->eraseUnit(), 0x10000u);
  EXPECT_EQ(programer_->eraseTimeoutMs(), 3000u);
  EXPECT_EQ(programer_->addressCapability(), HubFlashProgramer::kForm32Bit);
  zqi::FlashTableItem item = kW25Q80.Item();
  item.p[22] = 0;  // tenths of a second
  item.p[20] = 0x10;
  item.p[21] = 0;  // 16 × 32 KiB
  std::unique_ptr<HubFlashProgramer> programer;
  ASSERT_EQ(HubFlashProgramer::Create(item, device_, programer), ZQ_NO_ERR);
  EXPECT_EQ(programer->eraseTimeoutMs(), 300u);
  EXPECT_EQ(programer->GetFlashSize(), 0x80000u);
  EXPECT_EQ(programer->eraseUnit(), 0x1000u);
  // A 4-byte part on a chip without 32-bit requests stays at 24 bits.
  device_->chip->flashAddr32 = false;
  ASSERT_EQ(HubFlashProgramer::Create(kW25Q256.Item(), device_, programer), ZQ_NO_ERR);
  EXPECT_EQ(programer->addressCapability(), HubFlashProgramer::kForm24Bit);
}

TEST_F(HubFlashFixture, HidMaskRomsOfTheseRevisionsTakeOnlyTwentyBits) {
  Start();
  AddHub(kW25Q256, {2, false}, [](zqi::ChipInfo& c) {
    c.chipId = zqi::CHIP_ZQ4796;
    c.chipVersion = 30;
    c.maskRomMode = c.hidIsp = c.hidIspEnabled = true;
  });
  std::unique_ptr<HubFlashProgramer> programer;
  ASSERT_EQ(HubFlashProgramer::Create(kW25Q256.Item(), device_, programer), ZQ_NO_ERR);
  EXPECT_EQ(programer->addressCapability(), HubFlashProgramer::kForm20Bit);
}

TEST(HubFlashProgramerAlone, WithoutADeviceOnlySizesAnswer) {
  std::unique_ptr<HubFlashProgramer> programer;
  ASSERT_EQ(HubFlashProgramer::Create(kW25Q80.Item(), nullptr, programer), ZQ_NO_ERR);
  EXPECT_EQ(programer->GetReadSize(), 64u);
  EXPECT_EQ(programer->GetWriteSize(), 64u);
  EXPECT_EQ(programer->GetFlashSize(), 64u);
  EXPECT_EQ(programer->GetEraseSize(0), 64u);
  EXPECT_FALSE(programer->IsSameDevice(nullptr));
  uint8_t byte = 0;
  EXPECT_EQ(programer->TurnOn(), zqi::ISP_ERR_ALLOCATE_RESOURCE);
  EXPECT_EQ(programer->TurnOff(), zqi::ISP_ERR_ALLOCATE_RESOURCE);
  EXPECT_EQ(programer->CheckRegion(0, 1), zqi::ISP_ERR_ALLOCATE_RESOURCE);
  EXPECT_EQ(programer->Erase(0, 1), zqi::ISP_ERR_ALLOCATE_RESOURCE);
  EXPECT_EQ(programer->Erase(), zqi::ISP_ERR_ALLOCATE_RESOURCE);
  EXPECT_EQ(programer->ReadData(0, &byte, 1), zqi::ISP_ERR_ALLOCATE_RESOURCE);
  EXPECT_EQ(programer->ProgramData(0, &byte, 1), zqi::ISP_ERR_ALLOCATE_RESOURCE);
}

TEST_F(HubFlashFixture, OperationsNeedIspModeAndRangesInsideTheFlash) {
  Start();
  AddHub(kW25Q80);
  std::unique_ptr<HubFlashProgramer> programer;
  ASSERT_EQ(HubFlashProgramer::Create(kW25Q80.Item(), device_, programer), ZQ_NO_ERR);
  EXPECT_TRUE(programer->IsSameDevice(device_));
  uint8_t byte = 0;
  EXPECT_EQ(programer->Erase(0, 1), zqi::ISP_ERR_ALLOCATE_RESOURCE);
  EXPECT_EQ(programer->ReadData(0, &byte, 1), zqi::ISP_ERR_ALLOCATE_RESOURCE);
  EXPECT_EQ(programer->TurnOff(), ZQ_NO_ERR) << "off already";
  ASSERT_EQ(programer->TurnOn(), ZQ_NO_ERR);
  ASSERT_EQ(programer->TurnOn(), ZQ_NO_ERR);
  EXPECT_EQ(Transfers(0x81).size(), 1u) << "once on, TurnOn sends nothing";
  std::vector<uint8_t> buffer(2);
  EXPECT_EQ(programer->ReadData((1u << 20) - 1, buffer.data(), 2), zqi::ISP_ERR_FLASH_SIZE);
  EXPECT_EQ(programer->ReadData(~0ull, buffer.data(), 2), zqi::ISP_ERR_FLASH_SIZE);
  EXPECT_EQ(programer->Erase(1u << 20, 1), zqi::ISP_ERR_FLASH_SIZE);
  EXPECT_EQ(programer->ProgramData(16, buffer.data(), ~0ull), zqi::ISP_ERR_FLASH_SIZE);
  EXPECT_EQ(programer->CheckRegion(~0ull - 1, 4), zqi::ISP_ERR_FLASH_SIZE);
  ASSERT_EQ(programer->TurnOff(), ZQ_NO_ERR);
  const auto modes = Transfers(0x81);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[1].setup.wValue, 0);
  EXPECT_EQ(programer->ReadData(0, buffer.data(), 1), zqi::ISP_ERR_ALLOCATE_RESOURCE);
}

TEST_F(HubFlashFixture, SeparateAaiParameterGoesBeforeIspMode) {
  Start();
  AddHub(kSST25VF080B, {1, false}, [](zqi::ChipInfo& c) { c.aaiParamSeparate = true; });
  zqi::FlashTableItem item = kSST25VF080B.Item();
  item.p[8] = 2;  // interface mode
  item.p[10] = 0x03;
  MakeProgramer(item);
  Log().Clear();
  ASSERT_EQ(programer_->TurnOff(), ZQ_NO_ERR);
  ASSERT_EQ(programer_->TurnOn(), ZQ_NO_ERR);
  const auto all = Transfers();
  ASSERT_GE(all.size(), 3u);
  ExpectSetup(all[1], 0x83, 7, 0, 2);
  EXPECT_EQ(all[1].data, (std::vector<uint8_t>{0xAD, 0x03}));
  ExpectSetup(all[2], 0x81, 0x0201, 0);
  // The program request then carries no AAI bytes.
  Log().Clear();
  const auto data = Pattern(16, 7);
  ASSERT_EQ(programer_->ProgramData(0x30000, data.data(), 16), ZQ_NO_ERR);
  const auto writes = DataWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.wValue, 0x3000);
}

// --- chunk sizes ---

struct ChunkCase {
  const char* name;
  bool usb3;
  const char* settings;  // [ZQHub] lines
  void (*tweak)(zqi::ChipInfo&);
  void (*part)(zqi::FlashTableItem&);
  uint64_t read, write;
};

void Multi(zqi::ChipInfo& c) { c.multiInOut = true; }
void Hid(zqi::ChipInfo& c) { c.hidIsp = c.hidIspEnabled = true; }
void HidShort(zqi::ChipInfo& c) {
  Hid(c);
  c.hidPackWriteIsp = c.shortHidWrite = true;
}
void HidDisabled(zqi::ChipInfo& c) { c.hidIsp = true, c.hidIspEnabled = false; }
void Chunk128(zqi::ChipInfo& c) { c.readChunk = c.writeChunk = 128; }
void OldMaskRom(zqi::ChipInfo& c) {
  c.chipId = zqi::CHIP_ZQ4723;
  c.chipVersion = 10;
  c.maskRomMode = true;
}
void Page32(zqi::FlashTableItem& i) { i.p[6] = 32; }
void Aai(zqi::FlashTableItem& i) { i.p[9] = 0xAD; }
void Plain(zqi::ChipInfo&) {}
void Same(zqi::FlashTableItem&) {}

class ChunkTable : public HubFlashFixture, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTable, ReadAndWriteChunks) {
  const ChunkCase& c = GetParam();
  Start(c.settings);
  AddHub(kW25Q80, {1, c.usb3}, c.tweak);
  zqi::FlashTableItem item = kW25Q80.Item();
  c.part(item);
  std::unique_ptr<HubFlashProgramer> programer;
  ASSERT_EQ(HubFlashProgramer::Create(item, device_, programer), ZQ_NO_ERR);
  EXPECT_EQ(programer->GetReadSize(), c.read);
  EXPECT_EQ(programer->GetWriteSize(), c.write);
}

constexpr uint64_t kWhole = 1u << 20;
INSTANTIATE_TEST_SUITE_P(Chunks, ChunkTable,
                         ::testing::Values(ChunkCase{"Usb2", false, "", Plain, Same, 64, 64},
                                           ChunkCase{"Usb2SmallPage", false, "", Plain, Page32, 64, 32},
                                           ChunkCase{"Usb2Multi", false, "", Multi, Same, kWhole, kWhole},
                                           ChunkCase{"Usb2MultiSmallPage", false, "", Multi, Page32, kWhole, 32},
                                           ChunkCase{"Usb3", true, "", Plain, Same, 256, 256},
                                           ChunkCase{"Usb3SmallChip", true, "", Chunk128, Same, 128, 128},
                                           ChunkCase{"Usb3SmallPage", true, "", Plain, Page32, 256, 32},
                                           ChunkCase{"Usb3Multi", true, "", Multi, Same, kWhole, 512},
                                           ChunkCase{"Usb3Aai", true, "", Plain, Aai, 256, 256},
                                           ChunkCase{"Usb3AaiSmallPage", true, "", Plain,
                                                     [](zqi::FlashTableItem& i) {
                                                       Aai(i);
                                                       Page32(i);
                                                     },
                                                     256, 32},
                                           ChunkCase{"Hid", false, "", Hid, Same, kWhole, kWhole},
                                           ChunkCase{"HidFixed", false, "FixedHidTransferLength=1024\n", Hid, Same,
                                                     1024, 1024},
                                           ChunkCase{"HidShortWrites", false, "", HidShort, Same, kWhole, 32},
                                           ChunkCase{"HidSmallPage", false, "", Hid, Page32, kWhole, 32},
                                           ChunkCase{"HidSwitchedOff", false, "", HidDisabled, Same, 64, 64},
                                           ChunkCase{"OldMaskRomAai", true, "", OldMaskRom, Aai, 256, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubFlashFixture, WholeFlashChunksStillStopAtEachWindow) {
  Start();
  AddHub(kW25Q80, {1, false}, Multi);
  MakeProgramer(kW25Q80);
  std::vector<uint8_t> buffer(0x30000);
  ASSERT_EQ(programer_->ReadData(0x8000, buffer.data(), buffer.size()), ZQ_NO_ERR);
  std::vector<uint32_t> lengths;
  for (const auto& r : DataReads()) lengths.push_back(r.setup.wLength);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{0x8000, 65472, 64, 65472, 64, 0x8000}));
}

// --- erase units and region checks ---

TEST_F(HubFlashFixture, EraseUnitFollowsTheFormOfTheAddress) {
  Start();
  AddHub(kMX25L1606E, {1, false});
  MakeProgramer(kW25Q80.Item());
  std::unique_ptr<HubFlashProgramer> sectors;
  zqi::FlashTableItem big = kW25Q80.Item();
  big.p[20] = 2;
  big.p[19] = 0x20;
  ASSERT_EQ(HubFlashProgramer::Create(big, device_, sectors), ZQ_NO_ERR);
  EXPECT_EQ(sectors->GetEraseSize(0xFF000), 0x1000u);
  EXPECT_EQ(sectors->GetEraseSize(0x100000), 0x8000u) << "above 1 MiB a sector part erases by blocks";
  big.p[19] = 0;
  ASSERT_EQ(HubFlashProgramer::Create(big, device_, sectors), ZQ_NO_ERR);
  EXPECT_EQ(sectors->GetEraseSize(0x100000), 0x10000u);
}

struct RegionCase {
  const char* name;
  uint32_t chipId;
  int32_t version;
  bool blocks;  // 64 KiB erase unit, else 4 KiB
  uint64_t address, size;
  bool allowed;
};

class RegionCheck : public HubFlashFixture, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionCheck, ByChip) {
  const RegionCase& c = GetParam();
  Start();
  AddHub(kGD25Q16, {1, false}, [&](zqi::ChipInfo& chip) {
    chip.chipId = c.chipId;
    chip.chipVersion = c.version;
    for (auto& a : chip.bank0Addr) a = 0;
    for (auto& a : chip.bank1Addr) a = 0;
    for (auto& s : chip.codeSize) s = 0;
    chip.bank1Addr[0] = 0x20000;
    chip.codeSize[0] = 0x10000;
    chip.bank0Addr[1] = 0x30000;
    chip.codeSize[1] = 0x8000;
    chip.bank0Addr[2] = 0x38000;
    chip.codeSize[2] = 0x4000;
  });
  zqi::FlashTableItem item = c.blocks ? kGD25Q16.Item() : kW25Q80.Item();
  item.p[20] = 2;
  std::unique_ptr<HubFlashProgramer> programer;
  ASSERT_EQ(HubFlashProgramer::Create(item, device_, programer), ZQ_NO_ERR);
  EXPECT_EQ(programer->CheckRegion(c.address, c.size), c.allowed ? ZQ_NO_ERR : zqi::ISP_ERR_NOT_SUPPORT);
}

INSTANTIATE_TEST_SUITE_P(Chips, RegionCheck,
                         ::testing::Values(RegionCase{"Zq4710BlocksInBank2", 1, 50, true, 0x20000, 0x10000, false},
                                           RegionCase{"Zq4723BlocksInBank2", 3, 50, true, 0x24000, 0x1000, false},
                                           RegionCase{"Zq4723SectorsInBank2", 3, 50, false, 0x20000, 0x10000, true},
                                           RegionCase{"Zq4723BlocksPastBank2", 3, 50, true, 0x28000, 0x10000, true},
                                           RegionCase{"Zq4723_60NoRule", 4, 60, true, 0x20000, 0x10000, true},
                                           RegionCase{"Zq5300BlocksInBank2", 7, 10, true, 0x20000, 0x1000, false},
                                           RegionCase{"Zq5300AtZero", 7, 10, true, 0, 0x1000, true},
                                           RegionCase{"Zq5300PdBank", 7, 10, true, 0x38000, 0x4000, true},
                                           RegionCase{"Zq5300PdBankOverrun", 7, 10, true, 0x38000, 0x5000, false},
                                           RegionCase{"Zq5300High", 7, 10, true, 0x40000, 0x1000, true},
                                           RegionCase{"Zq5300Elsewhere", 7, 10, true, 0x10000, 0x1000, false},
                                           RegionCase{"Zq5300ElsewhereSectors", 7, 10, false, 0x10000, 0x1000, true},
                                           RegionCase{"Zq4725DevBank", 8, 10, true, 0x30000, 0x8000, true},
                                           RegionCase{"Zq4725Elsewhere", 8, 10, true, 0x10000, 0x1000, false},
                                           RegionCase{"Zq4725ElsewhereSectors", 8, 10, false, 0x10000, 0x1000, true},
                                           RegionCase{"Zq4725Rev30", 8, 30, true, 0x10000, 0x1000, true},
                                           RegionCase{"Zq4796NoRule", 5, 50, true, 0x10000, 0x1000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- identification ---

TEST_F(HubFlashFixture, EveryTestPartIsIdentifiedByItsJedecId) {
  for (const Part* part : kAllParts) {
    SCOPED_TRACE(part->name);
    Start();
    AddHub(*part);
    zqi::HubVendorCommand vendor;
    ASSERT_EQ(vendor.SetDevice(device_), ZQ_NO_ERR);
    ASSERT_EQ(vendor.EnterIspMode(0), ZQ_NO_ERR);
    zqi::FlashTableItem item;
    ASSERT_EQ(vendor.GetFlashTableItem(item), ZQ_NO_ERR);
    EXPECT_EQ(item.name, part->name);
    EXPECT_EQ(item.p, part->Item().p);
    zqi::ZqHubDriver::GetInstance().TearDown();
  }
}

TEST_F(HubFlashFixture, IdentificationReadsAndMasksAtMostThreeBytes) {
  // Five answer bytes asked for, five masked: the buffer holds three.
  Start("", "[flash]\nodd = 9F 5 0 0 0 C7 82 6\n");
  AddHub(kW25Q80);
  zqi::HubVendorCommand vendor;
  ASSERT_EQ(vendor.SetDevice(device_), ZQ_NO_ERR);
  ASSERT_EQ(vendor.EnterIspMode(0), ZQ_NO_ERR);
  Log().Clear();
  zqi::FlashTableItem item;
  ASSERT_EQ(vendor.GetFlashTableItem(item), ZQ_NO_ERR);
  EXPECT_EQ(item.name, "odd");
  const auto reads = Transfers(0x82);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].setup.wValue, 0x9F01);
  EXPECT_EQ(reads[0].setup.wLength, 3);
}

}  // namespace
}  // namespace hubflashtest

// Chip identification, flash layout, string decoding and feature flags, from the strings a
// simulated chip serves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "device/chip_info.h"
#include "device/isp_device_info.h"
#include "device_fixtures.h"
#include "test_support.h"

namespace {

using sim::usb::HubStringsBuilder;
using sim::usb::PdStringsBuilder;
using zqi::ChipInfo;
using zqi::FwItem;
using zqi::IspDeviceInfo;

std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Every field of the descriptor that is set, in one line.
std::string Describe(const ChipInfo& c) {
  std::ostringstream s;
  s << "id=" << c.chipId << " ver=" << c.chipVersion;
  if (c.versionAsRead != 0) s << " asRead=" << c.versionAsRead;
  s << " kinds=";
  for (size_t i = 0; i < c.fwKinds.size(); ++i) s << (i ? "," : "") << c.fwKinds[i];
  s << " chunks=" << c.readChunk << "/" << c.writeChunk;
  const std::pair<const char*, bool> flags[] = {
      {"aaiParamSeparate", c.aaiParamSeparate},
      {"codesignByBonding", c.codesignByBonding},
      {"codesignLevel5", c.codesignLevel5},
      {"codesignSupport", c.codesignSupport},
      {"dualBank", c.dualBank},
      {"fixedKeyArea", c.fixedKeyArea},
      {"flashAddr24", c.flashAddr24},
      {"flashAddr32", c.flashAddr32},
      {"fourthAreaUpdate", c.fourthAreaUpdate},
      {"hasThirdArea", c.hasThirdArea},
      {"hidIsp", c.hidIsp},
      {"hidIspEnabled", c.hidIspEnabled},
      {"hidPackWriteIsp", c.hidPackWriteIsp},
      {"hidToolCodesign", c.hidToolCodesign},
      {"ispExtend2", c.ispExtend2},
      {"maskRomMode", c.maskRomMode},
      {"multiInOut", c.multiInOut},
      {"noPollAfterWrite", c.noPollAfterWrite},
      {"runningBank1", c.runningBank1},
      {"sharedFlash", c.sharedFlash},
      {"shortHidWrite", c.shortHidWrite},
      {"signAreaHead32", c.signAreaHead32},
      {"sizeFromImage", c.sizeFromImage},
      {"typeC", c.typeC},
  };
  s << " flags=";
  bool any = false;
  for (const auto& [name, on] : flags) {
    if (on) s << (any ? "," : "") << name, any = true;
  }
  for (size_t k = 0; k < zqi::kFwKindCount; ++k) {
    if (c.bank0Addr[k] || c.bank1Addr[k]) s << " A" << k << "=" << Hex(c.bank0Addr[k]) << "/" << Hex(c.bank1Addr[k]);
    if (c.codeSize[k]) s << " S" << k << "=" << Hex(c.codeSize[k]);
    if (c.signAddr0[k] || c.signAddr1[k]) s << " C" << k << "=" << Hex(c.signAddr0[k]) << "/" << Hex(c.signAddr1[k]);
    if (c.thirdArea[k]) s << " T" << k << "=" << Hex(c.thirdArea[k]);
    if (c.altSize[k]) s << " Z" << k << "=" << Hex(c.altSize[k]);
    if (c.fourthArea[k]) s << " F" << k << "=" << Hex(c.fourthArea[k]);
    if (c.slaveBanks[k][0] || c.slaveBanks[k][1])
      s << " B" << k << "=" << +c.slaveBanks[k][0] << "/" << +c.slaveBanks[k][1];
  }
  if (c.pdSlaveAddress) s << " slave=" << Hex(c.pdSlaveAddress);
  return s.str();
}

std::string Items(const IspDeviceInfo& d) {
  std::vector<FwItem> items;
  d.GetFwList(zqi::FW_KIND_ANY, items);
  std::ostringstream s;
  for (const FwItem& i : items)
    s << "{" << i.kind << "," << +i.vendor << "," << i.index << "," << Hex(i.version) << "}";
  return s.str();
}

struct ChipRow {
  const char* name;
  std::function<std::shared_ptr<IspDeviceInfo>()> make;
  const char* layout;
  const char* items;
  const char* chipName;
};

std::shared_ptr<IspDeviceInfo> Hub(const HubStringsBuilder& b, uint16_t bcd = 0x0105) {
  return devicetest::HubDevice(b.Build(), bcd);
}

std::shared_ptr<IspDeviceInfo> Pd(const PdStringsBuilder& b) {
  auto& root = devicetest::FreshMachine().rootHub();
  sim::usb::PdOptions options;
  options.strings = b.Build();
  options.bcdDevice = 0x0123;
  auto& chip = sim::usb::AddZqPd(sim::usb::Tree::Get(), {&root, 2}, options);
  return std::make_shared<IspDeviceInfo>(devicetest::ReadPdRecord(chip.device()));
}

HubStringsBuilder Chip(const char* number, int version, uint8_t bonding) {
  HubStringsBuilder b(number, version);
  b.FormatLevel('2').Bonding(bonding);
  for (size_t i = 10; i <= 16; ++i) b.Dynamic(i, '0');
  return b;
}

void PrintTo(const ChipRow& row, std::ostream* os) { *os << row.name; }

class ChipRows : public ::testing::TestWithParam<ChipRow> {};

TEST_P(ChipRows, IdentifyLayoutItemsAndName) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  const ChipRow& row = GetParam();
  auto device = row.make();
  EXPECT_EQ(Describe(*device->chip), row.layout);
  EXPECT_EQ(Items(*device), row.items);
  EXPECT_EQ(device->GetChipName(), row.chipName);
  for (uint32_t k = 0; k < zqi::kFwKindCount; ++k) {
    const ChipInfo& c = *device->chip;
    const uint64_t expected =
        device->fwLists[k].empty() ? 0 : (c.hasThirdArea && c.thirdArea[k] ? c.thirdArea[k] : c.codeSize[k]);
    EXPECT_EQ(device->GetCodeSize(k), expected) << "kind " << k;
  }
}

const ChipRow kRows[] = {
    {"Zq4710", [] { return Hub(Chip("4710", 10, 0x00)); },
     "id=1 ver=10 kinds=0 chunks=256/256 flags=dualBank,hidIspEnabled,typeC A0=0x0/0x8000 S0=0x6000", "{0,0,0,0x105}",
     "ZQ4710 series hub (SPI FLASH)"},
    {"Zq472xWithoutToolString",
     [] {
       auto hub = devicetest::ReadHubRecord(sim::usb::AddZqHub(sim::usb::Tree::Get(),
                                                               {&devicetest::FreshMachine().rootHub(), 1},
                                                               [] {
                                                                 sim::usb::ZqHubOptions o;
                                                                 o.strings = HubStringsBuilder::Legacy472x();
                                                                 o.bcdDevice = 0x0401;
                                                                 o.pid3 = 0;
                                                                 return o;
                                                               }())
                                                .usb2());
       std::memset(hub->strings, 0, sizeof(hub->strings));  // discovery's mark of this chip
       hub->basic()[0] = 0xFF;
       return std::make_shared<IspDeviceInfo>(hub);
     },
     "id=2 ver=2147483647 kinds=0 chunks=128/128 flags=hidIspEnabled,maskRomMode S0=0x5000", "{0,0,0,0x401}",
     "ZQ472x-31/32 series hub (SPI FLASH)"},
    {"Zq472xByMaskProject", [] { return Hub(Chip("4723", 20, 0).MaskProject("5664")); },
     "id=2 ver=20 kinds=0 chunks=128/128 flags=hidIspEnabled S0=0x5000", "{0,0,0,0x105}",
     "ZQ472x-31/32 series hub (SPI FLASH)"},
    {"Zq4723Revision50", [] { return Hub(Chip("4723", 50, 0x08)); },
     "id=3 ver=50 kinds=0 chunks=256/256 flags=dualBank,hidIspEnabled,sizeFromImage A0=0x0/0x8000 S0=0x8000 "
     "C0=0x7d00/0xfd00",
     "{0,0,0,0x105}", "ZQ4723 series hub"},
    {"Zq4723Version59", [] { return Hub(Chip("4723", 59, 0x18)); },
     "id=3 ver=59 kinds=0 chunks=256/256 flags=dualBank,hidIspEnabled,runningBank1 A0=0x0/0x8000 S0=0x6000 "
     "C0=0x6000/0xe000",
     "{0,0,0,0x105}", "ZQ4723 series hub"},
    // Format level 1 doubles the decoded bonding: 'A' is 10, then 20 (bit 4 set, bit 3 clear).
    {"Zq4723Version60", [] { return Hub(Chip("4723", 60, 'A').FormatLevel('1')); },
     "id=4 ver=60 kinds=0 chunks=256/256 flags=dualBank,fixedKeyArea,flashAddr24,hidIspEnabled,runningBank1,"
     "signAreaHead32,sizeFromImage,typeC A0=0x0/0x10000 S0=0x10000 C0=0xffb0/0x1ffb0",
     "{0,0,0,0x105}", "ZQ4723 series hub"},
    {"Zq4796Version20", [] { return Hub(Chip("4796", 20, 0x80 | 36)); },
     "id=5 ver=20 kinds=0,1 chunks=256/256 flags=codesignByBonding,dualBank,flashAddr24,fourthAreaUpdate,"
     "hidIspEnabled,runningBank1,signAreaHead32,sizeFromImage,typeC A0=0x0/0x10000 S0=0x10000 C0=0xff00/0x1ff00 "
     "A1=0x20000/0x30000 S1=0x10000 F1=0x10000",
     "{0,0,0,0x105}{1,0,0,0xffffffff}", "ZQ4796-KBLxx hub"},
    // Bit 2 of the raw dynamic byte 10 makes a version-35 chip report 50.
    {"Zq4796ForcedTo50",
     [] { return Hub(Chip("4796", 35, 48).Dynamic(10, '6').Dynamic(11, '1').Dynamic(12, 0x34).Dynamic(13, 0x12)); },
     "id=5 ver=50 asRead=35 kinds=0,1 chunks=256/256 flags=aaiParamSeparate,codesignByBonding,dualBank,"
     "fixedKeyArea,flashAddr24,fourthAreaUpdate,hasThirdArea,hidIspEnabled,runningBank1,signAreaHead32,"
     "sizeFromImage A0=0x0/0x10000 S0=0x10000 C0=0xffa0/0x1ffa0 Z0=0x20000 A1=0x20000/0x30000 S1=0x10000 "
     "T1=0x40000 Z1=0x20000 F1=0x10000",
     "{0,0,0,0x105}{1,0,0,0x1234}", "ZQ4796-NTLxx hub"},
    {"Zq4796Version50", [] { return Hub(Chip("4796", 50, 105)); },
     "id=5 ver=50 kinds=0,1 chunks=256/256 flags=aaiParamSeparate,dualBank,fixedKeyArea,flashAddr24,"
     "fourthAreaUpdate,hasThirdArea,hidIspEnabled,signAreaHead32,sizeFromImage,typeC A0=0x0/0x10000 S0=0x10000 "
     "C0=0xffa0/0x1ffa0 Z0=0x20000 A1=0x20000/0x30000 S1=0x10000 T1=0x40000 Z1=0x20000 F1=0x10000",
     "{0,0,0,0x105}{1,0,0,0xffffffff}", "ZQ4796-NW6xx hub"},
    {"Zq4797", [] { return Hub(Chip("4797", 10, 0).Dynamic(10, '2')); },
     "id=6 ver=10 kinds=0 chunks=256/256 flags=dualBank,flashAddr24,hidIspEnabled,runningBank1,signAreaHead32,"
     "sizeFromImage A0=0x0/0x10000 S0=0xc000 C0=0xff00/0x1ff00",
     "{0,0,0,0x105}", "Unknown"},
    {"Zq5300", [] { return Hub(Chip("5300", 10, '3').Dynamic(8, '2').Dynamic(10, '4').Dynamic(11, '5')); },
     "id=7 ver=10 kinds=0,2,4,5 chunks=256/256 flags=dualBank,hidIspEnabled,runningBank1,sizeFromImage,typeC "
     "A0=0x0/0x8000 S0=0x8000 A2=0x10000/0x1a000 S2=0xa000 A4=0x24000/0x2a000 S4=0x6000 A5=0x30000/0x36000 "
     "S5=0x6000",
     "{0,0,0,0x105}{2,0,0,0x3}{4,0,0,0x4}{5,0,0,0x5}", "ZQ5300 series hub"},
    {"Zq4725Version20",
     [] { return Hub(Chip("4725", 20, 0xB8).Dynamic(10, '2').Dynamic(11, '1').Dynamic(12, 0x01).Dynamic(13, 0x02)); },
     "id=8 ver=20 kinds=0,2,1 chunks=256/256 flags=dualBank,flashAddr24,hidIspEnabled,runningBank1,sizeFromImage,"
     "typeC A0=0x0/0xb000 S0=0xb000 C0=0x16000/0x17000 A1=0x30000/0x38000 S1=0x8000 A2=0x16000/0x23000 S2=0xd000",
     "{0,0,0,0x105}{1,0,0,0xffffffff}{2,0,0,0x201}", "ZQ4725S series hub"},
    {"Zq4725Version30", [] { return Hub(Chip("4725", 30, 0x10).Dynamic(10, '1')); },
     "id=8 ver=30 kinds=0,2,1 chunks=256/256 flags=aaiParamSeparate,dualBank,fixedKeyArea,flashAddr24,"
     "fourthAreaUpdate,hidIspEnabled,signAreaHead32,sizeFromImage A0=0x0/0x10000 S0=0x10000 C0=0xffb0/0x1ffb0 B0=2/0 "
     "A1=0x20000/0x30000 S1=0x8000 F1=0x10000 B1=4/0 A2=0x40000/0x60000 S2=0x20000 F2=0x20000 B2=3/7",
     "{0,0,0,0x105}{1,0,0,0xffffffff}{2,0,0,0xffffffff}", "ZQ4725 series hub"},
    {"Zq8372", [] { return Pd(PdStringsBuilder("8372", 10).Static(0, {0}).RunState('1').SlaveAddress(0x28)); },
     "id=9 ver=2147483647 kinds=2 chunks=256/256 flags=dualBank A2=0x0/0x10000 S2=0x10000 S3=0x10000 slave=0x28",
     "{2,0,0,0x123}", "ZQ8372 series PD"},
    {"Zq8373", [] { return Pd(PdStringsBuilder("8373", 10).RunState('2').SlaveAddress(0x43).CodeSign('1')); },
     "id=10 ver=10 kinds=2 chunks=256/256 flags=codesignSupport,dualBank,hidToolCodesign,runningBank1,"
     "sizeFromImage A1=0x20000/0x30000 A2=0x0/0x10000 S2=0x10000 C2=0x20000/0x20000 A3=0x0/0x10000 S3=0x10000 "
     "C3=0x20000/0x20000 slave=0x43",
     "{2,0,0,0x123}", "ZQ8373 series PD"},
};

INSTANTIATE_TEST_SUITE_P(EveryChip, ChipRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ChipRow>& info) { return std::string(info.param.name); });

// A descriptor made from a chip id and version alone (an image without a device).
TEST(ChipInfoFromId, TakesTheLayoutOfThatChip) {
  EXPECT_EQ(Describe(ChipInfo(zqi::CHIP_ZQ4796, zqi::kChipVersionAbsent)),
            "id=5 ver=2147483647 kinds=0,1 chunks=256/256 flags=aaiParamSeparate,dualBank,fixedKeyArea,flashAddr24,"
            "fourthAreaUpdate,hasThirdArea,signAreaHead32,sizeFromImage A0=0x0/0x10000 S0=0x10000 C0=0xffa0/0x1ffa0 "
            "Z0=0x20000 A1=0x20000/0x30000 S1=0x10000 T1=0x40000 Z1=0x20000 F1=0x10000");
  EXPECT_EQ(Describe(ChipInfo(zqi::CHIP_ZQ472X, 31)), "id=2 ver=31 kinds=0 chunks=128/128 flags= S0=0x5000");
  EXPECT_EQ(Describe(ChipInfo(11, 10)), "id=11 ver=10 kinds= chunks=256/256 flags=");
}

// Vendor-string bytes name the chips behind the hub: each adds an item, in table order.
TEST(VendorString, AddsItemsOfOtherVendorsAndPdEntries) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  HubStringsBuilder b = Chip("4796", 50, 105);
  b.FormatLevel('3').VendorFormat("10");
  const std::pair<size_t, uint8_t> bytes[] = {{2, '1'},  {3, '3'},  {4, '3'},  {5, '1'},  {6, '3'},  {7, '1'},
                                              {8, '1'},  {9, '1'},  {10, '8'}, {12, '5'}, {13, '1'}, {14, '1'},
                                              {15, '1'}, {16, '1'}, {18, '1'}, {19, '4'}, {20, '1'}};
  for (const auto& [at, value] : bytes) b.Vendor(at, value);
  auto device = Hub(b);
  EXPECT_EQ(Items(*device),
            "{0,0,0,0x105}{0,0,1,0xffffffff}{1,0,0,0xffffffff}{3,0,0,0xffffffff}{3,0,1,0xffffffff}"
            "{3,2,0,0xffffffff}{3,3,0,0xffffffff}{3,4,0,0xffffffff}{3,5,0,0xffffffff}{3,6,0,0xffffffff}"
            "{3,7,0,0xffffffff}{6,1,0,0xffffffff}{6,2,0,0xffffffff}{6,9,0,0xffffffff}{7,1,0,0xffffffff}"
            "{7,4,0,0xffffffff}{7,8,0,0xffffffff}{7,10,0,0xffffffff}{7,11,0,0xffffffff}");
  ASSERT_EQ(device->pdList.size(), 2u);
  EXPECT_EQ(device->pdList[0].chipId, zqi::CHIP_ZQ8372);
  EXPECT_EQ(device->pdList[1].chipId, zqi::CHIP_ZQ8373);
  const ChipInfo& c = *device->chip;
  // '8' decodes to 8 and is reduced by 6: code-sign type 2.
  EXPECT_EQ(device->hubInfo()->vendor()[10], 2);
  EXPECT_TRUE(c.sharedFlash && c.codesignSupport && c.hidToolCodesign && c.hidIsp && c.ispExtend2);
  EXPECT_FALSE(c.codesignLevel5 || c.noPollAfterWrite);
}

TEST(VendorString, BelowFormatLevel3IsCleared) {
  testsupport::TempDir dir;
  dir.Write("ZQHub_test.ini", "[ZQHub]\nCheckShareFlashMode=1\n");
  devicetest::PlaceModulesIn(dir.path());
  // An image's record carries the vendor block whatever the level (discovery does not read it).
  auto& chip = sim::usb::AddZqHub(sim::usb::Tree::Get(), {&devicetest::FreshMachine().rootHub(), 1}, [] {
    sim::usb::ZqHubOptions o;
    o.pid3 = 0;
    o.strings = Chip("4796", 50, 105).VendorFormat("10").Vendor(3, '1').Vendor(10, '1').ServeVendor(true).Build();
    return o;
  }());
  auto record = devicetest::ReadHubRecord(chip.usb2());
  const auto vendor = chip.usb2().StringDescriptor(0x86);
  ASSERT_TRUE(vendor.has_value());
  for (size_t i = 2, n = 0; i + 1 < vendor->size() && n < zqi::kStringBlockSize; i += 2, ++n) {
    record->vendor()[n] = (*vendor)[i];
  }
  auto device = std::make_shared<IspDeviceInfo>(record);
  EXPECT_EQ(device->hubInfo()->vendor()[0], 0);
  EXPECT_EQ(Items(*device), "{0,0,0,0x105}{1,0,0,0xffffffff}");
  EXPECT_FALSE(device->chip->codesignSupport || device->chip->hidToolCodesign);
  EXPECT_TRUE(device->chip->sharedFlash);
}

TEST(Settings, ShowSupportFwKeepsOnlyTheKindsOfItsLowBits) {
  testsupport::TempDir dir;
  dir.Write("ZQHub.ini", "[UiOption]\nShowSupportFW=FFFFFF01\n");
  devicetest::PlaceModulesIn(dir.path());
  auto device = Hub(Chip("5300", 10, 0).Dynamic(9, '3'));
  EXPECT_EQ(Items(*device), "{0,0,0,0x105}");
  EXPECT_EQ(device->GetCodeSize(zqi::FW_KIND_PD), 0u);
}

TEST(Settings, SupportZq8372AddsThePdOfA4796AndLargeTransfers) {
  testsupport::TempDir dir;
  dir.Write("ZQHub.ini", "[ZQHub]\nSupportZQ8372=1\nSupportmultiINOUT=1\nHIDIsp=0\nHidPackWriteIsp=1\n");
  devicetest::PlaceModulesIn(dir.path());
  auto device = Hub(Chip("4796", 50, 105).FormatLevel('4').VendorFormat("10"));
  EXPECT_EQ(Items(*device), "{0,0,0,0x105}{1,0,0,0xffffffff}{3,0,0,0xffffffff}");
  EXPECT_TRUE(device->chip->multiInOut);
  EXPECT_FALSE(device->chip->hidIspEnabled);
  EXPECT_TRUE(device->chip->hidPackWriteIsp);
}

TEST(Decoding, Zq4796MaskRomOfProject001ActsAsHidToolHub) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  auto device = Hub(Chip("4796", 50, 105).MaskRom().MaskProject("1234", '0', "01").FormatLevel('3').VendorFormat("00"));
  const ChipInfo& c = *device->chip;
  EXPECT_TRUE(c.maskRomMode);
  EXPECT_EQ(device->hubInfo()->vendor()[15], 2);
  EXPECT_TRUE(c.hidIsp && c.noPollAfterWrite && c.shortHidWrite);
  EXPECT_TRUE(device->pdList.empty());
}

TEST(Decoding, Zq4725BondingBecomes0x98) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  EXPECT_EQ(Hub(Chip("4725", 11, 0x20))->hubInfo()->dynamic()[9], 0x98);
  EXPECT_EQ(Hub(Chip("4725", 20, 0xF8).MaskProject("1234", '1', "04"))->hubInfo()->dynamic()[9], 0x98);
  EXPECT_EQ(Hub(Chip("4725", 20, 0xF8))->hubInfo()->dynamic()[9], 0xF8);
}

TEST(Decoding, HidToolCodesignMovesTheSignAreaOfRevision50) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  auto device = Hub(Chip("4723", 50, 0).FormatLevel('3').VendorFormat("10").Vendor(10, '1').Vendor(15, '1'));
  EXPECT_TRUE(device->IsRevision50Hub());
  EXPECT_EQ(device->chip->signAddr0[0], 0x7C00u);
  EXPECT_EQ(device->chip->signAddr1[0], 0xFC00u);
}

TEST(Decoding, ThirtyTwoBitFlashAddressesComeFromTheFirmwareString) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  auto device = Hub(Chip("4796", 50, 105).FormatLevel('3').VendorFormat("10").FirmwareByte(6, 4));
  EXPECT_TRUE(device->chip->flashAddr32);
}

// The flags that single string bytes set, each row one byte at its boundary.
struct FlagRow {
  const char* name;
  std::function<HubStringsBuilder()> strings;
  std::vector<std::string> on, off;
  int vendor10 = -1;  // the decoded vendor byte 10, when the row checks it
};

void PrintTo(const FlagRow& row, std::ostream* os) { *os << row.name; }

class FlagRows : public ::testing::TestWithParam<FlagRow> {};

TEST_P(FlagRows, SetTheirFlagsAndNoOthers) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  const FlagRow& row = GetParam();
  auto device = Hub(row.strings());
  const std::string described = Describe(*device->chip);
  const size_t from = described.find(" flags=") + 7;
  const std::string flags = "," + described.substr(from, described.find(' ', from) - from) + ",";
  for (const std::string& flag : row.on) EXPECT_NE(flags.find("," + flag + ","), std::string::npos) << flag;
  for (const std::string& flag : row.off) EXPECT_EQ(flags.find("," + flag + ","), std::string::npos) << flag;
  if (row.vendor10 >= 0) {
    EXPECT_EQ(device->hubInfo()->vendor()[10], row.vendor10);
  }
}

HubStringsBuilder Vendor4796(uint8_t byte10, uint8_t byte15 = '0') {
  return Chip("4796", 50, 105).FormatLevel('3').VendorFormat("10").Vendor(10, byte10).Vendor(15, byte15);
}

const FlagRow kFlagRows[] = {
    // 32-bit flash addresses: 24-bit ones and the value 4 (not the character) in firmware byte 6.
    {"FirmwareByte6Is4", [] { return Vendor4796('0').FirmwareByte(6, 4); }, {"flashAddr24", "flashAddr32"}, {}},
    {"FirmwareByte6Is3", [] { return Vendor4796('0').FirmwareByte(6, 3); }, {"flashAddr24"}, {"flashAddr32"}},
    {"FirmwareByte6IsTheCharacter4",
     [] { return Vendor4796('0').FirmwareByte(6, '4'); },
     {"flashAddr24"},
     {"flashAddr32"}},
    {"FirmwareByte6WithoutFlashAddr24",
     [] { return Chip("4710", 10, 0).FormatLevel('3').VendorFormat("10").FirmwareByte(6, 4); },
     {},
     {"flashAddr24", "flashAddr32"}},
    // Vendor byte 10, the code-sign level: 7 and above are reduced by 6.
    {"Level5", [] { return Vendor4796('5'); }, {"codesignSupport", "codesignLevel5"}, {}, 5},
    {"Level6", [] { return Vendor4796('6'); }, {"codesignSupport"}, {"codesignLevel5"}, 6},
    {"Level7IsReducedTo1", [] { return Vendor4796('7', '1'); }, {"codesignSupport", "hidToolCodesign"}, {}, 1},
    {"Level8IsReducedTo2", [] { return Vendor4796('8', '1'); }, {"codesignSupport", "hidToolCodesign"}, {}, 2},
    {"Level11IsReducedTo5", [] { return Vendor4796('B'); }, {"codesignSupport", "codesignLevel5"}, {}, 5},
    {"Level0", [] { return Vendor4796('0', '1'); }, {"hidIsp"}, {"codesignSupport", "hidToolCodesign"}, 0},
    // The HID tool code-signs only at levels 1 and 2.
    {"HidToolLevel1", [] { return Vendor4796('1', '1'); }, {"hidToolCodesign", "hidIsp"}, {"codesignLevel5"}, 1},
    {"HidToolLevel2", [] { return Vendor4796('2', '1'); }, {"hidToolCodesign"}, {}, 2},
    {"HidToolLevel3", [] { return Vendor4796('3', '1'); }, {"codesignSupport", "hidIsp"}, {"hidToolCodesign"}, 3},
    {"NoHidToolAtLevel1", [] { return Vendor4796('1'); }, {"codesignSupport"}, {"hidToolCodesign", "hidIsp"}, 1},
    // ZQ4796 bondings of the Type-C function, at the ends of the list and just past them.
    {"Zq4796Bonding126", [] { return Chip("4796", 50, 126); }, {"typeC"}, {"codesignByBonding"}},
    {"Zq4796Bonding127", [] { return Chip("4796", 50, 127); }, {}, {"typeC"}},
    {"Zq4796Bonding36", [] { return Chip("4796", 50, 36); }, {"typeC", "codesignByBonding"}, {}},
    {"Zq4796Bonding48", [] { return Chip("4796", 50, 48); }, {"codesignByBonding"}, {"typeC"}},
    {"Zq4796Bonding119", [] { return Chip("4796", 50, 119); }, {}, {"typeC", "codesignByBonding"}},
};

INSTANTIATE_TEST_SUITE_P(SingleBytes, FlagRows, ::testing::ValuesIn(kFlagRows),
                         [](const ::testing::TestParamInfo<FlagRow>& info) { return std::string(info.param.name); });

// A second record built from the same enumerated record sees the bytes as the hub sent them.
TEST(Decoding, HappensOncePerEnumeratedRecord) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  auto& chip = sim::usb::AddZqHub(sim::usb::Tree::Get(), {&devicetest::FreshMachine().rootHub(), 1}, [] {
    sim::usb::ZqHubOptions o;
    o.pid3 = 0;
    o.strings = Chip("4796", 35, 40).Dynamic(10, 'C').FormatLevel('3').VendorFormat("10").Vendor(4, '1').Build();
    return o;
  }());
  auto record = devicetest::ReadHubRecord(chip.usb2());
  IspDeviceInfo first(record);
  IspDeviceInfo second(record);
  EXPECT_EQ(Describe(*first.chip), Describe(*second.chip));
  EXPECT_EQ(Items(first), Items(second));
  EXPECT_EQ(second.chip->chipVersion, 35);  // 'C' has bit 2 clear as sent, set once decoded
  EXPECT_TRUE(second.HasFwItem({zqi::FW_KIND_SCALER, zqi::FW_VENDOR_REALTEK, 0}));
}

TEST(ProjectString, SplitsAtUnderscoresFromFormatLevel8) {
  testsupport::TempDir dir;
  devicetest::PlaceModulesIn(dir.path());
  auto three = Hub(Chip("4796", 50, 105).FormatLevel('8').Project("DOCK_X1_REV_B"));
  EXPECT_EQ(three->projectPart1, "DOCK");
  EXPECT_EQ(three->projectPart2, "X1");
  EXPECT_EQ(three->projectPart3, "REV_B");
  auto one = Hub(Chip("4796", 50, 105).FormatLevel('8').Project("DOCK"), 0x105);
  EXPECT_EQ(one->projectPart1, "DOCK");
  EXPECT_EQ(one->projectPart2, "");
  auto older = Hub(Chip("4796", 50, 105).FormatLevel('7').Project("DOCK_X1").ServeProject(true));
  EXPECT_EQ(older->projectPart1, "");
}

}  // namespace

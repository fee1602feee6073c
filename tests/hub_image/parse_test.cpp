// Hub image files split into regions: every layout of every chip, the broken files and their
// codes, and the helpers of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hub_image_fixture.h"

namespace hubimagetest {
namespace {

using namespace zqi;
using sim::hub::BuildHubImage;
using sim::hub::ContainerSpec;
using sim::hub::Fault;
using sim::hub::HubImage;
using sim::hub::ImageSpec;
using sim::hub::Layout;
using sim::hub::PlainSpec;
using sim::hub::RomSpec;
using sim::hub::WithFault;

class ParseTest : public HubImageTest {};

std::string Describe(const ImageSpec& recipe, bool device) {
  static const char* kLayouts[] = {"plain", "container", "rom"};
  return "chip " + std::to_string(static_cast<uint32_t>(recipe.chip)) + " rev " + std::to_string(recipe.revision) +
         " " + kLayouts[static_cast<int>(recipe.layout)] + (recipe.trailer ? " with table" : "") +
         (device ? " for a device" : "");
}

TEST_F(ParseTest, EachLayoutSplitsIntoItsRegions) {
  Start();
  struct Case {
    ImageSpec recipe;
    bool device;
  };
  auto withTable = [](ImageSpec recipe) {
    recipe.trailer = true;
    return recipe;
  };
  auto variant = [](ImageSpec recipe, uint8_t value) {
    recipe.hub.variant = value;
    return recipe;
  };
  const Case cases[] = {
      {PlainSpec(ChipId::kZq4710, 3), false},
      {PlainSpec(ChipId::kZq4710, 5), false},
      {PlainSpec(ChipId::kZq472x, 0), false},
      {PlainSpec(ChipId::kZq4723, 20), false},
      {PlainSpec(ChipId::kZq4723, 50), false},
      {PlainSpec(ChipId::kZq4723v60, 60), false},
      {PlainSpec(ChipId::kZq4796, 20), false},
      {PlainSpec(ChipId::kZq4796, 50), false},
      {PlainSpec(ChipId::kZq4797, 10), false},
      {PlainSpec(ChipId::kZq5300, 10), false},
      {PlainSpec(ChipId::kZq4725, 20), false},
      {PlainSpec(ChipId::kZq4725, 30), false},
      {variant(PlainSpec(ChipId::kZq4725, 30), 0xA5), false},
      {PlainSpec(ChipId::kZq4710, 3), true},
      {PlainSpec(ChipId::kZq4723, 20), true},
      {PlainSpec(ChipId::kZq5300, 10), true},
      {PlainSpec(ChipId::kZq4725, 30), true},
      {withTable(PlainSpec(ChipId::kZq4796, 50)), false},
      {withTable(PlainSpec(ChipId::kZq4723, 50)), true},
      {ContainerSpec(ChipId::kZq4796, 50), false},
      {ContainerSpec(ChipId::kZq4725, 30), false},
      {ContainerSpec(ChipId::kZq4725, 20), true},
      {withTable(ContainerSpec(ChipId::kZq4796, 50)), false},
      {withTable(ContainerSpec(ChipId::kZq4725, 30)), true},
      {RomSpec(ChipId::kZq4710, 3), true},
      {RomSpec(ChipId::kZq472x, 0), true},
      {RomSpec(ChipId::kZq4723, 20), true},
      {RomSpec(ChipId::kZq4723, 50), true},
      {RomSpec(ChipId::kZq4723v60, 60), true},
      {RomSpec(ChipId::kZq4796, 20), true},
      {RomSpec(ChipId::kZq4796, 50), true},
      {RomSpec(ChipId::kZq4797, 10), true},
      {RomSpec(ChipId::kZq5300, 10), true},
      {RomSpec(ChipId::kZq4725, 20), true},
      {RomSpec(ChipId::kZq4725, 30), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.recipe, c.device));
    const HubImage image = BuildHubImage(c.recipe);
    std::shared_ptr<FwImage> out;
    ASSERT_EQ(Parse(image, c.device ? Device(c.recipe.chip, c.recipe.revision) : nullptr, out), ZQ_NO_ERR);
    EXPECT_EQ(Regions(*out), image.regions);
    EXPECT_EQ(Bytes(*out), image.loaded);
    EXPECT_EQ(out->format, c.recipe.layout == Layout::kRom ? FW_FORMAT_ROM : FW_FORMAT_BIN);
  }
}

TEST_F(ParseTest, EachBrokenImageFailsWithItsCode) {
  Start();
  struct Case {
    Fault fault;
    ImageSpec recipe;
    bool device;
    ResultCode expected;
  };
  auto withTable = [](ImageSpec recipe) {
    recipe.trailer = true;
    return recipe;
  };
  const Case cases[] = {
      {Fault::kTooShort, PlainSpec(ChipId::kZq4796, 50), false, ZQ_ERR_SEEK_FILE},
      {Fault::kZeroSizeRegion, PlainSpec(ChipId::kZq4796, 50), false, FW_ERR_FILE_SIZE},
      {Fault::kZeroSizeRegion, PlainSpec(ChipId::kZq4725, 30), true, FW_ERR_FILE_SIZE},
      {Fault::kRegionPastEnd, PlainSpec(ChipId::kZq4796, 50), false, FW_ERR_FILE_SIZE},
      {Fault::kTagOfOtherKind, PlainSpec(ChipId::kZq4796, 50), false, FW_ERR_FILE_FORMAT},
      {Fault::kUnknownTag, PlainSpec(ChipId::kZq4723, 20), true, FW_ERR_FILE_FORMAT},
      {Fault::kUnknownTag, ContainerSpec(ChipId::kZq4796, 50), false, FW_ERR_FILE_FORMAT},
      {Fault::kWrongCheckByte, PlainSpec(ChipId::kZq5300, 10), true, ISP_ERR_SIGNATURE_CHECKSUM},
      {Fault::kWrongCheckByte, PlainSpec(ChipId::kZq4725, 30), true, ISP_ERR_SIGNATURE_CHECKSUM},
      {Fault::kWrongCheckByte, ContainerSpec(ChipId::kZq4725, 20), true, ISP_ERR_SIGNATURE_CHECKSUM},
      {Fault::kNoChipToken, PlainSpec(ChipId::kZq4796, 50), false, FW_ERR_FILE_CHIP_ID},
      {Fault::kSmallHubRegion, ContainerSpec(ChipId::kZq4796, 50), false, FW_ERR_FILE_SIZE},
      {Fault::kRecordTooLarge, withTable(PlainSpec(ChipId::kZq4796, 50)), false, FW_ERR_FILE_SIZE},
      {Fault::kRecordOfOtherKind, withTable(PlainSpec(ChipId::kZq4796, 50)), false, FW_ERR_FILE_FORMAT},
      {Fault::kRecordOfOtherKind, withTable(ContainerSpec(ChipId::kZq4725, 30)), false, FW_ERR_FILE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.recipe, c.device) + " fault " + std::to_string(static_cast<int>(c.fault)));
    std::shared_ptr<FwImage> out = std::make_shared<FwImage>();
    EXPECT_EQ(Parse(BuildHubImage(WithFault(c.recipe, c.fault)),
                    c.device ? Device(c.recipe.chip, c.recipe.revision) : nullptr, out),
              c.expected);
    EXPECT_EQ(out, nullptr);
  }
}

// The check byte is a guard of the ZQ5300 and ZQ4725 only, and only against a device.
TEST_F(ParseTest, TheCheckByteCountsOnlyForAZq5300OrZq4725Device) {
  Start();
  for (const ImageSpec& recipe : {PlainSpec(ChipId::kZq4796, 50), PlainSpec(ChipId::kZq4723, 20)}) {
    std::shared_ptr<FwImage> out;
    EXPECT_EQ(
        Parse(BuildHubImage(WithFault(recipe, Fault::kWrongCheckByte)), Device(recipe.chip, recipe.revision), out),
        ZQ_NO_ERR);
  }
  std::shared_ptr<FwImage> out;
  EXPECT_EQ(Parse(BuildHubImage(WithFault(PlainSpec(ChipId::kZq5300, 10), Fault::kWrongCheckByte)), nullptr, out),
            ZQ_NO_ERR);
}

// A region size of 0 used to split the rest of the file for ever.
TEST_F(ParseTest, ARegionOfNoBytesIsRefusedInsteadOfSplitForEver) {
  Start();
  // A record of 0 KiB after the hub region.
  ImageSpec table = PlainSpec(ChipId::kZq4796, 50);
  table.regions = {RegionOf(0), RegionOf(1)};
  table.trailer = true;
  table.recordSizeKiB = {std::nullopt, 0};
  // A ZQ4710 takes sizes from its own layout: none for a kind it does not carry.
  ImageSpec layout = PlainSpec(ChipId::kZq4710, 3);
  layout.regions = {RegionOf(0), RegionOf(1, 4096)};
  struct Case {
    ImageSpec recipe;
    bool device;
  } const cases[] = {{table, false}, {table, true}, {layout, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.recipe, c.device));
    std::shared_ptr<FwImage> out;
    EXPECT_EQ(Parse(BuildHubImage(c.recipe), c.device ? Device(c.recipe.chip, c.recipe.revision) : nullptr, out),
              FW_ERR_FILE_SIZE);
  }
}

TEST_F(ParseTest, AShortFileIsPaddedToItsHubRegionAndSummedAgain) {
  Start();
  const HubImage short4096 = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kShortPadded));
  ASSERT_EQ(short4096.file.size(), 4096u);
  std::shared_ptr<FwImage> out;
  ASSERT_EQ(Parse(short4096, nullptr, out), ZQ_NO_ERR);
  ASSERT_EQ(out->size, 0x10000u);
  EXPECT_EQ(Bytes(*out), short4096.loaded);
  EXPECT_TRUE(std::equal(short4096.file.begin(), short4096.file.end(), out->data.begin()));
  EXPECT_TRUE(std::all_of(out->data.begin() + 4096, out->data.end() - 2, [](uint8_t b) { return b == 0xFF; }));
  const uint32_t sum = CalcCheckSum(out->data.data(), out->size - 2);
  EXPECT_EQ(out->data[out->size - 2], static_cast<uint8_t>(sum >> 8));
  EXPECT_EQ(out->data[out->size - 1], static_cast<uint8_t>(sum));
  EXPECT_EQ(Regions(*out), short4096.regions);

  const HubImage tooShort = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kTooShort));
  ASSERT_EQ(tooShort.file.size(), 4095u);
  EXPECT_EQ(Parse(tooShort, Device(ChipId::kZq4796, 50), out), ZQ_ERR_SEEK_FILE);
}

TEST_F(ParseTest, BytesWithoutAKnownTagAfterTheHubRegionBecomeOneRegionOfNoKind) {
  Start();
  ImageSpec recipe = PlainSpec(ChipId::kZq4723, 50);
  recipe.tail.assign(3000, 0x5A);
  const HubImage image = BuildHubImage(recipe);
  std::shared_ptr<FwImage> out;
  ASSERT_EQ(Parse(image, nullptr, out), ZQ_NO_ERR);
  ASSERT_EQ(out->regions.size(), 2u);
  EXPECT_EQ(out->regions[1].item.kind, kFwKindNone);
  EXPECT_EQ(out->regions[1].offset + out->regions[1].size, image.file.size());
  EXPECT_EQ(Regions(*out), image.regions);
}

TEST_F(ParseTest, PrdyIsAlwaysThePdInsideTheHub) {
  Start();
  ImageSpec recipe = PlainSpec(ChipId::kZq5300, 10);
  recipe.regions = {RegionOf(0), RegionOf(3, 8192)};
  std::shared_ptr<FwImage> out;
  ASSERT_EQ(Parse(BuildHubImage(recipe), nullptr, out), ZQ_NO_ERR);
  ASSERT_EQ(out->regions.size(), 2u);
  EXPECT_EQ(out->regions[1].item.kind, FW_KIND_PD);
}

TEST_F(ParseTest, ContainerSlotsEndAtTheFirstSlotWithoutAKind) {
  Start();
  ImageSpec recipe = ContainerSpec(ChipId::kZq4725, 30);
  recipe.regions = {RegionOf(0), RegionOf(1), RegionOf(2)};
  recipe.slots = std::array<uint8_t, 4>{1, 2, 0, 3};
  std::shared_ptr<FwImage> out;
  const HubImage image = BuildHubImage(recipe);
  ASSERT_EQ(Parse(image, nullptr, out), ZQ_NO_ERR);
  std::vector<uint32_t> kinds;
  for (const FwRegion& r : out->regions) kinds.push_back(r.item.kind);
  EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 1, kFwKindNone}));
  EXPECT_EQ(out->regions.back().offset + out->regions.back().size, image.file.size());
  EXPECT_EQ(out->regions[0].offset, 16u);
}

TEST_F(ParseTest, AContainerCutsOnlyItsHubSlotToTheBytesLeft) {
  Start();
  ImageSpec hubLast = ContainerSpec(ChipId::kZq4796, 50);
  hubLast.regions = {RegionOf(1), RegionOf(0, 0, 0x8000)};
  const HubImage cut = BuildHubImage(hubLast);
  std::shared_ptr<FwImage> out;
  ASSERT_EQ(Parse(cut, nullptr, out), ZQ_NO_ERR);
  ASSERT_EQ(out->regions.size(), 2u);
  EXPECT_EQ(out->regions[1].size, 0x8000u);
  EXPECT_EQ(Regions(*out), cut.regions);

  ImageSpec otherLast = ContainerSpec(ChipId::kZq4796, 50);
  otherLast.regions = {RegionOf(0), RegionOf(1, 0, 0x8000)};
  EXPECT_EQ(Parse(BuildHubImage(otherLast), nullptr, out), FW_ERR_FILE_SIZE);
}

// The second bank's tag is read only where a whole header follows it.
TEST_F(ParseTest, ARomWhoseSecondBankIsCutKeepsItsFirstBank) {
  Start();
  const ImageSpec recipe = RomSpec(ChipId::kZq4796, 50);
  const HubImage image = BuildHubImage(WithFault(recipe, Fault::kSecondBankCut));
  std::shared_ptr<FwImage> out;
  ASSERT_EQ(Parse(image, Device(recipe.chip, recipe.revision), out), ZQ_NO_ERR);
  EXPECT_EQ(Regions(*out), image.regions);
  ASSERT_EQ(out->regions.size(), 1u);
  EXPECT_EQ(out->regions[0].offset, 0u);
}

TEST_F(ParseTest, ExperimentalIspTakesARomAsOneHubRegion) {
  Start("ExperimentalISP=1\n");
  const HubImage image = BuildHubImage(RomSpec(ChipId::kZq4723, 20, 0x0321));
  std::shared_ptr<FwImage> out;
  ASSERT_EQ(Parse(image, Device(ChipId::kZq4723, 20), out), ZQ_NO_ERR);
  EXPECT_EQ(Regions(*out), (std::vector<sim::hub::PlacedRegion>{{0, image.file.size(), 0, 0x0321}}));
}

TEST_F(ParseTest, ARomForAHidCodeSignHubIsRefused) {
  Start();
  const HubImage image = BuildHubImage(RomSpec(ChipId::kZq4723, 20));
  std::shared_ptr<FwImage> out;
  auto device = Device(Strings(ChipId::kZq4723, 20).Vendor(10, '1').Vendor(15, '1'));
  ASSERT_TRUE(device->chip->hidToolCodesign);
  EXPECT_EQ(Parse(image, device, out), CS_ERR_NOT_SUPPORT);
  // The same bytes named ".bin" are a plain file.
  EXPECT_EQ(Parse(image, device, out, 0, "hub.bin"), ZQ_NO_ERR);
}

TEST_F(ParseTest, AKindTheDeviceDoesNotListIsNotSupported) {
  Start();
  const HubImage image = BuildHubImage(PlainSpec(ChipId::kZq4796, 50));
  std::shared_ptr<FwImage> out;
  EXPECT_EQ(Parse(image, Device(ChipId::kZq4796, 50), out, FW_KIND_SD), ISP_ERR_NOT_SUPPORT);
  EXPECT_EQ(Parse(image, Device(ChipId::kZq4796, 50), out, FW_KIND_ANY), ISP_ERR_NOT_SUPPORT);
  EXPECT_EQ(parser_->ParseImageFile(dir_ / "missing.bin", 0, nullptr, out), ZQ_ERR_OPEN_FILE);
}

FwImage ImageOf(std::vector<uint8_t> bytes) {
  FwImage image;
  image.size = bytes.size();
  image.data = std::move(bytes);
  return image;
}

TEST(RegionKind, TagsNameKindsAndTooFewBytesNameNone) {
  std::vector<uint8_t> bytes(1024, 0);
  std::memcpy(&bytes[252], "PRDY", 4);
  std::memcpy(&bytes[512 + 252], "RDSC", 4);
  std::memcpy(&bytes[768 + 252], "XROM", 4);  // 4 bytes short of a whole header
  const FwImage image = ImageOf(std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
  struct Case {
    uint64_t offset;
    ResultCode code;
    uint32_t kind;
  } const cases[] = {{0, ZQ_NO_ERR, 2},   {512, ZQ_NO_ERR, 5},  {256, ZQ_NO_ERR, 9},
                     {768, ZQ_NO_ERR, 9}, {1020, ZQ_NO_ERR, 9}, {1021, FW_ERR_FILE_SIZE, 77}};
  for (const Case& c : cases) {
    uint32_t kind = 77;
    EXPECT_EQ(GetFwRegionKind(image, c.offset, kind), c.code) << c.offset;
    EXPECT_EQ(kind, c.kind) << c.offset;
  }
  uint32_t kind = 0;
  EXPECT_EQ(GetFwRegionKind(FwImage(), 0, kind), FW_ERR_INVALID_PARAM);
}

TEST(RegionTable, RecordsAreReadFromTheEndUntilAnUnknownTag) {
  std::vector<uint8_t> bytes(1024, 0);
  auto record = [&](size_t end, uint8_t kib, const char* tag) {
    bytes[end - 5] = kib;
    std::memcpy(&bytes[end - 4], tag, 4);
  };
  record(1024, 3, "HOST");
  record(960, 7, "XROM");
  record(896, 9, "ABCD");  // ends the table
  record(832, 1, "RDSD");
  std::vector<FwRegionRecord> table;
  ASSERT_TRUE(GetFwRegionTable(ImageOf(bytes), table));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].kind, 1u);
  EXPECT_EQ(table[0].size, 3u * 1024);
  EXPECT_EQ(table[1].kind, 0u);
  EXPECT_EQ(table[1].size, 7u * 1024);
  // Short files are not searched; a zero tag at the end means no table.
  EXPECT_FALSE(GetFwRegionTable(ImageOf(std::vector<uint8_t>(bytes.end() - 895, bytes.end())), table));
  EXPECT_TRUE(table.empty());
  bytes.resize(1024 + 64);
  EXPECT_FALSE(GetFwRegionTable(ImageOf(bytes), table));
}

TEST(CheckSum, IsThePlainSumOfTheBytes) {
  const uint8_t bytes[] = {0xFF, 0xFF, 0x01, 0x80};
  EXPECT_EQ(CalcCheckSum(bytes, 4), 0x27Fu);
  EXPECT_EQ(CalcCheckSum(bytes, 0), 0u);
  std::vector<uint8_t> many(70000, 0xFF);
  EXPECT_EQ(CalcCheckSum(many.data(), many.size()), 70000u * 0xFF);
}

}  // namespace
}  // namespace hubimagetest

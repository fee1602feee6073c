// The hub image builder: each layout's bytes at the places the file format gives them, broken
// variants that break only what they name, and the stamping prediction. Offsets here are written
// out from the format, not taken from the builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "sim/hub_image.h"
#include "test_support.h"

namespace {

using namespace sim::hub;

std::string Text(const Bytes& b, size_t at, size_t n) {
  return at + n <= b.size() ? std::string(b.begin() + at, b.begin() + at + n) : std::string("<past end>");
}
uint32_t Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Sum(const Bytes& b, size_t from, size_t n) {
  uint32_t s = 0;
  for (size_t i = from; i < from + n; ++i) s += b[i];
  return s;
}
// The two bytes after a region's summed range: the low 16 bits of its sum, high byte first.
bool SumHolds(const Bytes& b, size_t offset, size_t size) {
  uint32_t s = Sum(b, offset, size - 2) & 0xFFFF;
  return b[offset + size - 2] == (s >> 8) && b[offset + size - 1] == (s & 0xFF);
}
uint8_t Check(uint32_t kind, uint8_t sizeByte) {
  return static_cast<uint8_t>(sizeByte + kCheckAddend[kind] + kCheckFixedAddend);
}
std::set<size_t> Differences(const Bytes& a, const Bytes& b) {
  std::set<size_t> at;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) at.insert(i);
  return at;
}
std::set<size_t> Range(size_t from, size_t n) {
  std::set<size_t> r;
  for (size_t i = from; i < from + n; ++i) r.insert(i);
  return r;
}
std::set<size_t> Join(std::set<size_t> a, const std::set<size_t>& b) {
  a.insert(b.begin(), b.end());
  return a;
}
Region Part(uint32_t kind, uint32_t size = 0, uint16_t version = 0x0105) {
  Region r;
  r.kind = kind;
  r.size = size;
  r.version = version;
  return r;
}
// Every kind the chip carries, one region each.
ImageSpec Whole(ChipId chip, int revision) {
  ImageSpec recipe;
  recipe.chip = chip;
  recipe.revision = revision;
  return recipe;
}
StampInputs Serial(const std::string& serial, bool withDevice) {
  StampInputs in;
  in.serial = serial;
  in.withDevice = withDevice;
  return in;
}

bool Within(const std::set<size_t>& changed, const std::set<size_t>& allowed) {
  return std::includes(allowed.begin(), allowed.end(), changed.begin(), changed.end());
}

// --- where each chip keeps its identity in a hub region

// The chip a reader finds: the first of these tests, in this order, that matches.
std::pair<ChipId, int> DetectChip(const Bytes& b) {
  if (Text(b, 464, 7) == "ZQI5664" || Text(b, 464, 7) == "ZQI5719") return {ChipId::kZq472x, -1};
  auto digits = [&](size_t at) { return (b[at] - '0') * 10 + (b[at + 1] - '0'); };
  struct Token {
    const char* text;
    size_t at;
    ChipId chip;
  };
  const Token tokens[] = {
      {"4723", 553, ChipId::kZq4723},    {"4710", 553, ChipId::kZq4710}, {"5300", 553, ChipId::kZq5300},
      {"4723", 569, ChipId::kZq4723v60}, {"4710", 515, ChipId::kZq4710}, {"4796", 585, ChipId::kZq4796},
      {"4797", 585, ChipId::kZq4797},    {"4725", 601, ChipId::kZq4725}, {"4725", 489, ChipId::kZq4725}};
  for (const Token& t : tokens) {
    if (Text(b, t.at, 4) != t.text) continue;
    const int revision = digits(t.at + 4);
    if (t.chip == ChipId::kZq4723 && revision >= 60) return {ChipId::kZq4723v60, revision};
    return {t.chip, revision};
  }
  return {ChipId::kUnknown, -1};
}

struct ChipCase {
  ChipId chip;
  int revision;
  uint8_t variant;
  size_t size;                              // the chip's hub code size
  std::string token;                        // the chip's number as the region names it
  size_t tokenAt;                           // ... and where; its revision digits follow
  size_t basic, firmware, vendor, project;  // string-block copies (0: none)
};

const ChipCase kChips[] = {
    {ChipId::kZq4710, 3, 0, 0x6000, "4710", 553, 544, 576, 0, 0},
    {ChipId::kZq4710, 5, 0, 0x6000, "4710", 515, 506, 538, 0, 0},
    {ChipId::kZq472x, 0, 0, 0x5000, "ZQI5664", 464, 544, 0, 0, 0},
    {ChipId::kZq4723, 20, 0, 0x6000, "4723", 553, 544, 576, 608, 640},
    {ChipId::kZq4723, 50, 0, 0x8000, "4723", 553, 544, 576, 608, 640},
    {ChipId::kZq4723v60, 60, 0, 0x10000, "4723", 569, 560, 592, 624, 656},
    {ChipId::kZq4796, 50, 0, 0x10000, "4796", 585, 576, 608, 706, 736},
    {ChipId::kZq4797, 20, 0, 0xC000, "4797", 585, 576, 608, 706, 736},
    {ChipId::kZq5300, 10, 0, 0x8000, "5300", 553, 544, 0, 0, 0},
    {ChipId::kZq4725, 20, 0, 0xB000, "4725", 601, 592, 624, 656, 688},
    {ChipId::kZq4725, 30, 0xA5, 0x10000, "4725", 489, 480, 512, 544, 816},
};

class EveryChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(EveryChip, HubRegionCarriesHeaderTokenAndStringBlocks) {
  const ChipCase& c = GetParam();
  ImageSpec recipe = PlainSpec(c.chip, c.revision, 0, 0x1234);
  recipe.hub.variant = c.variant;
  recipe.hub.vid = 0x2B1D;
  recipe.hub.pid = 0x0E47;
  const HubImage image = BuildHubImage(recipe);
  const Bytes& b = image.file;

  ASSERT_EQ(b.size(), c.size);
  EXPECT_EQ(Text(b, 252, 4), "XROM");
  EXPECT_EQ(b[251], c.size / 1024);
  EXPECT_EQ(b[250], Check(0, static_cast<uint8_t>(c.size / 1024)));
  EXPECT_EQ(b[256], c.variant);
  EXPECT_EQ(Le16(b, 257), 0x2B1Du);
  EXPECT_EQ(Le16(b, 261), 0x0E47u);
  EXPECT_EQ(Le16(b, 270), 0x1234u);
  EXPECT_TRUE(SumHolds(b, 0, b.size()));
  EXPECT_EQ(b[b.size() - 3], 0xFF);  // the end marker stamping turns into 0x80

  EXPECT_EQ(Text(b, c.tokenAt, c.token.size()), c.token);
  EXPECT_EQ(DetectChip(b), std::make_pair(c.chip, c.chip == ChipId::kZq472x ? -1 : c.revision));
  EXPECT_EQ(DetectChip(BuildHubImage(WithFault(recipe, Fault::kNoChipToken)).file).first, ChipId::kUnknown);
  if (c.chip != ChipId::kZq472x) {
    char digits[3];
    snprintf(digits, sizeof digits, "%02d", c.revision);
    EXPECT_EQ(Text(b, c.tokenAt + 4, 2), digits);
  }
  // Each copy is 31 bytes after the copy's own offset (the project block's: 15).
  const sim::usb::HubStrings strings =
      sim::usb::HubStringsBuilder(c.chip == ChipId::kZq472x ? "5664" : c.token, c.revision).Build();
  EXPECT_EQ(Text(b, c.basic + 1 + 8, 4), c.chip == ChipId::kZq472x ? "5664" : c.token);
  EXPECT_EQ(Text(b, c.basic + 1 + 27, 4), Text(strings.basic, 27, 4));
  if (c.firmware) {
    EXPECT_EQ(Text(b, c.firmware + 1, 31), Text(strings.firmware, 0, 31));
  }
  if (c.vendor) {
    EXPECT_EQ(Text(b, c.vendor + 1, 21), Text(strings.vendor, 0, 21));
  }
  if (c.project) {
    EXPECT_EQ(Text(b, c.project + 1, 12), "ZQ_DOCK_DEMO");
  }
  // The tool string is plain: 28 bytes from its offset between 0x20 and 0x40.
  for (size_t i = c.basic; i < c.basic + 28; ++i) EXPECT_TRUE(b[i] >= 0x20 && b[i] <= 0x40) << i;

  ASSERT_EQ(image.regions.size(), 1u);
  EXPECT_EQ(image.regions[0], (PlacedRegion{0, c.size, 0, 0x1234}));
  EXPECT_EQ(image.loaded, image.file);
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryChip, ::testing::ValuesIn(kChips));

TEST(HubImage, PortAndBondingBytesFollowEachChip) {
  struct Case {
    ChipId chip;
    uint8_t variant, bonding;
    std::vector<std::pair<size_t, uint8_t>> bytes;
  };
  const Case cases[] = {
      // The ZQ4723 keeps two bonding bits as clear bits of 280 (bit 6) and 285 (bit 7).
      {ChipId::kZq4723, 0, 0x02, {{277, 3}, {265, 2}, {280, 0x00}, {285, 0x80}}},
      {ChipId::kZq4723, 0, 0x08, {{280, 0x40}, {285, 0x00}}},
      {ChipId::kZq4723v60, 0, 0x0A, {{280, 0x00}, {285, 0x00}}},
      {ChipId::kZq4796, 0, 0x68, {{277, 3}, {265, 2}, {280, 0x68}}},
      {ChipId::kZq4797, 0, 0x11, {{280, 0x11}}},
      {ChipId::kZq4725, 0, 0xB8, {{280, 0xB8}, {272, 0x00}}},
      {ChipId::kZq4725, 0xA6, 0xB8, {{256, 0xA6}, {263, '3'}, {264, '2'}, {272, 0xB8}, {280, 0x00}}},
      {ChipId::kZq4710, 0, 0x55, {{280, 0x00}, {277, 3}}},
  };
  for (const Case& c : cases) {
    ImageSpec recipe = PlainSpec(c.chip, c.chip == ChipId::kZq4725 ? 30 : 20);
    recipe.hub.variant = c.variant;
    recipe.hub.bonding = c.bonding;
    recipe.hub.superSpeedPorts = 3;
    recipe.hub.highSpeedPorts = 2;
    const Bytes b = BuildHubImage(recipe).file;
    for (auto [at, value] : c.bytes) EXPECT_EQ(b[at], value) << static_cast<int>(c.chip) << " byte " << at;
  }
}

// --- layouts

TEST(HubImage, PlainFileWithoutTableHoldsTheChipsRegionsBackToBack) {
  const HubImage image = BuildHubImage(Whole(ChipId::kZq4725, 20));
  const Bytes& b = image.file;
  // ZQ4725 below version 30: hub 0xB000, "PRDY" 0xD000, "HOST" 0x8000.
  ASSERT_EQ(b.size(), 0xB000u + 0xD000 + 0x8000);
  const std::vector<PlacedRegion> expected = {
      {0, 0xB000, 0, 0x0105}, {0xB000, 0xD000, 2, 0x0105}, {0x18000, 0x8000, 1, 0x0105}};
  EXPECT_EQ(image.regions, expected);
  const char* tags[] = {"XROM", "PRDY", "HOST"};
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = expected[i].offset, size = expected[i].size;
    EXPECT_EQ(Text(b, at + 252, 4), tags[i]);
    EXPECT_EQ(b[at + 251], size / 1024);
    EXPECT_EQ(b[at + 250], Check(expected[i].kind, static_cast<uint8_t>(size / 1024)));
    EXPECT_TRUE(SumHolds(b, at, size));
  }
}

TEST(HubImage, TailBytesAndTheRecordTableFormTheLastRegion) {
  ImageSpec recipe = PlainSpec(ChipId::kZq4796, 50, 0, 0x0201);
  recipe.regions.push_back(Part(1, 0x2000, 0x0302));
  recipe.regions.push_back(Part(4, 0x1000, 0x0403));
  recipe.tail = Bytes(100, 0x5A);
  recipe.trailer = true;
  const HubImage image = BuildHubImage(recipe);
  const Bytes& b = image.file;
  const size_t regions = 0x10000 + 0x2000 + 0x1000;
  ASSERT_EQ(b.size(), regions + 100 + 3 * 64);
  EXPECT_EQ(Text(b, 0x12000 + 252, 4), "RDSD");
  // The record at the lowest address describes the first region; each ends in its size and tag.
  const size_t table = regions + 100;
  const std::pair<uint8_t, std::string> records[] = {{64, "XROM"}, {8, "HOST"}, {4, "RDSD"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b[table + 64 * i + 59], records[i].first);
    EXPECT_EQ(Text(b, table + 64 * i + 60, 4), records[i].second);
  }
  const std::vector<PlacedRegion> expected = {{0, 0x10000, 0, 0x0201},
                                              {0x10000, 0x2000, 1, 0x0302},
                                              {0x12000, 0x1000, 4, 0x0403},
                                              {regions, 100 + 3 * 64, kKindNone, 0xFFFFFFFF}};
  EXPECT_EQ(image.regions, expected);
}

TEST(HubImage, PrdyOfKindThreeReadsAsKindTwo) {
  ImageSpec recipe = PlainSpec(ChipId::kZq5300, 10);
  recipe.regions.push_back(Part(3, 0x1000));
  const HubImage image = BuildHubImage(recipe);
  EXPECT_EQ(Text(image.file, 0x8000 + 252, 4), "PRDY");
  EXPECT_EQ(image.file[0x8000 + 250], Check(3, 4));
  ASSERT_EQ(image.regions.size(), 2u);
  EXPECT_EQ(image.regions[1].kind, 2u);
}

TEST(HubImage, ContainerNamesItsSlotsAndLayout) {
  struct Case {
    ChipId chip;
    int revision;
    char layout;
    std::array<uint8_t, 4> slots;
    std::vector<std::pair<uint32_t, uint32_t>> regions;  // kind, size
  };
  const Case cases[] = {
      {ChipId::kZq4725, 30, '2', {1, 3, 2, 0}, {{0, 0x10000}, {2, 0x20000}, {1, 0x8000}}},
      {ChipId::kZq4796, 50, '1', {1, 1, 0, 0}, {{0, 0x10000}, {1, 0x10000}}},
      {ChipId::kZq4710, 3, '2', {1, 0, 0, 0}, {{0, 0x6000}}},
  };
  for (const Case& c : cases) {
    ImageSpec recipe = ContainerSpec(c.chip, c.revision, 0x0777);
    recipe.containerLayout = c.layout;
    const HubImage image = BuildHubImage(recipe);
    const Bytes& b = image.file;
    EXPECT_EQ(Text(b, 1, 5), "ZQHUB");
    EXPECT_EQ(b[13], static_cast<uint8_t>(c.layout));
    EXPECT_EQ(Bytes(b.begin() + 7, b.begin() + 11), Bytes(c.slots.begin(), c.slots.end()));
    uint64_t offset = 16;
    ASSERT_EQ(image.regions.size(), c.regions.size());
    for (size_t i = 0; i < c.regions.size(); ++i) {
      EXPECT_EQ(image.regions[i], (PlacedRegion{offset, c.regions[i].second, c.regions[i].first, 0x0777}));
      EXPECT_EQ(Le16(b, offset + 270), 0x0777u);
      EXPECT_TRUE(SumHolds(b, offset, c.regions[i].second));
      offset += c.regions[i].second;
    }
    EXPECT_EQ(b.size(), offset);
  }
}

TEST(HubImage, ContainerLeavesKindsWithoutSlotToTheLastRegion) {
  ImageSpec recipe = ContainerSpec(ChipId::kZq4796, 50);
  recipe.slots = std::array<uint8_t, 4>{1, 2, 0, 3};  // the 0 ends the slot list
  recipe.tail = Bytes(512, 0x33);
  const HubImage image = BuildHubImage(recipe);
  EXPECT_EQ(Bytes(image.file.begin() + 7, image.file.begin() + 11), (Bytes{1, 2, 0, 3}));
  const std::vector<PlacedRegion> expected = {
      {16, 0x10000, 0, 0x0105}, {16 + 0x10000, 0x10000, 1, 0x0105}, {16 + 0x20000, 512, kKindNone, 0xFFFFFFFF}};
  EXPECT_EQ(image.regions, expected);
  EXPECT_EQ(image.file.size(), 16u + 0x20000 + 512);
}

TEST(HubImage, RomHoldsBothBanksOfEveryKindAtTheChipsAddresses) {
  struct Case {
    ChipId chip;
    int revision;
    size_t flash;
    std::vector<std::tuple<uint32_t, size_t, size_t>> banks;  // kind, address, size
  };
  const Case cases[] = {
      {ChipId::kZq4710, 3, 0x10000, {{0, 0, 0x6000}, {0, 0x8000, 0x6000}}},
      {ChipId::kZq472x, 0, 0x8000, {{0, 0, 0x5000}}},
      {ChipId::kZq4796,
       50,
       0x40000,
       {{0, 0, 0x10000}, {0, 0x10000, 0x10000}, {1, 0x20000, 0x10000}, {1, 0x30000, 0x10000}}},
      {ChipId::kZq4725,
       20,
       0x40000,
       {{0, 0, 0xB000},
        {0, 0xB000, 0xB000},
        {1, 0x30000, 0x8000},
        {1, 0x38000, 0x8000},
        {2, 0x16000, 0xD000},
        {2, 0x23000, 0xD000}}},
      {ChipId::kZq5300,
       10,
       0x40000,
       {{0, 0, 0x8000},
        {0, 0x8000, 0x8000},
        {2, 0x10000, 0xA000},
        {2, 0x1A000, 0xA000},
        {4, 0x24000, 0x6000},
        {4, 0x2A000, 0x6000},
        {5, 0x30000, 0x6000},
        {5, 0x36000, 0x6000}}},
  };
  const char* tags[] = {"XROM", "HOST", "PRDY", "PRDY", "RDSD", "RDSC"};
  for (const Case& c : cases) {
    const HubImage image = BuildHubImage(RomSpec(c.chip, c.revision, 0x0999));
    const Bytes& b = image.file;
    ASSERT_EQ(b.size(), c.flash);
    std::vector<PlacedRegion> expected;
    size_t used = 0;
    for (auto [kind, at, size] : c.banks) {
      EXPECT_EQ(Text(b, at + 252, 4), tags[kind]) << at;
      EXPECT_EQ(Le16(b, at + 270), 0x0999u);
      EXPECT_TRUE(SumHolds(b, at, size)) << at;
      expected.push_back({at, size, kind, 0x0999});
      used += size;
    }
    EXPECT_EQ(image.regions, expected);
    // The rest of the flash is erased.
    EXPECT_GE(static_cast<size_t>(std::count(b.begin(), b.end(), 0xFF)), c.flash - used);
    if (c.chip == ChipId::kZq4710) {
      EXPECT_EQ(Bytes(b.begin() + 0x6000, b.begin() + 0x8000), Bytes(0x2000, 0xFF));
    }
  }
}

TEST(HubImage, ShortPlainFileIsReadPaddedAndSummedAgain) {
  const HubImage full = BuildHubImage(PlainSpec(ChipId::kZq4710, 3));
  const HubImage image = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4710, 3), Fault::kShortPadded));
  ASSERT_EQ(image.file.size(), 4096u);
  EXPECT_EQ(image.file, Bytes(full.file.begin(), full.file.begin() + 4096));
  ASSERT_EQ(image.loaded.size(), 0x6000u);
  EXPECT_EQ(Bytes(image.loaded.begin(), image.loaded.begin() + 4096), image.file);
  EXPECT_EQ(std::count(image.loaded.begin() + 4096, image.loaded.end() - 2, 0xFF), 0x6000 - 4096 - 2);
  EXPECT_TRUE(SumHolds(image.loaded, 0, 0x6000));
  EXPECT_EQ(image.regions, (std::vector<PlacedRegion>{{0, 0x6000, 0, 0x0105}}));
}

// --- broken variants

struct FaultCase {
  Fault fault;
  ImageSpec base;
  // The bytes the fault may change, given the valid image's hub region size.
  std::function<std::set<size_t>(size_t)> allowed;
};

std::set<size_t> HubField(size_t at, size_t n, size_t size) { return Join(Range(at, n), Range(size - 2, 2)); }

TEST(HubImage, EachBrokenVariantChangesOnlyWhatItNames) {
  const ImageSpec plain = Whole(ChipId::kZq4796, 50);  // hub and "HOST"
  ImageSpec table = plain;
  table.trailer = true;
  const FaultCase cases[] = {
      {Fault::kWrongCheckByte, plain, [](size_t s) { return HubField(250, 1, s); }},
      {Fault::kWrongSum, plain, [](size_t s) { return Range(s - 2, 2); }},
      {Fault::kTagOfOtherKind, plain, [](size_t s) { return HubField(252, 4, s); }},
      {Fault::kUnknownTag, plain, [](size_t s) { return HubField(252, 4, s); }},
      {Fault::kEndMarkerSet, plain, [](size_t s) { return HubField(s - 3, 1, s); }},
      {Fault::kNoChipToken, plain, [](size_t s) { return HubField(585, 4, s); }},
      {Fault::kCodeSigned, plain, [](size_t s) { return HubField(706 + 1 + 10, 1, s); }},
      {Fault::kToolNotPlain, plain, [](size_t s) { return HubField(576 + 1 + 18, 1, s); }},
      // The second region's size byte, with its check byte and sum.
      {Fault::kZeroSizeRegion, plain, [](size_t s) { return Join(Range(s + 250, 2), Range(s + 0x10000 - 2, 2)); }},
      {Fault::kRegionPastEnd, plain, [](size_t s) { return Join(Range(s + 250, 2), Range(s + 0x10000 - 2, 2)); }},
      {Fault::kRecordTooLarge, table, [](size_t s) { return Range(0x20000 + 64 + 59, 1); }},
      {Fault::kRecordOfOtherKind, table, [](size_t s) { return Range(0x20000 + 60, 4); }},
  };
  for (const FaultCase& c : cases) {
    const HubImage valid = BuildHubImage(c.base);
    const HubImage broken = BuildHubImage(WithFault(c.base, c.fault));
    ASSERT_EQ(broken.file.size(), valid.file.size()) << static_cast<int>(c.fault);
    const std::set<size_t> changed = Differences(valid.file, broken.file);
    EXPECT_FALSE(changed.empty()) << static_cast<int>(c.fault);
    EXPECT_TRUE(Within(changed, c.allowed(0x10000))) << static_cast<int>(c.fault);
  }
  // What each names, at its place.
  EXPECT_EQ(BuildHubImage(WithFault(plain, Fault::kZeroSizeRegion)).file[0x10000 + 251], 0);
  EXPECT_EQ(BuildHubImage(WithFault(plain, Fault::kRegionPastEnd)).file[0x10000 + 251], 64 + 4);
  EXPECT_EQ(Text(BuildHubImage(WithFault(plain, Fault::kTagOfOtherKind)).file, 252, 4), "HOST");
  EXPECT_EQ(BuildHubImage(WithFault(plain, Fault::kEndMarkerSet)).file[0x10000 - 3], 0x7F);
  EXPECT_EQ(BuildHubImage(WithFault(plain, Fault::kCodeSigned)).file[706 + 1 + 10], '1');
  EXPECT_EQ(BuildHubImage(WithFault(table, Fault::kRecordTooLarge)).file[0x20000 + 64 + 59], 64 + 4);
  EXPECT_EQ(Text(BuildHubImage(WithFault(table, Fault::kRecordOfOtherKind)).file, 0x20000 + 60, 4), "HOST");
  const Bytes checkBroken = BuildHubImage(WithFault(plain, Fault::kWrongCheckByte)).file;
  EXPECT_EQ(checkBroken[250], static_cast<uint8_t>(Check(0, 64) + 1));
  EXPECT_TRUE(SumHolds(checkBroken, 0, 0x10000));
  const Bytes sumBroken = BuildHubImage(WithFault(plain, Fault::kWrongSum)).file;
  EXPECT_FALSE(SumHolds(sumBroken, 0, 0x10000));
  EXPECT_EQ(((sumBroken[0x10000 - 2] << 8 | sumBroken[0x10000 - 1]) - 1) & 0xFFFF,
            Sum(sumBroken, 0, 0x10000 - 2) & 0xFFFF);
}

TEST(HubImage, OneRegionImageGetsASecondRegionToBreak) {
  const HubImage image = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4710, 3), Fault::kZeroSizeRegion));
  ASSERT_EQ(image.file.size(), 0x6000u + 4096);
  EXPECT_EQ(Text(image.file, 0x6000 + 252, 4), "HOST");
  EXPECT_EQ(image.file[0x6000 + 251], 0);
  EXPECT_TRUE(SumHolds(image.file, 0x6000, 4096));
}

TEST(HubImage, CutFilesEndWhereTheyAreNamed) {
  const ImageSpec recipe = PlainSpec(ChipId::kZq4723, 20);
  const Bytes full = BuildHubImage(recipe).file;
  const Bytes shortFile = BuildHubImage(WithFault(recipe, Fault::kTooShort)).file;
  EXPECT_EQ(shortFile, Bytes(full.begin(), full.begin() + 4095));

  // The second hub bank's tag would lie past the end of the file.
  const Bytes rom = BuildHubImage(RomSpec(ChipId::kZq4723, 20)).file;
  const HubImage cut = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4723, 20), Fault::kSecondBankCut));
  ASSERT_EQ(cut.file.size(), 0x8000u + 128);
  EXPECT_EQ(cut.file, Bytes(rom.begin(), rom.begin() + 0x8000 + 128));
  EXPECT_EQ(cut.regions, (std::vector<PlacedRegion>{{0, 0x6000, 0, 0x0105}}));
}

TEST(HubImage, SmallHubRegionsEndTheContainer) {
  // Too small for the chip's number (at 585) and the hub's strings: 300 bytes at the end.
  const HubImage small = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kSmallHubRegion));
  const Bytes& b = small.file;
  ASSERT_EQ(b.size(), 16u + 4096 + 300);
  EXPECT_EQ(Text(b, 1, 5), "ZQHUB");
  EXPECT_EQ(Bytes(b.begin() + 7, b.begin() + 11), (Bytes{2, 1, 0, 0}));
  EXPECT_EQ(Text(b, 16 + 252, 4), "HOST");
  EXPECT_EQ(Text(b, 16 + 4096 + 252, 4), "XROM");
  const Bytes whole = BuildHubImage(PlainSpec(ChipId::kZq4796, 50)).file;
  EXPECT_EQ(Bytes(b.begin() + 16 + 4096, b.end()), Bytes(whole.begin(), whole.begin() + 300));
  EXPECT_EQ(small.regions, (std::vector<PlacedRegion>{{16, 4096, 1, 0x0105}, {16 + 4096, 300, 0, 0x0105}}));

  // With a record table the reader takes the record's size and cuts the hub region to the 256
  // bytes and the table that remain: too short for any field stamping writes.
  const HubImage stamp = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kShortStampRegion));
  ASSERT_EQ(stamp.file.size(), 16u + 4096 + 256 + 128);
  EXPECT_EQ(stamp.file[16 + 4096 + 256 + 64 + 59], 1);
  EXPECT_EQ(Text(stamp.file, 16 + 4096 + 256 + 64 + 60, 4), "XROM");
  ASSERT_EQ(stamp.regions.size(), 2u);
  EXPECT_EQ(stamp.regions[1].offset, 16u + 4096);
  EXPECT_EQ(stamp.regions[1].size, 384u);
  EXPECT_EQ(PredictStamped(stamp, StampInputs{}), std::nullopt);
  EXPECT_EQ(PredictStamped(stamp, Serial("SN1", false)), std::nullopt);
}

TEST(HubImage, CheckBytesFollowTheSizeByteOfEachKind) {
  ImageSpec recipe = Whole(ChipId::kZq5300, 10);
  recipe.regions = {Part(0), Part(1, 0x3000), Part(2), Part(4), Part(5)};
  recipe.regions[4].sizeKiB = 7;
  const HubImage image = BuildHubImage(recipe);
  const std::pair<uint32_t, uint8_t> expected[] = {{0, 32}, {1, 12}, {2, 40}, {4, 24}, {5, 7}};
  size_t offset = 0;
  const size_t sizes[] = {0x8000, 0x3000, 0xA000, 0x6000, 0x6000};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(image.file[offset + 251], expected[i].second);
    EXPECT_EQ(image.file[offset + 250], Check(expected[i].first, expected[i].second)) << i;
    offset += sizes[i];
  }
}

// --- stamping

struct StampPlaces {
  ChipId chip;
  int revision;
  uint8_t variant;
  size_t containerId, tool, date;
};

const StampPlaces kStampPlaces[] = {
    {ChipId::kZq4710, 3, 0, 448, 544, 576},     {ChipId::kZq4710, 4, 0, 419, 506, 538},
    {ChipId::kZq472x, 0, 0, 448, 544, 576},     {ChipId::kZq4723, 20, 0, 448, 544, 576},
    {ChipId::kZq4723v60, 60, 0, 448, 560, 592}, {ChipId::kZq4796, 50, 0, 448, 576, 608},
    {ChipId::kZq4797, 20, 0, 448, 576, 608},    {ChipId::kZq5300, 10, 0, 448, 544, 576},
    {ChipId::kZq4725, 30, 0xA6, 448, 480, 512}, {ChipId::kZq4725, 30, 0x00, 480, 592, 624},
};

class StampEveryChip : public ::testing::TestWithParam<StampPlaces> {};

TEST_P(StampEveryChip, WithADeviceWritesIdToolDateMarkerAndSumOnly) {
  const StampPlaces& c = GetParam();
  ImageSpec recipe = PlainSpec(c.chip, c.revision);
  recipe.hub.variant = c.variant;
  const HubImage image = BuildHubImage(recipe);
  StampInputs in;
  for (size_t i = 0; i < 16; ++i) in.containerId[i] = static_cast<uint8_t>(0xC0 + i);
  in.deviceBasic = sim::usb::HubStringsBuilder("4796", 50).MaskProject("1234", '7', "89").Build().basic;
  in.localTime = "202612261042";
  const std::optional<Bytes> stamped = PredictStamped(image, in);
  ASSERT_TRUE(stamped);
  const Bytes& s = *stamped;
  const size_t size = image.file.size();
  ASSERT_EQ(s.size(), size);

  EXPECT_EQ(Bytes(s.begin() + c.containerId, s.begin() + c.containerId + 16),
            Bytes(in.containerId.begin(), in.containerId.end()));
  EXPECT_EQ(Text(s, c.tool + 2, 13), Text(in.deviceBasic, 1, 13));
  EXPECT_EQ(Text(s, c.date + 1, 2), "12");
  EXPECT_EQ(Text(s, c.date + 20, 12), "202612261042");
  EXPECT_EQ(s[size - 3], 0x80);
  EXPECT_TRUE(SumHolds(s, 0, size));
  const std::set<size_t> allowed = Join(
      Join(Join(Range(c.containerId, 16), Range(c.tool + 2, 13)), Join(Range(c.date + 1, 4), Range(c.date + 20, 12))),
      Range(size - 3, 3));
  EXPECT_TRUE(Within(Differences(image.file, s), allowed));
}

INSTANTIATE_TEST_SUITE_P(Chips, StampEveryChip, ::testing::ValuesIn(kStampPlaces));

TEST(HubStamp, SerialGoesToTheChipsFieldAndMarksTheVariant) {
  struct Case {
    ChipId chip;
    uint8_t variant;
    size_t serialAt;
    uint8_t variantAfter;
    bool bit7Of265;
  };
  const Case cases[] = {
      {ChipId::kZq4725, 0xA6, 416, 0xA6, true},
      {ChipId::kZq4725, 0xA5, 416, 0xA5, true},
      {ChipId::kZq4725, 0x00, 416, 0xAA, false},
      {ChipId::kZq4796, 0x00, 384, 0xAA, false},
  };
  for (const Case& c : cases) {
    ImageSpec recipe = PlainSpec(c.chip, 30);
    recipe.hub.variant = c.variant;
    const HubImage image = BuildHubImage(recipe);
    // Without a device only the serial and the sum change.
    const std::optional<Bytes> s = PredictStamped(image, Serial("ABCDEFGHIJKLMNOPQRST", false));
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[256], c.variantAfter);
    EXPECT_EQ(((*s)[265] & 0x80) != 0, c.bit7Of265 || (image.file[265] & 0x80));
    EXPECT_EQ((*s)[c.serialAt], 32);
    EXPECT_EQ(Text(*s, c.serialAt + 1, 15), "ABCDEFGHIJKLMNO");
    const size_t size = image.file.size();
    EXPECT_TRUE(SumHolds(*s, 0, size));
    EXPECT_TRUE(Within(Differences(image.file, *s),
                       Join(Join(Range(256, 1), Range(265, 1)), Join(Range(c.serialAt, 16), Range(size - 2, 2)))));
    EXPECT_EQ((*s)[size - 3], 0xFF);
  }
  // A short serial leaves the field's later bytes as they were.
  const HubImage image = BuildHubImage(PlainSpec(ChipId::kZq4796, 50));
  const Bytes s = *PredictStamped(image, Serial("SN7", false));
  EXPECT_EQ(s[384], 8);
  EXPECT_EQ(Text(s, 385, 3), "SN7");
  EXPECT_EQ(Bytes(s.begin() + 388, s.begin() + 400), Bytes(image.file.begin() + 388, image.file.begin() + 400));
}

TEST(HubStamp, CodeSignedImagesStayAsLoadedAndRefuseASerial) {
  const HubImage signedImage = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kCodeSigned));
  EXPECT_EQ(PredictStamped(signedImage, StampInputs{}), signedImage.loaded);
  EXPECT_EQ(PredictStamped(signedImage, Serial("SN1", true)), std::nullopt);
  // The ZQ4796's code-sign bondings say the same.
  ImageSpec bonded = PlainSpec(ChipId::kZq4796, 50);
  bonded.hub.bonding = 0x80 | 48;
  const HubImage bondedImage = BuildHubImage(bonded);
  EXPECT_EQ(PredictStamped(bondedImage, StampInputs{}), bondedImage.loaded);
}

TEST(HubStamp, NonPlainToolStringAndKeptMarkersStay) {
  const HubImage tool = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kToolNotPlain));
  StampInputs in;
  in.containerId.fill(0x11);
  const Bytes s = *PredictStamped(tool, in);
  EXPECT_EQ(Text(s, 608, 32), Text(tool.file, 608, 32));  // date left
  EXPECT_EQ(Text(s, 576, 32), Text(tool.file, 576, 32));  // tool left
  EXPECT_EQ(s[448], 0x11);
  EXPECT_EQ(s[0x10000 - 3], 0x80);

  const HubImage marker = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4796, 50), Fault::kEndMarkerSet));
  EXPECT_EQ((*PredictStamped(marker, in))[0x10000 - 3], 0x7F);

  // Two dashes after the date's first two characters are cleared.
  ImageSpec dashes = PlainSpec(ChipId::kZq4723, 20);
  dashes.hub.strings =
      sim::usb::HubStringsBuilder("4723", 20).Firmware("V1--A01", "ZQ4723200105", "000000000000").Build();
  const HubImage dashed = BuildHubImage(dashes);
  const Bytes d = *PredictStamped(dashed, in);
  EXPECT_EQ(Text(dashed.file, 576 + 1, 4), "V1--");
  EXPECT_EQ(d[577], '1');
  EXPECT_EQ(d[578], '2');
  EXPECT_EQ(d[579], 0);
  EXPECT_EQ(d[580], 0);
  // A device whose basic string begins with 0xFF leaves the tool bytes.
  in.deviceBasic = Bytes(31, 0xFF);
  EXPECT_EQ(Text(*PredictStamped(dashed, in), 546, 13), Text(dashed.file, 546, 13));
}

TEST(HubStamp, TheDevicesRevisionPlacesTheZq4710sFields) {
  const HubImage image = BuildHubImage(PlainSpec(ChipId::kZq4710, 3));
  StampInputs in;
  in.containerId.fill(0x77);
  in.deviceRevision = 4;
  const Bytes s = *PredictStamped(image, in);
  EXPECT_EQ(Bytes(s.begin() + 419, s.begin() + 435), Bytes(16, 0x77));
  EXPECT_NE(Bytes(s.begin() + 448, s.begin() + 464), Bytes(16, 0x77));
  // Without a device the image's own revision counts, and only the serial field changes.
  in.withDevice = false;
  in.serial = "X";
  const Bytes n = *PredictStamped(image, in);
  EXPECT_EQ(Text(n, 384, 2), "\x04X");
}

TEST(HubStamp, ShortFilesAreStampedAsLoaded) {
  const HubImage image = BuildHubImage(WithFault(PlainSpec(ChipId::kZq4710, 3), Fault::kShortPadded));
  const Bytes s = *PredictStamped(image, StampInputs{});
  ASSERT_EQ(s.size(), 0x6000u);
  EXPECT_EQ(s[0x6000 - 3], 0x80);
  EXPECT_TRUE(SumHolds(s, 0, 0x6000));
}

// --- the command-line tool

TEST(MakeHubImage, WritesTheImageTheOptionsDescribe) {
  testsupport::TempDir dir;
  const std::string tool = (testsupport::BinDir() / "make_hub_image").string();
  auto run = [&](const std::string& args) { return std::system((tool + " " + args + " 2>/dev/null").c_str()); };
  auto read = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_EQ(run("--chip 8 --revision 30 --kind 0 --version 0x0321 --variant 0xA5 " + (dir / "a.bin").string()), 0);
  ImageSpec recipe = PlainSpec(ChipId::kZq4725, 30, 0, 0x0321);
  recipe.hub.variant = 0xA5;
  EXPECT_EQ(read("a.bin"), BuildHubImage(recipe).file);

  ASSERT_EQ(run("--chip 5 --layout container --trailer --fault wrong-sum " + (dir / "b.bin").string()), 0);
  ImageSpec container = ContainerSpec(ChipId::kZq4796, 50);
  container.trailer = true;
  EXPECT_EQ(read("b.bin"), BuildHubImage(WithFault(container, Fault::kWrongSum)).file);

  ASSERT_EQ(run("--chip 3 --revision 20 --layout rom " + (dir / "c.rom").string()), 0);
  EXPECT_EQ(read("c.rom"), BuildHubImage(RomSpec(ChipId::kZq4723, 20)).file);

  EXPECT_NE(run("--chip 9 " + (dir / "d.bin").string()), 0);
  EXPECT_NE(run("--fault no-such-fault " + (dir / "d.bin").string()), 0);
  EXPECT_NE(run("--chip 2 --fault second-bank-cut " + (dir / "d.bin").string()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "d.bin"));
}

}  // namespace

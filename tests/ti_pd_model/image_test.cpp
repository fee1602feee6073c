// The image builder's files, read back by their layout; and the "tiPd" machine description.
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "test_support.h"

#include "pd_fixture.h"

namespace tipd_test {
namespace {

using sim::tipd::RegionFault;
using sim::tipd::RegionRecipe;

TEST(TiPdImage, ARegionIsLaidOutByItsHeader) {
  RegionRecipe recipe;
  recipe.configOffset = 0x180;
  recipe.configLength = 0x300;
  recipe.patchOffset = 0x2F00;
  recipe.patchLength = 0x101;
  recipe.version = 0x12345678;
  const Bytes region = sim::tipd::MakeRegion(recipe);
  ASSERT_EQ(region.size(), 0x3001u);
  EXPECT_EQ(Le32(region, 0), sim::tipd::kMagic);
  EXPECT_EQ(Le32(region, 8), 0x2F00u);
  EXPECT_EQ(Le32(region, 12), 0x101u);
  EXPECT_EQ(Le32(region, 68), 0x300u);
  EXPECT_EQ(Le32(region, 72), 0x180u);
  EXPECT_EQ(Le32(region, 4), sim::tipd::CheckWord(region));
  for (size_t i = 80; i < 0x180; ++i) ASSERT_EQ(region[i], 0xFF) << i;
  for (size_t i = 0x480; i < 0x2F00; ++i) ASSERT_EQ(region[i], 0xFF) << i;
  // The records from configuration + 0x24: two of the builder's own, then the version record.
  size_t at = 0x180 + 0x24;
  for (int record = 0; record < 2; ++record) {
    const uint32_t h = Le32(region, at);
    EXPECT_LT(h & 0xFF, 16u);
    EXPECT_LE((h >> 8) & 0xFF, 6u);
    EXPECT_NE(h >> 8, 0x070006u);
    at += 4 + (h >> 24) + 1;
  }
  EXPECT_EQ(Le32(region, at) >> 8, 0x070006u);
  EXPECT_EQ(Le32(region, at + 4), 0x12345678u);
}

TEST(TiPdImage, BrokenVariantsBreakWhatTheyName) {
  const RegionRecipe good;
  const Bytes reference = sim::tipd::MakeRegion(good);
  const size_t records = good.configOffset + good.settingsOffset;
  struct Case {
    RegionFault fault;
    size_t size;
  };
  const Case cases[] = {
      {RegionFault::NoMagic, reference.size()},
      {RegionFault::InvalidKind, reference.size()},
      {RegionFault::InvalidGroup, reference.size()},
      {RegionFault::CutInRecords, records + 4 + 4 + 4 + 2 + 2},
      {RegionFault::LengthBeyondImage, reference.size() - 64},
      {RegionFault::LengthBelowHeader, reference.size()},
      {RegionFault::BadCheckWord, reference.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    RegionRecipe recipe;
    recipe.fault = c.fault;
    const Bytes region = sim::tipd::MakeRegion(recipe);
    EXPECT_EQ(region.size(), c.size);
    EXPECT_EQ(Le32(region, 0) == sim::tipd::kMagic, c.fault != RegionFault::NoMagic);
    const uint64_t length = uint64_t{Le32(region, 8)} + Le32(region, 12);
    EXPECT_EQ(length < 80, c.fault == RegionFault::LengthBelowHeader);
    EXPECT_EQ(length > region.size(),
              c.fault == RegionFault::LengthBeyondImage || c.fault == RegionFault::CutInRecords);
    const uint32_t first = Le32(region, records);
    EXPECT_EQ((first & 0xFF) >= 16, c.fault == RegionFault::InvalidKind);
    EXPECT_EQ(((first >> 8) & 0xFF) > 6, c.fault == RegionFault::InvalidGroup);
  }
}

TEST(TiPdImage, WholeImagesAndFlashesCarryTheBootAreasPointerPairs) {
  sim::tipd::FlashRecipe recipe;
  recipe.region1Address = 0x30000;
  recipe.split1 = 0x800;
  const Bytes image = sim::tipd::MakeWholeImage(recipe);
  const Bytes region0 = sim::tipd::MakeRegion(recipe.region0);
  ASSERT_EQ(image.size(), 0x30000 + sim::tipd::MakeRegion(recipe.region1).size());
  EXPECT_EQ(Le32(image, 0), 8192u);  // taken as the offset of the first header
  EXPECT_EQ(Le32(image, 4092), 0u);
  EXPECT_EQ(Le32(image, 4096), 0x30000u - 0x800);
  EXPECT_EQ(Le32(image, 8188), 0x800u);
  EXPECT_EQ(Bytes(image.begin() + 8192, image.begin() + 8192 + static_cast<std::ptrdiff_t>(region0.size())), region0);
  const Bytes flash = sim::tipd::MakeFlash(recipe);
  ASSERT_EQ(flash.size(), 1u << 20);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(flash.back(), 0xFF);
  const Bytes prefixed = sim::tipd::Prefixed(region0, 0xA5A5A5A5);
  EXPECT_EQ(Le32(prefixed, 0), 0xA5A5A5A5u);
  EXPECT_EQ(Bytes(prefixed.begin() + 4, prefixed.end()), region0);
}

TEST(TiPdDescription, AHubEntryAttachesThePdWithItsFactoryFlashAndFaults) {
  const auto description = nlohmann::json::parse(R"({
    "usb": {"hostControllers": [{"devices": [{"kind": "zqHub", "name": "dock", "port": 1}]}]},
    "zqHubVendor": [{"chip": "dock", "i2c": [{
      "model": "tiPd", "address": "0x24", "bootMs": 200, "bootFlags": "B8",
      "factory": {"region0": {"version": "0x00070000"}, "region1": {"version": "0x00060000"}},
      "contents": [{"address": "0xF0000", "bytes": "0102"}],
      "faults": {"answers": [{"command": "FLem", "status": 2, "times": 1}],
                 "reject": [{"command": "GAID"}]}}]}]})");
  sim::Machine::LoadJson(description);
  auto pd = sim::FindTiPd("dock", 0x24);
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(sim::FindTiPd("dock"), nullptr);
  EXPECT_EQ(pd->config().bootMs, 200u);
  EXPECT_EQ(pd->config().bootFlags[0], 0xB8);
  EXPECT_EQ(pd->customerVersion(), 0x00070000u);
  EXPECT_EQ(pd->Flash()[0xF0001], 0x02);
  EXPECT_EQ(pd->RegionPointer(1), sim::tipd::kRegion1Address);
  // The faults are in place: the first FLem answers 2, every GAID is refused.
  auto* hub = sim::FindHubVendor("dock");
  ASSERT_NE(hub, nullptr);
  const Bytes erase = {0x09, 5, 0x00, 0x00, 0x0F, 0x00, 1}, command = {0x08, 4, 'F', 'L', 'e', 'm'};
  ASSERT_TRUE(hub->i2c().Write(0x48, erase));
  ASSERT_TRUE(hub->i2c().Write(0x48, command));
  auto commands = pd->Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].answer, Bytes{2});
  const Bytes gaid = {0x08, 4, 'G', 'A', 'I', 'D'};
  ASSERT_TRUE(hub->i2c().Write(0x48, gaid));
  EXPECT_TRUE(pd->Commands().back().rejected);
  EXPECT_EQ(pd->restarts(), 0);
}

TEST(TiPdDescription, UnknownKeysAndBadValuesAreRefused) {
  const char* entries[] = {
      R"({"model": "tiPd", "colour": 1})",
      R"({"model": "tiPd", "address": "0x80"})",
      R"({"model": "tiPd", "bootFlags": "00000000000000000000000000"})",
      R"({"model": "tiPd", "faults": {"stuck": 1}})",
      R"({"model": "tiPd", "factory": {"region2": {}}})",
      R"({"model": "tiPd", "contents": [{"address": "0xFFFFF", "bytes": "0102"}]})",
  };
  for (const char* entry : entries) {
    auto description = nlohmann::json::parse(R"({
      "usb": {"hostControllers": [{"devices": [{"kind": "zqHub", "name": "dock", "port": 1}]}]},
      "zqHubVendor": [{"chip": "dock", "i2c": []}]})");
    description["zqHubVendor"][0]["i2c"].push_back(nlohmann::json::parse(entry));
    EXPECT_THROW(sim::Machine::LoadJson(description), std::runtime_error) << entry;
  }
}

using DockExampleTest = PdTest;

// The sample dock as the build leaves it (bin/dock-tipd.json and bin/dock-tipd): the hub lists
// the PD, the PD runs its factory region, and the build's region image boots once written.
TEST_F(DockExampleTest, TheDocksPdRunsItsFactoryFlashAndTakesTheBuildsImage) {
  sim::Machine::LoadFile(testsupport::BinDir() / "dock-tipd.json");
  Adopt("dock");
  EXPECT_EQ(chip_->strings().vendor.at(6) & 1, 1);
  EXPECT_EQ(Mode(), "APP ");
  EXPECT_EQ(CustomerVersion(), 0x00010000u);
  std::ifstream in(testsupport::BinDir() / "dock-tipd" / "tipd.bin", std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(Le32(image, 0), sim::tipd::kMagic);
  ASSERT_EQ(WriteRegion(0, image), 0);
  ASSERT_EQ(Run(GAID, {}), 0u);
  AdvanceMs(1500);
  EXPECT_EQ(CustomerVersion(), 0x00020000u);
}

}  // namespace
}  // namespace tipd_test

// The flash-part table file: parsing, lookups and refused entries.
#include <gtest/gtest.h>

#include "foundation/flash_table.h"
#include "test_support.h"

namespace {

using zqi::FlashTable;
using zqi::FlashTableItem;

struct FreshTable : FlashTable {
  FreshTable() { Load(); }
};

class FlashTableTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::PlaceModulesIn(dir.path()); }
  testsupport::TempDir dir;
};

TEST(FlashTableParse, NumbersUpTo28StopAtTheFirstNonNumber) {
  auto p = FlashTable::ParseParameters("9F 3 11 22 33");
  EXPECT_EQ(p[0], 0x9F);
  EXPECT_EQ(p[1], 3);
  EXPECT_EQ(p[4], 0x33);
  for (size_t i = 5; i < 28; ++i) EXPECT_EQ(p[i], 0) << i;
  p = FlashTable::ParseParameters("0x9F 3,11 22");
  EXPECT_EQ(p[0], 0x9F);
  EXPECT_EQ(p[1], 3);
  EXPECT_EQ(p[2], 0);  // the comma ends the list
  p = FlashTable::ParseParameters("1FF\t-1 xyz 5");
  EXPECT_EQ(p[0], 0xFF);  // low 8 bits
  EXPECT_EQ(p[1], 0xFF);
  EXPECT_EQ(p[2], 0);
  std::string many;
  for (int i = 1; i <= 30; ++i) many += std::to_string(i) + " ";
  p = FlashTable::ParseParameters(many);
  EXPECT_EQ(p[27], 0x28);  // "28" read as hexadecimal; the 29th and 30th are left
}

TEST(FlashTableItemTest, DerivedSizes) {
  FlashTableItem item;
  item.p[6] = 0x82;
  EXPECT_EQ(item.PageSize(), 256u);
  item.p[6] = 64;
  EXPECT_EQ(item.PageSize(), 64u);
  item.p[20] = 8;
  item.p[21] = 0x01;
  EXPECT_EQ(item.FlashSize(), 8u * 1024 * 1024);
  item.p[21] = 0x10;
  EXPECT_EQ(item.FlashSize(), 256u * 1024);
  EXPECT_TRUE(item.ErasesByBlocks());
  item.p[19] = 0x20;
  EXPECT_EQ(item.BlockSize(), 32u * 1024);
  item.p[19] = 0x10;
  EXPECT_EQ(item.BlockSize(), 64u * 1024);
}

TEST_F(FlashTableTest, OnlyTheFirstSectionCountsAndLookupsUseBothKeys) {
  dir.Write("ZqFlash_v1.2.fl",
            "[parts]\n"
            "W25Q80 = 9F 3 EF 40 14 C7 82\n"
            "MX25 = 9F 3 C2 20 14 C7 82\n"
            "OldSst = AB 2 BF 48 00 60 40 1\n"
            "W25Q80b = 9F 3 EF 40 14 C7 40\n"  // same keys as W25Q80: replaces it in the lookup
            "[more]\n"
            "Hidden = 90 2 01 02 03 C7 82\n");
  FreshTable table;
  EXPECT_TRUE(table.found());
  EXPECT_EQ(table.path(), dir / "ZqFlash_v1.2.fl");
  EXPECT_EQ(table.ItemCount(), 4u);
  std::vector<FlashTable::ReadIdKey> keys;
  ASSERT_EQ(table.GetFlashIdList(keys), zqi::ZQ_NO_ERR);
  EXPECT_EQ(keys, (std::vector<FlashTable::ReadIdKey>{{0x9F, 3, 0}, {0xAB, 2, 1}}));
  size_t index = 99;
  EXPECT_EQ(table.GetItemIndex({0x9F, 3, 0}, {0xEF, 0x40, 0x14}, index), zqi::ZQ_NO_ERR);
  FlashTableItem item;
  ASSERT_EQ(table.GetItem(index, item), zqi::ZQ_NO_ERR);
  EXPECT_EQ(item.name, "w25q80b");
  EXPECT_EQ(item.PageSize(), 64u);
  EXPECT_EQ(table.GetItemIndex({0x9F, 3, 0}, {0xC2, 0x20, 0x14}, index), zqi::ZQ_NO_ERR);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(table.GetItemIndex({0x9F, 3, 0}, {0x01, 0x02, 0x03}, index), zqi::ISP_ERR_COMPARE_FLASH);
  EXPECT_EQ(table.GetItemIndex({0x90, 2, 0}, {0x01, 0x02, 0x03}, index), zqi::ISP_ERR_READ_FLASH);
  EXPECT_EQ(table.GetItem(4, item), zqi::ZQ_ERR_INVALID_PARAM);
}

TEST_F(FlashTableTest, OnlyAnUnprotectListPastItsFourOpcodesIsRefused) {
  // Short values and page size 0 stay: they identify a part; programming is another matter.
  dir.Write("ZqFlash_v9.fl",
            "[parts]\n"
            "Short = 9F 3 11 22 33\n"
            "NoPage = 9F 3 EF 40 14 C7 00\n"
            "ZeroPages = 9F 3 EF 40 15 C7 90\n"  // above 128: (low 4 bits) x 128 = 0
            "TooManyUnprotects = 9F 3 EF 40 16 C7 82 0 0 0 0 0 0 05\n"
            "Good = 9F 3 EF 40 17 C7 82 0 0 0 0 0 0 04 06 98 50 01\n");
  FreshTable table;
  ASSERT_EQ(table.ItemCount(), 4u);
  struct Case {
    FlashTable::IdKey id;
    const char* name;
    uint32_t pageSize;
  } cases[] = {{{0x11, 0x22, 0x33}, "short", 0},
               {{0xEF, 0x40, 0x14}, "nopage", 0},
               {{0xEF, 0x40, 0x15}, "zeropages", 0},
               {{0xEF, 0x40, 0x17}, "good", 256}};
  for (const Case& c : cases) {
    size_t index = 99;
    ASSERT_EQ(table.GetItemIndex({0x9F, 3, 0}, c.id, index), zqi::ZQ_NO_ERR) << c.name;
    FlashTableItem item;
    ASSERT_EQ(table.GetItem(index, item), zqi::ZQ_NO_ERR);
    EXPECT_EQ(item.name, c.name);
    EXPECT_EQ(item.PageSize(), c.pageSize) << c.name;
  }
  size_t index;
  EXPECT_EQ(table.GetItemIndex({0x9F, 3, 0}, {0xEF, 0x40, 0x16}, index), zqi::ISP_ERR_COMPARE_FLASH);
}

TEST_F(FlashTableTest, NoFileOrAnEmptyFirstSectionGivesAnEmptyTable) {
  std::vector<FlashTable::ReadIdKey> keys;
  {
    FreshTable table;
    EXPECT_FALSE(table.found());
    EXPECT_TRUE(table.path().empty());
    EXPECT_EQ(table.GetFlashIdList(keys), zqi::ZQ_ERR_FILE_NOT_EXIST);
  }
  dir.Write("ZqFlash_v1.fl", "[empty]\n[later]\nA = 9F 3 1 2 3 C7 82\n");
  FreshTable table;
  EXPECT_TRUE(table.found());
  EXPECT_EQ(table.GetFlashIdList(keys), zqi::ZQ_ERR_FILE_NOT_EXIST);
}

TEST_F(FlashTableTest, TheInstanceLoadsOnce) {
  dir.Write("ZqFlash_v1.fl", "[parts]\nA = 9F 3 1 2 3 C7 82\n");
  FlashTable* table = FlashTable::GetInstance();
  EXPECT_EQ(table->ItemCount(), 1u);
  dir.Write("ZqFlash_v1.fl", "[parts]\nA = 9F 3 1 2 3 C7 82\nB = 9F 3 1 2 4 C7 82\n");
  EXPECT_EQ(FlashTable::GetInstance(), table);
  EXPECT_EQ(table->ItemCount(), 1u);
}

}  // namespace

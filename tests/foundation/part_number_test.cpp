// The part-number file.
#include <gtest/gtest.h>

#include "foundation/part_number.h"
#include "foundation/utils.h"
#include "test_support.h"

namespace {

struct FreshInfo : zqi::DisplayPnUpdateInfo {};

class PartNumberTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::PlaceModulesIn(dir.path()); }
  testsupport::TempDir dir;
};

TEST_F(PartNumberTest, LookupCopiesTheSectionAndOverwritesEveryField) {
  dir.Write("PartNumber.ini",
            "[PN-100A]\nBinFile=fw\\a.bin\nIspStartAddress=0x10000\nFlag1=0x1FF\nFlag2=2\nFlagAddress=010\n"
            "ScalerChip=TSUM\n"
            "[PN-200]\nBinFile=b.bin\nIspStartAddress=abc\n");
  auto& info = zqi::DisplayPnUpdateInfo::GetInstance();
  EXPECT_TRUE(info.loaded);
  EXPECT_EQ(info.found, 0);
  ASSERT_TRUE(info.Lookup("pn-100a"));  // section names in any letter case
  EXPECT_EQ(info.found, 1);
  EXPECT_EQ(info.BinFile, "fw\\a.bin");
  EXPECT_EQ(info.IspStartAddress, 0x10000u);
  EXPECT_EQ(info.Flag1, 0xFF);
  EXPECT_EQ(info.Flag2, 2);
  EXPECT_EQ(info.FlagAddress, 8u);
  EXPECT_EQ(info.ScalerChip, "TSUM");
  ASSERT_TRUE(info.Lookup("PN-200"));
  EXPECT_EQ(info.BinFile, "b.bin");
  EXPECT_EQ(info.IspStartAddress, 0u);
  EXPECT_EQ(info.Flag1, 0);
  EXPECT_EQ(info.ScalerChip, "");  // not the first part number's value
  EXPECT_FALSE(info.Lookup("PN-300"));
  EXPECT_EQ(info.BinFile, "b.bin");  // an unknown part number changes nothing
}

TEST_F(PartNumberTest, TheFixedNameIsMatchedLiterally) {
  dir.Write("PartNumberXini", "[PN]\nBinFile=wrong.bin\n");
  auto& info = zqi::DisplayPnUpdateInfo::GetInstance();
  EXPECT_FALSE(info.loaded);
  EXPECT_TRUE(info.path.empty());
  EXPECT_FALSE(info.Lookup("PN"));
}

TEST_F(PartNumberTest, NoFileFindsNoPartNumber) {
  FreshInfo info;
  info.Load(zqi::EscapeRegex("PartNumber.ini"));
  EXPECT_FALSE(info.loaded);
  EXPECT_FALSE(info.Lookup("anything"));
  EXPECT_EQ(info.found, 0);
}

}  // namespace

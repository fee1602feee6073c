// The library's folder, files found in it, and the byte routines.
#include <gtest/gtest.h>

#include <set>

#include "foundation/utils.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Checks the lookup of files relative to the library's folder and a set of small byte, random and
// run-once helpers. The folder tests first make a temporary folder pass for the library's
// location, which the path functions then use as their base. The other tests need no such set-up
// and work on plain buffers and values.
class ModuleFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::PlaceModulesIn(dir.path()); }
  testsupport::TempDir dir;
};

TEST_F(ModuleFolderTest, ModulePathIsInThePlacedFolder) {
  EXPECT_EQ(zqi::GetModuleFolder(), dir.path());
  EXPECT_EQ(zqi::GetModulePath().parent_path(), dir.path());
  EXPECT_TRUE(zqi::GetModulePath().is_absolute());
}

TEST_F(ModuleFolderTest, GetFullPath) {
  const fs::path folder = dir.path();
  EXPECT_EQ(zqi::GetFullPath("/abs/./x/../y.bin"), fs::path("/abs/y.bin"));
  EXPECT_EQ(zqi::GetFullPath("y.bin"), folder / "y.bin");
  // An empty path stays empty and does not turn into the folder itself.
  EXPECT_EQ(zqi::GetFullPath(""), fs::path());
  EXPECT_EQ(zqi::GetFullPath("x/../y.bin"), folder / "y.bin");
  EXPECT_EQ(zqi::GetFullPath("../Log"), folder.parent_path() / "Log");
  EXPECT_EQ(zqi::GetFullPath("b.bin", "/base/dir"), fs::path("/base/dir/b.bin"));
  // An absolute path wins over the given base.
  EXPECT_EQ(zqi::GetFullPath("/other/b.bin", "/base/dir"), fs::path("/other/b.bin"));
}

// Order is by characters and not by version number, so v10 comes before v2. The lower-case name
// and the one ending in .bak don't match, although the latter would come first if part of a name
// were enough.
TEST_F(ModuleFolderTest, FindFileTakesTheFirstWholeMatchInNameOrder) {
  for (const char* name : {"ZqFlash_v2.fl", "zqflash_v0.fl", "ZqFlash_v10.fl", "ZqFlash_v1.fl.bak", "PartNumberXini"})
    dir.Write(name, "x");
  fs::path found;
  ASSERT_TRUE(zqi::FindFileInModuleDir("ZqFlash_v.*\\.fl", found));
  EXPECT_EQ(found, dir / "ZqFlash_v10.fl");
  // A fixed name is matched literally: its dot is a dot.
  found = "unchanged";
  // The escaped dot doesn't match the X of PartNumberXini, and a failed search leaves the output
  // path as it was.
  EXPECT_FALSE(zqi::FindFileInModuleDir(zqi::EscapeRegex("PartNumber.ini"), found));
  EXPECT_EQ(found, "unchanged");
  // Unescaped, the dot stands for any character, so the same name is found.
  EXPECT_TRUE(zqi::FindFileInModuleDir("PartNumber.ini", found));
}

TEST(EscapeRegex, EveryMetaCharacterIsLiteral) {
  EXPECT_EQ(zqi::EscapeRegex("a.b*c|d(e)[f]{g}^$+?\\"), "a\\.b\\*c\\|d\\(e\\)\\[f\\]\\{g\\}\\^\\$\\+\\?\\\\");
}

// The folder is over 400 characters long, well above the 260 of MAX_PATH, so a fixed buffer of
// that size would cut it.
TEST(ModulePath, IsNotCutAtTheOldPathLimit) {
  testsupport::TempDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 400) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  testsupport::PlaceModulesIn(deep);
  EXPECT_EQ(zqi::GetModuleFolder(), deep);
}

// Several bytes are put in opposite order with their bits untouched. A single byte has its bits
// reversed instead: 0x12 is 00010010 and becomes 01001000, which is 0x48.
TEST(Bytes, ReverseBytes) {
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{0x01, 0x02, 0x03}, {0x03, 0x02, 0x01}},
      {{0x12, 0x34, 0x56, 0x78}, {0x78, 0x56, 0x34, 0x12}},
      {{0x12, 0x34}, {0x34, 0x12}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {{0x01}, {0x80}},
      {{0x12}, {0x48}},
      {{0xF0}, {0x0F}},
  };
  for (auto& c : cases) {
    zqi::ReverseBytes(c.in.data(), c.in.size());
    EXPECT_EQ(c.in, c.out);
  }
  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  auto expected = std::vector<uint8_t>(big.rbegin(), big.rend());
  zqi::ReverseBytes(big.data(), big.size());
  EXPECT_EQ(big, expected);  // any length, beyond a 16-bit index too
  // A null buffer must be tolerated even with a length that isn't 0.
  zqi::ReverseBytes(nullptr, 4);
}

// Each decimal digit gets its own four bits, so 1234 becomes 0x1234, and 65535 needs 20 bits, more
// than a 16-bit result could hold.
TEST(Bytes, ToBcdAndHexChar) {
  EXPECT_EQ(zqi::ToBcd(99), 0x99u);
  EXPECT_EQ(zqi::ToBcd(100), 0x100u);
  EXPECT_EQ(zqi::ToBcd(1234), 0x1234u);
  EXPECT_EQ(zqi::ToBcd(65535), 0x65535u);
  EXPECT_EQ(zqi::ToBcd(0), 0u);
  // Letters go on past f and ignore case, so g is 16 and Z is 10 + 25 = 35. Other characters give
  // the fallback passed in. A caller that wants a hexadecimal digit still has to check for values
  // above 15.
  struct Case {
    char in;
    uint8_t out;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'g', 16}, {'Z', 35}, {'-', 0xEE}, {'\0', 0xEE}};
  for (const auto& c : cases) {
    uint8_t v = static_cast<uint8_t>(c.in);
    zqi::HexCharToValue(v, 0xEE);
    EXPECT_EQ(v, c.out) << c.in;
  }
}

// The buffer grows but doesn't shrink: asked for 4, it keeps its 10 bytes, and all 10 are filled.
// Size 0 is refused and leaves the content alone.
TEST(Bytes, ResizeAndFillAndIsBlank) {
  std::vector<uint8_t> buffer(10, 0x11);
  EXPECT_EQ(zqi::ResizeAndFill(buffer, 4, 0xFF), zqi::ZQ_NO_ERR);
  EXPECT_EQ(buffer, std::vector<uint8_t>(10, 0xFF));
  EXPECT_EQ(zqi::ResizeAndFill(buffer, 12, 0x00), zqi::ZQ_NO_ERR);
  EXPECT_EQ(buffer, std::vector<uint8_t>(12, 0x00));
  EXPECT_EQ(zqi::ResizeAndFill(buffer, 0, 0xAA), zqi::ZQ_ERR_INVALID_PARAM);
  EXPECT_EQ(buffer, std::vector<uint8_t>(12, 0x00));

  std::vector<uint8_t> flash(300, 0xFF);
  EXPECT_TRUE(zqi::IsBlank(flash.data(), flash.size()));
  flash[299] = 0xFE;
  EXPECT_FALSE(zqi::IsBlank(flash.data(), flash.size()));
  // The byte that differs lies just past this length and must not be looked at.
  EXPECT_TRUE(zqi::IsBlank(flash.data(), 299));
  EXPECT_TRUE(zqi::IsBlank(nullptr, 0));
}

// Keeps the low byte of each unit, so 0x0142 becomes 0x42, and fills the rest of the target with
// zeros. The result is the number of units copied, bounded by the smaller of the two sizes.
TEST(Bytes, WideToNarrow) {
  const uint16_t source[] = {'A', 0x0142, 'C'};
  uint8_t target[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(zqi::WideToNarrow(source, 3, target, 5), 3);
  EXPECT_EQ(std::vector<uint8_t>(target, target + 5), (std::vector<uint8_t>{'A', 0x42, 'C', 0, 0}));
  uint8_t small[2] = {9, 9};
  EXPECT_EQ(zqi::WideToNarrow(source, 3, small, 2), 2);  // fills the target, no terminator
  EXPECT_EQ(small[1], 0x42);
  EXPECT_EQ(zqi::WideToNarrow(nullptr, 3, target, 5), 0);
  EXPECT_EQ(zqi::WideToNarrow(source, 0, target, 5), 0);
}

// Both ends belong to the range, so -2 to 2 has five values. With even draws, the chance that 400
// of them miss one is about 1 in 10 to the power 38, so the count of 5 is a steady check.
TEST(Random, RandomIntStaysInItsRange) {
  for (int i = 0; i < 20; ++i) EXPECT_EQ(zqi::RandomInt(5, 5), 5);
  std::set<int32_t> seen;
  for (int i = 0; i < 400; ++i) {
    int32_t v = zqi::RandomInt(-2, 2);
    ASSERT_GE(v, -2);
    ASSERT_LE(v, 2);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(zqi::RandomInt(9, 9), 9);
  // Bounds in the wrong order are accepted and treated as 1 to 3.
  int32_t swapped = zqi::RandomInt(3, 1);
  EXPECT_TRUE(swapped >= 1 && swapped <= 3);
}

// The finished state is kept in once, so the second and third calls skip the body.
TEST(RunOnce, RunsTheBodyOnce) {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  int runs = 0;
  for (int i = 0; i < 3; ++i) zqi::RunOnce(once, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace

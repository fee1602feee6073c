// The image builder and the record the PD validates.
#include <gtest/gtest.h>

#include <cstring>

#include "pd_fixture.h"

namespace pdtest {
namespace {

using sim::BuildRealtekPdImage;
using sim::RealtekPdImageRecipe;
using sim::RealtekPdValidVersion;
using Broken = RealtekPdImageRecipe::Broken;

TEST(RealtekPdImage, CrcKnownAnswer) {
  const char* text = "123456789";
  EXPECT_EQ(sim::RealtekPdCrc({reinterpret_cast<const uint8_t*>(text), std::strlen(text)}), 0xCBF43926u);
}

struct SizeCase {
  size_t size;
  bool valid;
};

class ImageSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizeTest, SizeVersionAndBlankRun) {
  const SizeCase& c = GetParam();
  const Bytes image = BuildRealtekPdImage({.version = 0x0A0B, .size = c.size});
  ASSERT_EQ(image.size(), c.size);
  EXPECT_EQ(image[sim::kRealtekPdVersionAt], 0x0A);
  EXPECT_EQ(image[sim::kRealtekPdVersionAt + 1], 0x0B);
  EXPECT_EQ(RealtekPdValidVersion(image).has_value(), c.valid);
  EXPECT_EQ(RealtekPdValidVersion(image).value_or(0), c.valid ? 0x0A0B : 0);
  // The blank run holds whole 29-byte chunks of a host's write, and the code is not blank.
  EXPECT_TRUE(std::all_of(image.begin() + 0x1000, image.begin() + 0x1200, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_LT(std::count(image.begin(), image.end(), 0xFF), static_cast<long>(c.size / 64 + 0x200));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageSizeTest,
                         ::testing::Values(SizeCase{0x8000, true}, SizeCase{0x18000, true}, SizeCase{0x20000, true},
                                           SizeCase{0x20001, false}),
                         [](const auto& info) { return "size" + std::to_string(info.param.size); });

struct BrokenCase {
  const char* name;
  RealtekPdImageRecipe recipe;
};

class BrokenImageTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenImageTest, NotValid) { EXPECT_FALSE(RealtekPdValidVersion(BuildRealtekPdImage(GetParam().recipe))); }

INSTANTIATE_TEST_SUITE_P(Cases, BrokenImageTest,
                         ::testing::Values(BrokenCase{"marker", {.broken = Broken::Marker}},
                                           BrokenCase{"checksum", {.broken = Broken::Checksum}},
                                           BrokenCase{"length", {.broken = Broken::Length}},
                                           BrokenCase{"blank", {.broken = Broken::Blank}},
                                           BrokenCase{"tooSmallForTheRecord", {.size = 0x7000}},
                                           BrokenCase{"codeLengthBelowRecord", {.codeLength = 0x100}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One changed byte anywhere in the covered code breaks the record; past the code length not.
TEST(RealtekPdImage, CrcCoversTheCodeLength) {
  Bytes image = BuildRealtekPdImage({.size = 0x18000, .codeLength = 0x10000});
  ASSERT_TRUE(RealtekPdValidVersion(image));
  for (size_t at : {size_t{0}, size_t{0x7EF9}, size_t{0xFFFF}}) {
    Bytes changed = image;
    changed[at] ^= 0x40;
    EXPECT_FALSE(RealtekPdValidVersion(changed)) << at;
  }
  image[0x10000] ^= 0x40;
  EXPECT_TRUE(RealtekPdValidVersion(image));
  EXPECT_NE(BuildRealtekPdImage({.seed = 1}), BuildRealtekPdImage({.seed = 2}));
}

}  // namespace
}  // namespace pdtest

// Scaler images built by code: the scrambled trailer, its header and its version.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/mstar_image.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MStarImage, TrailerIsScrambledAndCarriesItsVersion) {
  struct Case {
    size_t size;
    uint32_t version;
    sim::MStarKey key;
  } cases[] = {
      {256, 0x01020304, sim::kMStarTrailerKey},
      {0x10000, 0xA0B0C0D0, sim::kMStarTrailerKey},
      {0x12345, 7, {0x11, 0x22, 0x33, 0x44, 0x55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    sim::MStarImageRecipe recipe;
    recipe.size = c.size;
    recipe.version = c.version;
    recipe.key = c.key;
    Bytes image = sim::BuildMStarImage(recipe);
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(sim::MStarTrailerVersion(image, c.key), c.version);
    const uint8_t* trailer = image.data() + c.size - 256;
    EXPECT_NE(std::memcmp(trailer, "MTK_RSA_HEADER", 14), 0) << "stored scrambled";
    Bytes plain(256);
    for (size_t i = 0; i < 256; ++i) plain[i] = trailer[i] ^ c.key[i % 5];
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 14), "MTK_RSA_HEADER");
    EXPECT_EQ(plain[104], static_cast<uint8_t>(c.version >> 24));
    EXPECT_EQ(plain[107], static_cast<uint8_t>(c.version));
    sim::MStarKey other = c.key;
    other[2] ^= 0xFF;
    EXPECT_FALSE(sim::MStarTrailerVersion(image, other).has_value());
  }
}

TEST(MStarImage, BodyHasNoBlankBytesAndRecipesVary) {
  sim::MStarImageRecipe recipe;
  recipe.size = 200;
  Bytes small = sim::BuildMStarImage(recipe);
  EXPECT_EQ(small.size(), 200u);
  EXPECT_FALSE(sim::MStarTrailerVersion(small, recipe.key).has_value()) << "too short for a trailer";
  EXPECT_EQ(std::count(small.begin(), small.end(), 0xFF), 0);
  recipe.size = 0x2000;
  recipe.magic = false;
  EXPECT_FALSE(sim::MStarTrailerVersion(sim::BuildMStarImage(recipe), recipe.key).has_value());
  recipe.magic = true;
  Bytes a = sim::BuildMStarImage(recipe);
  recipe.seed = 2;
  Bytes b = sim::BuildMStarImage(recipe);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 64), Bytes(b.begin(), b.begin() + 64));
  EXPECT_EQ(std::count(a.begin(), a.end() - 256, 0xFF), 0);
}

TEST(MStarImage, WrittenFileHoldsTheBuiltImage) {
  testsupport::TempDir dir;
  sim::MStarImageRecipe recipe;
  recipe.size = 0x1100;
  ASSERT_TRUE(sim::WriteMStarImage(dir / "scaler.bin", recipe));
  std::ifstream in(dir / "scaler.bin", std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, sim::BuildMStarImage(recipe));
  EXPECT_FALSE(sim::WriteMStarImage(dir / "missing" / "scaler.bin", recipe));
}

}  // namespace

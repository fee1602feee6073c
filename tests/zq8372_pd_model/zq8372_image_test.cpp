// The ZQ8372 image builder and the PD's image rule.
#include <gtest/gtest.h>

#include <string>

#include "sim/zq8372_image.h"

namespace {

namespace zq = sim::zq8372;
using Bytes = std::vector<uint8_t>;

// 32 KiB of zeros tagged "DSPI32K", 01 05 at 0x7FD0 and 0x21 at 0x7FD2: the sum of the tag,
// version and slave bytes is 0x0207.
TEST(Zq8372Image, KnownAnswer) {
  // The tag adds 480, the version 1 + 5 and the slave 33, so the sum is 519, or 0x0207; with seed
  // 0 the rest adds nothing.
  const Bytes image = zq::Image({.kib = 32, .lead = 'D', .version = 0x0105, .slave = 0x21, .seed = 0});
  ASSERT_EQ(image.size(), 32u * 1024);
  EXPECT_EQ(std::string(image.begin() + 249, image.begin() + 256), "DSPI32K");
  EXPECT_EQ(image[0x7FD0], 0x01);
  EXPECT_EQ(image[0x7FD1], 0x05);
  EXPECT_EQ(image[0x7FD2], 0x21);
  // The sum is stored high byte first in the last two bytes of the image.
  EXPECT_EQ(image[0x7FFE], 0x02);
  EXPECT_EQ(image[0x7FFF], 0x07);
  // None of the twelve expected bytes is itself zero, so a count of exactly 12 proves that
  // everything else in the image is zero.
  size_t nonzero = 0;
  for (uint8_t b : image) nonzero += b != 0;
  EXPECT_EQ(nonzero, 7u + 3u + 2u) << "tag, version and slave, sum";
  EXPECT_EQ(zq::RawVersion(image), 0x0105);
  EXPECT_TRUE(zq::Valid(image));
}

TEST(Zq8372Image, EachTagSizeCarriesItsSumAtItsEnd) {
  struct Case {
    unsigned kib;
    char lead;
  };
  for (Case c : {Case{32, 'D'}, Case{48, 'S'}, Case{64, 'D'}, Case{64, 'S'}}) {
    SCOPED_TRACE(c.kib);
    const Bytes image = zq::Image({.kib = c.kib, .lead = c.lead, .version = 0x0203, .slave = 0x61, .seed = c.kib});
    ASSERT_EQ(image.size(), c.kib * 1024u);
    EXPECT_EQ(zq::TagSize(std::span<const uint8_t>(image).subspan(249, 7)), c.kib * 1024u);
    uint16_t sum = 0;
    // Stop before the two sum bytes, which are not part of their own sum; the cast wraps the total
    // to 16 bits.
    for (size_t i = 0; i + 2 < image.size(); ++i) sum = static_cast<uint16_t>(sum + image[i]);
    EXPECT_EQ(image[image.size() - 2], sum >> 8);
    EXPECT_EQ(image[image.size() - 1], sum & 0xFF);
    EXPECT_EQ(image[0x7FD2], 0x61);
    EXPECT_TRUE(zq::Valid(image));
    // A longer file (a bank) is still valid by its first S bytes.
    Bytes bank = image;
    // A 32 KiB image gains 32 KiB of 0xFF here, which must stay out of the sum; a 64 KiB one
    // already has this length.
    bank.resize(0x10000, 0xFF);
    EXPECT_TRUE(zq::Valid(bank));
  }
}

TEST(Zq8372Image, TagsThePdRefuses) {
  // Each tag breaks one thing: the lead letter, the fixed letters, the size, the unit, the letter
  // case, a digit, or a size that leaves no room for the K.
  const char* tags[] = {"XSPI32K", "DSPX32K", "DSPI16K", "DSPI32M", "dSPI32K", "DSPI3 K", "SSPI128"};
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(zq::TagSize(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(tag), 7)).has_value());
  }
  EXPECT_FALSE(zq::TagSize(Bytes{'D', 'S', 'P', 'I', '3', '2'}).has_value()) << "six bytes";
}

TEST(Zq8372Image, BrokenVariantsAreInvalid) {
  const Bytes good = zq::Image({.kib = 48, .seed = 4});
  struct Case {
    zq::Break how;
    size_t size;
  };
  // The 200 bytes of kTiny end before the tag at offset 249 and the version at 0x7FD0; only kShort
  // and kTiny change the length.
  const Case cases[] = {{zq::Break::kTag, good.size()}, {zq::Break::kSizeTag, good.size()},
                        {zq::Break::kSum, good.size()}, {zq::Break::kShort, good.size() - 64},
                        {zq::Break::kTiny, 200},        {zq::Break::kBody, good.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    const Bytes broken = zq::Broken(good, c.how);
    EXPECT_EQ(broken.size(), c.size);
    EXPECT_NE(broken, good);
    EXPECT_FALSE(zq::Valid(broken));
  }
  EXPECT_EQ(zq::RawVersion(zq::Broken(good, zq::Break::kTiny)), 0) << "too short for a version";
}

}  // namespace

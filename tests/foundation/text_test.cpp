// Number parsing with the 32-bit rules of the Windows C library, and text conversions.
#include <gtest/gtest.h>

#include <climits>

#include "foundation/text.h"

namespace {

// Checks number parsing that returns how many characters it used and stores the value, clamped to
// 32 bits whatever the width of long, and then the text conversions. Leading blanks and the sign
// count as used, so "  -12x" uses 5. Base 0 takes the base from the prefix: 019 is octal and stops
// before the 9 with value 1. Using 0 characters means no number was found, which tells "abc" from
// a real 0.
TEST(Numbers, StrToLong32) {
  struct Case {
    const char* text;
    int base;
    int32_t value;
    size_t used;
  } cases[] = {
      {"12", 0, 12, 2},
      {"  -12x", 0, -12, 5},
      {"010", 0, 8, 3},
      {"0x1F", 0, 31, 4},
      {"019", 0, 1, 2},
      {"2147483647", 0, INT32_MAX, 10},
      {"2147483648", 0, INT32_MAX, 10},
      {"-2147483648", 0, INT32_MIN, 11},
      {"-2147483649", 0, INT32_MIN, 11},
      {"99999999999999999999999", 0, INT32_MAX, 23},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"- 1", 0, 0, 0},
      {"+-1", 0, 0, 0},
      {"+7", 0, 7, 2},
      {"ff", 16, 255, 2},
  };
  for (const auto& c : cases) {
    int32_t value = -1;
    EXPECT_EQ(zqi::StrToLong32(c.text, c.base, value), c.used) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  int32_t value;
  EXPECT_EQ(zqi::StrToLong32(nullptr, 0, value), 0u);
}

// Overflow gives 0xFFFFFFFF, but a minus sign wraps, so -0x10 is 0xFFFFFFF0. A bare 0x is the
// number 0 followed by an x, hence one character used.
TEST(Numbers, StrToULong32) {
  struct Case {
    const char* text;
    uint32_t value;
    size_t used;
  } cases[] = {
      {"ffffffff", 0xFFFFFFFFu, 8},
      {"0xFFFFFFFF", 0xFFFFFFFFu, 10},
      {"100000000", 0xFFFFFFFFu, 9},
      {"-1", 0xFFFFFFFFu, 2},
      {"-0x10", 0xFFFFFFF0u, 5},
      {"1F000", 0x1F000u, 5},
      {"0x", 0, 1},
      {"g", 0, 0},
      {" 12 34", 0x12, 3},
  };
  for (const auto& c : cases) {
    uint32_t value = 1;
    EXPECT_EQ(zqi::StrToULong32(c.text, 16, value), c.used) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(Text, Utf8AndUtf16RoundTripAndBadBytesBecomeReplacements) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a, e-acute, euro, an emoji
  std::u16string wide = zqi::AnsiToWide(text);
  EXPECT_EQ(wide, std::u16string(u"a\u00e9\u20ac\U0001F600"));
  EXPECT_EQ(zqi::WideToUtf8(wide), text);
  EXPECT_EQ(zqi::AnsiToWide("x\xff"
                            "y\xc3"),
            std::u16string(u"x\uFFFDy\uFFFD"));
  // Half of a surrogate pair has no character of its own and becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(zqi::WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(Text, BackslashesInPathsAreSeparators) {
  EXPECT_EQ(zqi::PathFromText("fw\\hub\\a.bin"), std::filesystem::path("fw/hub/a.bin"));
  EXPECT_EQ(zqi::PathFromWide(u"..\\x.bin"), std::filesystem::path("../x.bin"));
  EXPECT_EQ(zqi::PathToWide("/tmp/a b"), u"/tmp/a b");
}

}  // namespace

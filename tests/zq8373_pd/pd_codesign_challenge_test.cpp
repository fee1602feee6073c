// The billboard PD's authenticity challenge.
#include <gtest/gtest.h>

#include <cstring>

#include "pd/zq8373/pd_codesign_challenge.h"

namespace {

using zqi::zq8373::Crc8;
using zqi::zq8373::PdCodesignChallenge;

TEST(PdCodesignChallenge, Crc8CheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(Crc8(reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0xF4);
}

TEST(PdCodesignChallenge, ChallengeOfPositionsAndCharacters) {
  struct Case {
    const char* s;
    const char* f;
    uint8_t i, j, challenge;
  } const cases[] = {
      {"ZQ8373", "1.02", 2, 0, 0xEA},  // the example of the exchange's description
      {"ZQ8373", "1.02", 0, 0, 0x19},
      {"ZQ8373", "1.02", 5, 3, 0xAB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PdCodesignChallenge(c.s, c.f, c.i, c.j), c.challenge) << int(c.i) << "," << int(c.j);
  }
  // Another position or another character gives another challenge.
  EXPECT_NE(PdCodesignChallenge("ZQ8373", "1.02", 2, 0), PdCodesignChallenge("ZQ8373", "1.02", 3, 0));
  EXPECT_NE(PdCodesignChallenge("ZQ8373", "1.02", 2, 0), PdCodesignChallenge("ZQ9373", "1.02", 2, 0));
}

TEST(PdCodesignChallenge, BlockTextEndsAtTheFirstZero) {
  const uint8_t block[8] = {'A', 'B', 0, 'C', 'D', 'E', 'F', 'G'};
  EXPECT_EQ(zqi::zq8373::BlockText(block, sizeof(block)), "AB");
  const uint8_t full[4] = {'W', 'X', 'Y', 'Z'};
  EXPECT_EQ(zqi::zq8373::BlockText(full, sizeof(full)), "WXYZ");
}

}  // namespace

// Random UUIDs.
#include <gtest/gtest.h>

#include <set>

#include "foundation/uuid.h"

namespace {

TEST(Uuid, VersionFourRfcVariantAndNoRepeats) {
  std::set<std::array<uint8_t, 16>> seen;
  for (int i = 0; i < 1000; ++i) {
    zqi::Uuid uuid = zqi::NewRandomUuid();
    EXPECT_EQ(uuid.bytes[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes[8] >> 6, 2);
    EXPECT_TRUE(seen.insert(uuid.bytes).second);
  }
}

TEST(Uuid, NumberFoldsBothHalvesBigEndian) {
  zqi::Uuid uuid;
  for (int i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(zqi::UuidNumber(uuid), 0x0102030405060708ull ^ 0x090A0B0C0D0E0F10ull);
}

}  // namespace

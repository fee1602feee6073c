// The versions the controller tells: of an image file, from its scrambled trailer, and of the
// running monitor, which only a code-sign hub asks for.
#include <gtest/gtest.h>

#include "mstar_fixture.h"

namespace mstartest {
namespace {

class Versions : public MStarTest {};

TEST_F(Versions, TheFilesTrailerUnscrambledWithTheSettingsKey) {
  Build();
  const sim::MStarKey key = setup_.scaler.trailerKey;
  sim::MStarKey other = key;
  other[4] ^= 0x01;
  const struct {
    const char* name;
    size_t size;
    sim::MStarKey key;
    bool magic;
    uint32_t expected;
  } cases[] = {
      {"whole image", 0x12345, key, true, 0x01020304}, {"trailer only", 256, key, true, 0x01020304},
      {"another key", 0x2000, other, true, 0},         {"no tag", 0x2000, key, false, 0},
      {"under a trailer", 255, key, true, 0},          {"one byte", 1, key, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MStarImageRecipe recipe;
    recipe.size = c.size;
    recipe.version = 0x01020304;
    recipe.key = c.key;
    recipe.magic = c.magic;
    ASSERT_TRUE(sim::WriteMStarImage(dir_ / "image.bin", recipe));
    uint32_t version = 0xDEADBEEF;
    EXPECT_EQ(ctrl_->GetBinFwVersion(device_, {}, dir_ / "image.bin", version), zqi::ZQ_NO_ERR);
    EXPECT_EQ(version, c.expected);
  }
  // A file that cannot be read keeps the version as it was and says why.
  uint32_t version = 0xDEADBEEF;
  EXPECT_EQ(ctrl_->GetBinFwVersion(device_, {}, dir_ / "missing.bin", version), zqi::ZQ_ERR_OPEN_FILE);
  EXPECT_EQ(version, 0xDEADBEEFu);
}

TEST_F(Versions, TheMonitorsVersionOnlyOnACodeSignHub) {
  for (bool codesign : {false, true}) {
    SCOPED_TRACE(codesign ? "code-sign hub" : "plain hub");
    DockSetup setup;
    setup.codesign = codesign;
    setup.scaler.monitor.packageVersion = 0x01020304;
    Build(setup);
    zqi::FwItem item{zqi::FW_KIND_SCALER, zqi::FW_VENDOR_MSTAR, 0, zqi::kFwVersionUnknown};
    uint32_t version = 0xDEADBEEF;
    EXPECT_EQ(ctrl_->GetFwVersion(device_, item, version), codesign ? zqi::ZQ_NO_ERR : zqi::ZQ_ERR_NOT_SUPPORT);
    EXPECT_EQ(version, codesign ? 0x01020304u : 0xDEADBEEFu);
    // Only the code-sign hub was asked, over DDC/CI.
    EXPECT_EQ(RelayLines(chip_->name(), true).empty(), !codesign);
  }
}

}  // namespace
}  // namespace mstartest

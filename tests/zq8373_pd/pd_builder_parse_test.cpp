// The parser over every named recipe of the PD image builder: what it splits, and what the
// match against a PD at 0x60 makes of it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pd/zq8373/pd_fw_parser.h"
#include "pd_records.h"
#include "sim/hub_sign.h"
#include "sim/zq8373_image.h"

namespace pdtest {
namespace {

struct Outcome {
  uint32_t parse;
  uint32_t match;  // when the parse passed
};

const std::map<std::string, Outcome> kOutcomes = {
    {"one-part", {0, 0}},
    {"rsa-tail", {0, 0}},
    {"ecdsa-tail", {0, 0}},
    {"two-parts", {0, 0}},
    {"record-table", {0, 0}},
    {"rom-two-banks", {0, 0}},
    {"rom-one-bank", {0, 0}},
    {"kind-3", {0, 0xE0002001}},  // the billboard PD lists no kind-3 item
    {"slave-0x62", {0, 0xE0000202}},
    {"size-byte-0", {0xE0000204, 0}},
    {"size-byte-65", {0xE0000204, 0}},
    {"part-past-end", {0xE0000204, 0}},
    {"unknown-tag", {0, 0xE0000205}},  // the first part's tag is the match's to check
    {"wrong-check-byte", {0, 0xE0002007}},
    {"wrong-sum", {0, 0xE0002006}},
    {"record-size-0", {0xE0000204, 0}},
    {"record-of-other-kind", {0xE0000205, 0}},
    {"record-past-end", {0xE0000204, 0}},
    {"rom-no-tag", {0xE0000205, 0}},
    {"rom-bank-1-past-end", {0xE0000204, 0}},
    {"too-short", {0xE0000204, 0}},
};

TEST(PdBuilderImages, ParseAndMatch) {
  const sim::hub::RsaSigner rsa;
  const sim::hub::EcdsaSigner ecdsa;
  const auto recipes = sim::pd::NamedRecipes();
  ASSERT_EQ(recipes.size(), kOutcomes.size());
  for (const auto& named : recipes) {
    SCOPED_TRACE(named.name);
    const auto outcome = kOutcomes.find(named.name);
    ASSERT_NE(outcome, kOutcomes.end());
    const sim::pd::Image built = sim::pd::BuildImage(named.recipe, &rsa, &ecdsa);
    zqi::FwImage file;
    file.data = built.file;
    file.size = built.file.size();
    file.format = named.recipe.rom ? zqi::FW_FORMAT_ROM : zqi::FW_FORMAT_BIN;
    const uint32_t kind = named.recipe.parts.front().kind;
    const zqi::zq8373::PdFwParser parser;
    zqi::FwImage image;
    const uint32_t rc =
        named.recipe.rom ? parser._ParseRomImage(file, kind, image) : parser._ParseBinImage(file, kind, image);
    EXPECT_EQ(rc, outcome->second.parse) << std::hex << rc;
    if (rc != 0) continue;
    ASSERT_EQ(image.regions.size(), built.regions.size());
    for (size_t i = 0; i < built.regions.size(); ++i) {
      const auto& want = built.regions[i];
      const auto& got = image.regions[i];
      EXPECT_EQ(got.offset, want.offset) << i;
      EXPECT_EQ(got.size, want.size) << i;
      // "PRDY" counts as the kind asked for.
      EXPECT_EQ(got.item.kind, want.kind == 2 && kind == 3 ? 3u : want.kind) << i;
      EXPECT_EQ(got.item.version, want.version) << i;
    }
    const zqi::PdInfoEntry target{zqi::CHIP_ZQ8373, 0, 0x60, 1, 2, 0};
    EXPECT_EQ(parser.MatchDeivceFw(PdDevice(0x60, '_'), image, target), outcome->second.match);
  }
}

}  // namespace
}  // namespace pdtest

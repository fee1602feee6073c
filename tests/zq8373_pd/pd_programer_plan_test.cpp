// The programmer's pure pieces: what a flash-part record means, the erase plan and the chunker.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/flash_table.h"
#include "pd/zq8373/pd_flash_programer.h"

namespace {

using zqi::FlashTableItem;
using zqi::zq8373::PdEraseStep;

FlashTableItem Part(std::initializer_list<std::pair<int, uint8_t>> bytes) {
  FlashTableItem item;
  item.name = "test part";
  item.p[6] = 0x82;  // 256-byte pages
  item.p[18] = 0xD8;
  item.p[20] = 1;
  item.p[21] = 1;
  for (auto [i, v] : bytes) item.p[i] = v;
  return item;
}

struct ValuesCase {
  const char* name;
  FlashTableItem part;
  uint64_t pageSize;
  uint64_t flashSize;
  uint8_t writeMode;
  uint8_t writeOpcode;
  uint32_t wipTimeoutMs;
  bool fourByte;
};

TEST(PdFlashValues, FollowThePartRecord) {
  const ValuesCase cases[] = {
      {"page byte 0x84", Part({{6, 0x84}}), 512, 1 << 20, 0, 0x02, 0, false},
      {"page byte 0x40", Part({{6, 0x40}}), 64, 1 << 20, 0, 0x02, 0, false},
      {"2 MiB by MiB", Part({{20, 2}, {21, 1}}), 256, 2 << 20, 0, 0x02, 0, false},
      {"64 KiB by 32 KiB", Part({{20, 2}, {21, 0x10}}), 256, 64 << 10, 0, 0x02, 0, false},
      {"AAI", Part({{9, 0xAD}, {13, 1}, {23, 4}}), 256, 1 << 20, 1, 0xAD, 0, true},
      {"unprotect keys", Part({{13, 2}, {23, 4}}), 256, 1 << 20, 2, 0x02, 0, true},
      {"4-byte", Part({{23, 5}}), 256, 1 << 20, 3, 0x02, 0, true},
      {"time-out in seconds", Part({{11, 3}, {22, 1}}), 256, 1 << 20, 0, 0x02, 3000, false},
      {"time-out in tenths", Part({{11, 3}, {22, 2}}), 256, 1 << 20, 0, 0x02, 300, false},
  };
  for (const ValuesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = zqi::zq8373::DerivePdFlashValues(c.part);
    EXPECT_EQ(v.pageSize, c.pageSize);
    EXPECT_EQ(v.flashSize, c.flashSize);
    EXPECT_EQ(v.writeMode, c.writeMode);
    EXPECT_EQ(v.writeOpcode, c.writeOpcode);
    EXPECT_EQ(v.wipTimeoutMs, c.wipTimeoutMs);
    EXPECT_EQ(v.fourByteAddress, c.fourByte);
  }
}

TEST(PdEraseUnit, BlocksAaiAndSectors) {
  struct Case {
    const char* name;
    FlashTableItem part;
    uint8_t writeMode;
    zqi::PdInfoEntry target;
    uint64_t unit;
  } const cases[] = {
      {"erases by 64 KiB blocks", Part({{21, 0x11}}), 0, {}, 0x10000},
      {"erases by 32 KiB blocks", Part({{21, 0x11}, {19, 32}}), 1, {10, 0, 0x60, 1}, 0x8000},
      {"AAI on a running PD", Part({}), 1, {10, 0, 0x60, 1}, 0x1000},
      {"AAI in mask ROM", Part({}), 1, {10, 0, 0x60, 0}, 0x8000},
      {"AAI without a PD entry", Part({}), 1, {}, 0x1000},
      {"page mode", Part({}), 0, {10, 0, 0x60, 0}, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zqi::zq8373::PdEraseUnit(c.part, c.writeMode, c.target), c.unit);
  }
}

TEST(PdErasePlan, SectorsAroundBlocks) {
  const FlashTableItem blocks64 = Part({});
  const FlashTableItem blocks32 = Part({{19, 32}, {18, 0x52}});
  struct Case {
    const char* name;
    const FlashTableItem& part;
    uint64_t address, size, unit;
    std::vector<PdEraseStep> steps;
  } const cases[] = {
      {"sector, block, sector",
       blocks64,
       0x0F000,
       0x12000,
       0x1000,
       {{0x20, 1, 0x0F000}, {0xD8, 3, 0x10000}, {0x20, 1, 0x20000}}},
      {"two sectors", blocks64, 0x1000, 0x2000, 0x1000, {{0x20, 1, 0x1000}, {0x20, 1, 0x2000}}},
      {"unaligned start rounds down", blocks64, 0x1800, 0x800, 0x1000, {{0x20, 1, 0x1000}}},
      {"block mode, one block", blocks64, 0, 0x10000, 0x10000, {{0xD8, 3, 0}}},
      {"block mode, touched blocks", blocks64, 0xFFFF, 2, 0x10000, {{0xD8, 3, 0}, {0xD8, 3, 0x10000}}},
      {"32 KiB blocks", blocks32, 0x7000, 0x9000, 0x1000, {{0x20, 1, 0x7000}, {0x52, 2, 0x8000}}},
      {"nothing", blocks64, 0x3000, 0, 0x1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto steps = zqi::zq8373::PlanPdErase(c.address, c.size, c.unit, c.part);
    ASSERT_EQ(steps.size(), c.steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].opcode, c.steps[i].opcode) << i;
      EXPECT_EQ(steps[i].unit, c.steps[i].unit) << i;
      EXPECT_EQ(steps[i].address, c.steps[i].address) << i;
    }
  }
}

// Every byte of a long range is covered once, in order, by chunks inside one 64 KiB block.
TEST(PdChunker, NeverCrossesA64KiBBoundary) {
  struct Case {
    uint64_t address, size, limit;
    size_t chunks;
  } const cases[] = {
      {0x8000, 0x20000, 4096, 32},
      {0x8000 + 70, 0x20000, 70, 1875},
      {0, 0x30000, 0x10000, 6},  // a whole block goes as 0xFFC0 and 0x40
      {0xFFF0, 0x20, 64, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    uint64_t x = c.address;
    size_t count = 0;
    while (x < c.address + c.size) {
      const uint64_t chunk = zqi::zq8373::NextPdChunk(x, c.address + c.size - x, c.limit);
      ASSERT_GT(chunk, 0u);
      ASSERT_LE(chunk, c.limit);
      EXPECT_LT(chunk, 0x10000u);
      EXPECT_EQ(x >> 16, (x + chunk - 1) >> 16) << std::hex << x;
      x += chunk;
      ++count;
    }
    EXPECT_EQ(x, c.address + c.size);
    EXPECT_EQ(count, c.chunks);
  }
  EXPECT_EQ(zqi::zq8373::NextPdChunk(0, 100, 0), 0u);
  EXPECT_EQ(zqi::zq8373::NextPdChunk(0, 0x10000, 0x10000), 0xFFC0u);
}

}  // namespace

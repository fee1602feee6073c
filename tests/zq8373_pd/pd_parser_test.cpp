// The PD image parser over images made here part by part.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "engine/fw_image.h"
#include "pd/zq8373/pd_fw_parser.h"
#include "pd_records.h"

namespace {

using pdtest::PdDevice;
using zqi::FwImage;
using zqi::zq8373::PdFwParser;

// Check-byte addends by kind, as the image tools write them.
constexpr uint8_t kAddend[4] = {0x5A, 0xC3, 0x17, 0x2E};

struct PartRecipe {
  uint32_t kind = 2;
  uint8_t sizeKiB = 64;
  uint8_t slave = 0x60;
  uint16_t version = 0x0102;
  const char* tag = "PRDY";
  size_t length = 0;  // bytes actually made; 0: sizeKiB KiB
};

std::vector<uint8_t> MakePart(const PartRecipe& recipe) {
  const size_t size = recipe.length ? recipe.length : recipe.sizeKiB * 1024u;
  std::vector<uint8_t> part(size);
  for (size_t i = 0; i < size; ++i) part[i] = static_cast<uint8_t>(i * 7 + recipe.kind);
  part[251] = recipe.sizeKiB;
  part[250] = static_cast<uint8_t>(recipe.sizeKiB + kAddend[recipe.kind] + 0xA5);
  std::memcpy(&part[252], recipe.tag, 4);
  part[256] = recipe.slave;
  part[257] = static_cast<uint8_t>(recipe.version >> 8);
  part[258] = static_cast<uint8_t>(recipe.version);
  uint32_t sum = 0;
  for (size_t i = 0; i + 2 < size; ++i) sum += part[i];
  part[size - 2] = static_cast<uint8_t>(sum >> 8);
  part[size - 1] = static_cast<uint8_t>(sum);
  return part;
}

FwImage File(std::vector<uint8_t> bytes, uint32_t format = zqi::FW_FORMAT_BIN) {
  FwImage image;
  image.size = bytes.size();
  image.data = std::move(bytes);
  image.format = format;
  return image;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// A trailer table of 64-byte records, the lowest part's record first: size in KiB and tag at
// the end of each record.
void AppendTable(std::vector<uint8_t>& to, std::initializer_list<std::pair<const char*, uint8_t>> records) {
  for (const auto& [tag, kib] : records) {
    std::vector<uint8_t> record(64, 0);
    record[59] = kib;
    std::memcpy(&record[60], tag, 4);
    Append(to, record);
  }
}

struct Region {
  uint64_t offset, size;
  uint32_t kind;
};

struct BinCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t kind;
  uint32_t result;
  std::vector<Region> regions;
};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> pieces) {
  std::vector<uint8_t> all;
  for (const auto& p : pieces) Append(all, p);
  return all;
}

std::vector<uint8_t> WithTable(std::vector<uint8_t> bytes,
                               std::initializer_list<std::pair<const char*, uint8_t>> table) {
  AppendTable(bytes, table);
  return bytes;
}

TEST(PdParseBin, Table) {
  const auto part64 = MakePart({});
  const std::vector<uint8_t> tail896(896, 0x5C);
  const BinCase cases[] = {
      {"one 64 KiB part", part64, 2, 0, {{0, 0x10000, 2}}},
      {"size byte 65", MakePart({.sizeKiB = 65}), 2, 0xE0000204, {}},
      {"size byte 0", Concat({MakePart({.sizeKiB = 0, .length = 4096})}), 2, 0xE0000204, {}},
      {"part beyond the file", MakePart({.sizeKiB = 8, .length = 4096}), 2, 0xE0000204, {}},
      {"896-byte tail", Concat({part64, tail896}), 2, 0, {{0, 0x10000, 2}, {0x10000, 896, 9}}},
      {"a second part with size byte 0",
       Concat({MakePart({.sizeKiB = 4}), MakePart({.sizeKiB = 0, .length = 1024})}),
       2,
       0xE0000204,
       {}},
      {"kind of 8 or more without a table", part64, 8, 0xE0000200, {}},
      {"kind 3 asks for PRDY too", part64, 3, 0, {{0, 0x10000, 3}}},
      {"a table",
       WithTable(Concat({MakePart({.sizeKiB = 4}), MakePart({.sizeKiB = 4})}), {{"PRDY", 4}, {"PRDY", 4}}),
       2,
       0,
       {{0, 0x1000, 2}, {0x1000, 0x1000, 2}, {0x2000, 128, 9}}},
      {"a table for kind 3",
       WithTable(MakePart({.kind = 3, .sizeKiB = 4}), {{"PRDY", 4}}),
       3,
       0,
       {{0, 0x1000, 3}, {0x1000, 64, 9}}},
      {"a table naming another kind", WithTable(MakePart({.sizeKiB = 4}), {{"HOST", 4}}), 2, 0xE0000205, {}},
      {"a table record of 0 KiB", WithTable(MakePart({.sizeKiB = 4}), {{"PRDY", 4}, {"PRDY", 0}}), 2, 0xE0000204, {}},
      {"a first table record of 0 KiB", WithTable(MakePart({.sizeKiB = 4}), {{"PRDY", 0}}), 2, 0xE0000204, {}},
      {"shorter than a header", std::vector<uint8_t>(255, 0), 2, 0xE0000204, {}},
  };
  for (const BinCase& c : cases) {
    SCOPED_TRACE(c.name);
    FwImage out;
    out.regions.push_back({1, 2, {}});  // a failed parse leaves the output alone
    const uint32_t rc = PdFwParser()._ParseBinImage(File(c.bytes), c.kind, out);
    EXPECT_EQ(rc, c.result) << std::hex << rc;
    if (rc != 0) {
      EXPECT_EQ(out.regions.size(), 1u);
      continue;
    }
    ASSERT_EQ(out.regions.size(), c.regions.size());
    for (size_t i = 0; i < c.regions.size(); ++i) {
      EXPECT_EQ(out.regions[i].offset, c.regions[i].offset) << i;
      EXPECT_EQ(out.regions[i].size, c.regions[i].size) << i;
      EXPECT_EQ(out.regions[i].item.kind, c.regions[i].kind) << i;
      EXPECT_EQ(out.regions[i].item.version, c.regions[i].kind < 8 ? 0x0102u : 0xFFFFFFFFu) << i;
    }
    EXPECT_EQ(out.data, c.bytes);
  }
}

TEST(PdParseRom, Table) {
  std::vector<uint8_t> twoBanks = Concat({MakePart({.version = 0x0102}), MakePart({.version = 0x0102})});
  std::vector<uint8_t> oneBank = Concat({MakePart({}), std::vector<uint8_t>(0x10000, 0xFF)});
  std::vector<uint8_t> secondZero = Concat({MakePart({}), MakePart({.sizeKiB = 0, .length = 0x10000})});
  std::vector<uint8_t> secondLong = Concat({MakePart({}), MakePart({.sizeKiB = 64, .length = 0x8000})});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t kind;
    uint32_t result;
    size_t regions;
  } const cases[] = {
      {"two banks", twoBanks, 2, 0, 2},
      {"0xFF at 0x10000", oneBank, 2, 0, 1},
      {"kind 3", twoBanks, 3, 0, 2},
      {"kind 0", twoBanks, 0, 0xE0002001, 0},
      {"empty", {}, 2, 0xE0000205, 0},
      {"no PRDY at 0", Concat({MakePart({.tag = "HOST"})}), 2, 0xE0000205, 0},
      {"size byte 0 in bank 1", secondZero, 2, 0xE0000204, 0},
      {"bank 1 beyond the file", secondLong, 2, 0xE0000204, 0},
      {"size byte 0 in bank 0", MakePart({.sizeKiB = 0, .length = 0x10000}), 2, 0xE0000204, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FwImage out;
    const uint32_t rc = PdFwParser()._ParseRomImage(File(c.bytes, zqi::FW_FORMAT_ROM), c.kind, out);
    EXPECT_EQ(rc, c.result) << std::hex << rc;
    if (rc != 0) continue;
    ASSERT_EQ(out.regions.size(), c.regions);
    for (size_t i = 0; i < c.regions; ++i) {
      EXPECT_EQ(out.regions[i].offset, 0x10000u * i);
      EXPECT_EQ(out.regions[i].size, 0x10000u);
      EXPECT_EQ(out.regions[i].item.kind, c.kind);
    }
  }
}

TEST(PdMatch, Table) {
  const auto part = MakePart({});
  auto broken = [&](size_t at) {
    auto bytes = part;
    bytes[at] ^= 0x01;
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t targetSlave;
    char codesign;
    uint32_t result;
  } const cases[] = {
      {"matching", part, 0x60, '_', 0},
      {"slave 0x60, PD at 0x62", part, 0x62, '_', 0xE0000202},
      {"check byte", broken(250), 0x60, '_', 0xE0002007},
      {"sum", broken(1000), 0x60, '_', 0xE0002006},
      {"tag", broken(252), 0x60, '_', 0xE0000205},
      {"hidToolCodesign: check byte skipped", broken(250), 0x60, 'C', 0},
      {"hidToolCodesign: sum skipped", broken(1000), 0x60, 'C', 0},
      {"hidToolCodesign: tag skipped", broken(252), 0x60, 'C', 0},
      {"hidToolCodesign: slave still compared", part, 0x62, 'C', 0xE0000202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FwImage image = File(c.bytes);
    image.regions.push_back({0, 0x10000, {2, 0, 0, 0x0102}});
    zqi::PdInfoEntry target{10, 0, c.targetSlave, 1};
    EXPECT_EQ(PdFwParser().MatchDeivceFw(PdDevice(0x60, c.codesign), image, target), c.result);
  }
}

TEST(PdMatch, RegionsAndDevice) {
  const auto part = MakePart({});
  FwImage image = File(Concat({part, std::vector<uint8_t>(896, 0)}));
  image.regions = {{0, 0x10000, {2, 0, 0, 0x102}}, {0x10000, 896, {9, 0, 0, 0xFFFFFFFF}}};
  const zqi::PdInfoEntry target{10, 0, 0x60, 1};
  const PdFwParser parser;
  EXPECT_EQ(parser.MatchDeivceFw(nullptr, image, target), 0xE0000100u);
  EXPECT_EQ(parser.MatchDeivceFw(PdDevice(0x60, '_'), image, target), 0u);  // the tail is not checked
  image.regions[1].size = 897;
  EXPECT_EQ(parser.MatchDeivceFw(PdDevice(0x60, '_'), image, target), 0xE0000204u);
  image.regions = {{0, 0x10000, {1, 0, 0, 0x102}}};
  EXPECT_EQ(parser.MatchDeivceFw(PdDevice(0x60, '_'), image, target), 0xE0002001u);  // no item of kind 1
  // A .rom image for a running hidToolCodesign PD.
  FwImage rom = File(part, zqi::FW_FORMAT_ROM);
  rom.regions = {{0, 0x10000, {2, 0, 0, 0x102}}};
  EXPECT_EQ(parser.MatchDeivceFw(PdDevice(0x60, 'C'), rom, target), 0xE0002501u);
  EXPECT_EQ(parser.MatchDeivceFw(PdDevice(0x60, 'C'), rom, {10, 0, 0x60, 0}), 0u);
  EXPECT_EQ(parser.MatchDeivceFw(PdDevice(0x60, '_'), rom, target), 0u);
}

}  // namespace

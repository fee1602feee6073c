// The scaler's flash list: its rows in list order and the id search that tolerates permuted bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "scaler/novatek/novatek_flash_part.h"

namespace {

using zqi::FindNovatekFlashPart;
using zqi::NovatekFlashPart;
using zqi::NovatekFlashParts;

std::string Name(const NovatekFlashPart* part) { return part ? part->name : "(none)"; }

TEST(NovatekFlashList, NinetySixPartsThenTheEndRow) {
  const auto parts = NovatekFlashParts();
  ASSERT_EQ(parts.size(), 97u);
  for (size_t i = 0; i < 96; ++i) EXPECT_EQ(parts[i].valid, 1) << parts[i].name;
  const NovatekFlashPart& end = parts[96];
  EXPECT_EQ(end.valid, 0);
  EXPECT_EQ(end.id[0], 0xFF);
  EXPECT_EQ(end.id[1], 0xFF);
  EXPECT_EQ(end.id[2], 0xFF);
  EXPECT_STREQ(end.name, "END OF TABLE         ");
  EXPECT_STREQ(parts[0].name, "Embeded/Unknown Flash ");
  EXPECT_STREQ(parts[95].name, "XMC XM25Q80B 1MB");
}

// The rows given in full: id, sector-erase opcode, pages, sector and chip erase times.
struct FullRow {
  const char* name;
  uint8_t id[3];
  uint8_t sectorOp;
  uint32_t pages;
  uint16_t sectorMs;
  uint32_t chipMs;
};

TEST(NovatekFlashList, TheRowsGivenInFull) {
  const FullRow rows[] = {
      {"Embeded/Unknown Flash ", {0x55, 0xAA, 0x00}, 0xD7, 0x100, 0, 100},
      {"PMC Pm25LV010A 128KB ", {0x9D, 0x7F, 0x7C}, 0xD7, 0x100, 70, 100},
      {"MXIC MX25L8006E/KH25V80066 1MB  ", {0xC2, 0x20, 0x14}, 0x20, 0x800, 300, 15000},
      {"SST SST25VF010A 128K", {0xBF, 0x49, 0xFF}, 0x20, 0x100, 70, 100},
      {"WINBOND W25Q256JV 32MB", {0xEF, 0x40, 0x19}, 0x20, 0x10000, 400, 400000},
      {"ST M25P10 128K", {0x00, 0x10, 0x10}, 0xD8, 0x100, 100, 3000},
  };
  for (const FullRow& row : rows) {
    const NovatekFlashPart* found = nullptr;
    for (const NovatekFlashPart& part : NovatekFlashParts())
      if (part.name && std::strcmp(part.name, row.name) == 0) found = &part;
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(std::memcmp(found->id, row.id, 3), 0) << row.name;
    EXPECT_EQ(found->sectorEraseOp, row.sectorOp) << row.name;
    EXPECT_EQ(found->pages, row.pages) << row.name;
    EXPECT_EQ(found->sectorEraseMs, row.sectorMs) << row.name;
    EXPECT_EQ(found->chipEraseMs, row.chipMs) << row.name;
  }
}

// Sector-erase opcodes, any-capacity rows and the pin flag go by family.
TEST(NovatekFlashList, FamilyColumns) {
  const std::set<std::string> anyCapacity = {"SST SST25VF010A 128K", "SST SST25VF020 256K",  "SST SST25LF040 512K",
                                             "SST SST25VF020B 256K", "PCT/SST 25VF080B 1MB", "WINBOND W25X10 128K",
                                             "WINBOND W25X20 256K",  "WINBOND W25X40 512K",  "ESMT EN25B40 512K"};
  for (const NovatekFlashPart& part : NovatekFlashParts().first(96)) {
    const std::string name = part.name;
    const bool pmcIssi = name.rfind("PMC", 0) == 0 || name.rfind("ISSI", 0) == 0 || name.rfind("Embeded", 0) == 0;
    const bool st = name.rfind("ST ", 0) == 0 || name.rfind("NUMONYX", 0) == 0 || name == "ESMT EN25B40 512K";
    EXPECT_EQ(part.sectorEraseOp, pmcIssi ? 0xD7 : st ? 0xD8 : 0x20) << name;
    EXPECT_EQ(part.id[2] == 0xFF, anyCapacity.count(name) == 1) << name;
    const bool sst = name.find("SST") != std::string::npos;
    EXPECT_EQ(part.multiFunction, (sst || name.rfind("ESMT F25L", 0) == 0) ? 1 : 0) << name;
    EXPECT_TRUE(part.block32EraseOp == 0x52 || part.block32EraseOp == 0) << name;
    EXPECT_TRUE(part.block64EraseOp == 0xD8 || part.block64EraseOp == 0) << name;
    EXPECT_TRUE(part.chipEraseOp == 0xC7 || part.chipEraseOp == 0x60) << name;
    EXPECT_NE(part.pages, 0u) << name;
    // The size in the name, where it gives one, is the size in pages.
    for (const auto& [text, pages] : {std::pair{"128K", 0x100u},
                                      {"256K", 0x200u},
                                      {"512K", 0x400u},
                                      {"1MB", 0x800u},
                                      {"1024K", 0x800u},
                                      {"2MB", 0x1000u},
                                      {"4MB", 0x2000u},
                                      {"8MB", 0x4000u},
                                      {"16MB", 0x8000u},
                                      {"32MB", 0x10000u},
                                      {"64MB", 0x20000u}}) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper.find(std::string(" ") + text) != std::string::npos) {
        EXPECT_EQ(part.pages, pages) << name;
      }
    }
  }
}

struct IdCase {
  uint8_t read[3];
  const char* part;  // null: no row matches
};

TEST(NovatekFlashList, IdSearch) {
  const IdCase cases[] = {
      {{0xEF, 0x40, 0x18}, "WINBOND W25Q128JV 16MB"},
      {{0x40, 0xEF, 0x18}, "WINBOND W25Q128JV 16MB"},
      {{0x18, 0x40, 0xEF}, "WINBOND W25Q128JV 16MB"},
      {{0xBF, 0x49, 0x7F}, "SST SST25VF010A 128K"},
      {{0x49, 0xBF, 0x00}, "SST SST25VF010A 128K"},
      {{0x55, 0xAA, 0x00}, "Embeded/Unknown Flash "},
      {{0xEF, 0x40, 0x19}, "WINBOND W25Q256JV 32MB"},
      {{0xC2, 0x20, 0x1A}, "MXIC MX25L51245G 64MB"},
      {{0x10, 0x00, 0x10}, "ST M25P10 128K"},
      // One read byte claims one row byte: two 0x40 do not stand for 0xEF.
      {{0x40, 0x40, 0x18}, nullptr},
      {{0xEF, 0x40, 0x55}, nullptr},
      // The end row's id is never a part.
      {{0xFF, 0xFF, 0xFF}, nullptr},
      {{0x12, 0x34, 0x56}, nullptr},
  };
  for (const IdCase& c : cases) {
    const NovatekFlashPart* part = FindNovatekFlashPart(c.read);
    EXPECT_EQ(Name(part), c.part ? c.part : "(none)")
        << std::hex << int(c.read[0]) << " " << int(c.read[1]) << " " << int(c.read[2]);
  }
  const uint8_t sst[3] = {0xBF, 0x49, 0x7F};
  EXPECT_EQ(FindNovatekFlashPart(sst)->multiFunction, 1);
}

}  // namespace

// The ZQ8373 fixtures: image files from the builder (regions, headers, signed tails, record
// tables, ".rom" copies, broken variants) checked against the PD's own boot rule, and the
// flash-part records checked against the parts they name.
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "pd_bench.h"
#include "sim/hub_sign.h"

namespace pdtest {
namespace {

using sim::hub::PlacedRegion;
using sim::pd::ImageRecipe;
using sim::pd::Part;
using sim::pd::Tail;

// Adds n bytes from offset from and keeps the low 16 bits, so a total of 0x12345 gives 0x2345. The
// range must lie inside b, as nothing checks it here.
uint16_t Sum(const Bytes& b, size_t from, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += b[from + i];
  return static_cast<uint16_t>(sum);
}

TEST(PdImageTest, RegionsOfTheUsualFiles) {
  sim::hub::RsaSigner rsa;
  sim::hub::EcdsaSigner ecdsa;
  Part small;
  small.size = 0x4000;
  small.version = 0x0301;
  Part kind3;
  kind3.kind = 3;
  kind3.size = 0x8000;
  Part bank1;
  bank1.bank = 1;
  bank1.version = 0x0109;
  struct Case {
    const char* name;
    ImageRecipe recipe;
    std::vector<PlacedRegion> regions;
    size_t fileSize;
  };
  std::vector<Case> cases;
  // Regions read as offset, size, kind and version. An empty recipe gives one part with the Part
  // defaults: 64 KiB, kind 2, version 0x0102. Signed tails and record tables are listed as kind 9
  // with 0xFFFFFFFF in place of a version.
  cases.push_back({"one 64 KiB part", {}, {{0, 0x10000, 2, 0x0102}}, 0x10000});
  {
    ImageRecipe s;
    s.tail = Tail::kRsa896;
    cases.push_back({"896-byte tail", s, {{0, 0x10000, 2, 0x0102}, {0x10000, 896, 9, 0xFFFFFFFF}}, 0x10000 + 896});
  }
  {
    ImageRecipe s;
    s.tail = Tail::kEcdsa160;
    cases.push_back({"160-byte tail", s, {{0, 0x10000, 2, 0x0102}, {0x10000, 160, 9, 0xFFFFFFFF}}, 0x10000 + 160});
  }
  {
    ImageRecipe s;
    // Parts are packed in the order given, each starting where the last one ends: 0x8000 bytes,
    // then 0x4000, which puts the table at 0xC000. Its 128 bytes are two records of 64, one per
    // part.
    s.parts = {kind3, small};
    s.trailer = true;
    cases.push_back({"two parts and a record table",
                     s,
                     {{0, 0x8000, 3, 0x0102}, {0x8000, 0x4000, 2, 0x0301}, {0xC000, 128, 9, 0xFFFFFFFF}},
                     0xC000 + 128});
  }
  {
    ImageRecipe s;
    s.rom = true;
    s.parts = {Part{}, bank1};
    cases.push_back({".rom of two banks", s, {{0, 0x10000, 2, 0x0102}, {0x10000, 0x10000, 2, 0x0109}}, 0x20000});
  }
  {
    ImageRecipe s;
    s.rom = true;
    // The file keeps its full two-bank length of 0x20000 although just one region is listed; a
    // blank bank is not a region.
    cases.push_back({".rom with bank 1 blank", s, {{0, 0x10000, 2, 0x0102}}, 0x20000});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = sim::pd::BuildImage(c.recipe, &rsa, &ecdsa);
    EXPECT_EQ(image.file.size(), c.fileSize);
    EXPECT_EQ(image.regions, c.regions);
    for (const auto& r : image.regions) {
      // Tails and tables carry no part header or sum, so the checks below would read unrelated
      // bytes.
      if (r.kind == 9) continue;
      EXPECT_EQ(std::memcmp(&image.file[r.offset + 252], "PRDY", 4), 0);
      // The size byte counts KiB: 0x8000 / 1024 is 32, and a full bank gives 64, so it fits in one
      // byte.
      EXPECT_EQ(image.file[r.offset + 251], r.size / 1024);
      EXPECT_EQ(image.file[r.offset + 256], 0x60);
      // The last two bytes of a part hold the sum of all the bytes before them, high byte first.
      // They are left out of the sum, hence r.size - 2.
      EXPECT_EQ(Sum(image.file, r.offset, r.size - 2),
                image.file[r.offset + r.size - 2] << 8 | image.file[r.offset + r.size - 1]);
    }
  }
}

TEST(PdImageTest, RecordTableDescribesThePartsFromItsLowestRecord) {
  ImageRecipe s;
  Part second;
  second.size = 0x2000;
  s.parts = {Part{}, second};
  s.trailer = true;
  // An override applies to the record and not to the part: the second part is 0x2000 bytes, or 8
  // KiB, yet its record says 9. The nullopt leaves the first record with the true 64.
  s.recordSizeKiB = {std::nullopt, 9};
  s.recordTag = {std::string("PRDY"), std::string("RDSD")};
  auto file = sim::pd::BuildImage(s).file;
  ASSERT_EQ(file.size(), 0x12000u + 128);
  // The records follow the order of the parts, so the first part's record is the lower one, 128
  // bytes from the end. In each record byte 59 is the size in KiB and bytes 60 to 63 are the tag.
  const uint8_t* first = &file[file.size() - 128];
  const uint8_t* last = &file[file.size() - 64];
  EXPECT_EQ(first[59], 64);
  EXPECT_EQ(std::string(first + 60, first + 64), "PRDY");
  EXPECT_EQ(last[59], 9);
  EXPECT_EQ(std::string(last + 60, last + 64), "RDSD");
}

TEST(PdImageTest, SignedTailsVerifyOverTheFirstPart) {
  sim::hub::RsaSigner rsa;
  sim::hub::EcdsaSigner ecdsa;
  ImageRecipe s;
  s.tail = Tail::kRsa896;
  auto image = sim::pd::BuildImage(s, &rsa);
  Bytes part(image.file.begin(), image.file.begin() + 0x10000);
  // Points into image.file, so it has to be taken again after image is reassigned below.
  const uint8_t* tail = image.file.data() + 0x10000;
  EXPECT_EQ(Bytes(tail, tail + 530), rsa.TextKey());
  EXPECT_EQ(image.key, rsa.TextKey());
  // The 896-byte tail is 530 bytes of key text, a 256-byte signature and 0xFF fill from 530 + 256
  // = 786 on. The signature covers the hash of the first 0x10000 bytes and not the tail itself.
  EXPECT_TRUE(sim::hub::VerifyTextKeySignature({tail, 530}, {tail + 530, 256}, sim::hub::Sha256(part)));
  EXPECT_TRUE(std::all_of(tail + 786, tail + 896, [](uint8_t b) { return b == 0xFF; }));
  // Flips one bit in the copy, which is enough to change the hash; image.file stays as built.
  part[5] ^= 1;
  EXPECT_FALSE(sim::hub::VerifyTextKeySignature({tail, 530}, {tail + 530, 256}, sim::hub::Sha256(part)));

  s.tail = Tail::kEcdsa160;
  image = sim::pd::BuildImage(s, nullptr, &ecdsa);
  tail = image.file.data() + 0x10000;
  Bytes first(image.file.begin(), image.file.begin() + 0x10000);
  // In the 160-byte tail the raw key takes bytes 32 to 95 and the signature bytes 96 to 159.
  EXPECT_EQ(Bytes(tail + 32, tail + 96), ecdsa.RawKey());
  EXPECT_TRUE(sim::hub::VerifyRawKeySignature({tail + 32, 64}, {tail + 96, 64}, sim::hub::Sha256(first)));
  // The recipe still asks for an ECDSA tail, and without a signer the builder throws instead of
  // writing an unsigned file.
  EXPECT_THROW(sim::pd::BuildImage(s), std::invalid_argument);
}

// The builder's parts against the PD's own boot rule: what it writes is valid, each broken
// variant is not.
TEST(PdImageTest, PartsPassThePdsBootRuleUnlessBroken) {
  struct Case {
    const char* name;
    Part part;
    bool valid;
  };
  // Returns a default Part after one change, so each row of the table differs from a valid part in
  // the one property it names.
  auto with = [](auto change) {
    Part p;
    change(p);
    return p;
  };
  // The check byte is computed from kind 2 and 64 KiB, the values of the default part, so the row
  // is wrong by exactly one. A change to those defaults has to be carried over here.
  const Case cases[] = {
      {"as built", Part{}, true},
      {"16 KiB", with([](Part& p) { p.size = 0x4000; }), true},
      {"kind 3", with([](Part& p) { p.kind = 3; }), true},
      {"size byte 0", with([](Part& p) { p.sizeByte = 0; }), false},
      {"size byte 65", with([](Part& p) { p.sizeByte = 65; }), false},
      {"check byte off by one", with([](Part& p) { p.checkByte = sim::pd::CheckByte(2, 64) + 1; }), false},
      {"sum off by one", with([](Part& p) { p.sum = 1; }), false},
      {"tag of another kind", with([](Part& p) { p.tag = "XROM"; }), false},
      {"no tag", with([](Part& p) { p.tag = "    "; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Zq8373Pd pd;
    Bytes bytes = sim::pd::PartBytes(c.part);
    // The part goes into bank 1 and bank 0 stays blank, so the running block shows the verdict
    // directly: 2 if the part is accepted, 0 if there is nothing to boot.
    pd.flash().Load(0x10000, bytes);
    EXPECT_EQ(pd.BankVersion(0x10000).has_value(), c.valid);
    EXPECT_FALSE(pd.BankVersion(0).has_value());
    pd.Boot();
    EXPECT_EQ(pd.runningBlock(), c.valid ? 2 : 0);
  }
  // The tag ends at offset 255, so a part of 255 bytes has no room for a whole header.
  EXPECT_THROW(sim::pd::PartBytes(with([](Part& p) { p.size = 255; })), std::invalid_argument);
}

TEST(PdImageTest, FileSizeCutsOrPads) {
  ImageRecipe s;
  s.fileSize = 4095;
  EXPECT_EQ(sim::pd::BuildImage(s).file.size(), 4095u);
  // The part fills 0x10000 bytes, which leaves 0x100 bytes of 0xFF padding to check.
  s.fileSize = 0x10100;
  auto file = sim::pd::BuildImage(s).file;
  ASSERT_EQ(file.size(), 0x10100u);
  EXPECT_TRUE(std::all_of(file.begin() + 0x10000, file.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Each record of the flash-part table against the part it names: the size and erase geometry
// a programmer derives from the 28 bytes are the part's own.
TEST(PdFlashPartsTest, RecordsDescribeTheirParts) {
  const auto parts = sim::pd::FlashParts();
  ASSERT_EQ(parts.size(), 8u);
  for (const auto& e : parts) {
    SCOPED_TRACE(e.name);
    const auto& part = e.part;
    // Bit 0 of byte 21 picks the unit of byte 20, MiB if set and 32 KiB if clear. A value of 16
    // means 16 MiB in the first case and 16 * 0x8000 = 0x80000 bytes in the second.
    const size_t size = (e.p[21] & 1) ? size_t{e.p[20]} << 20 : size_t{e.p[20]} * 0x8000;
    EXPECT_EQ(size, part.size);
    const size_t block = e.p[19] == 0x20 ? 0x8000 : 0x10000;
    ASSERT_TRUE(part.eraseOpcodes.count(e.p[18]));
    EXPECT_EQ(part.eraseOpcodes.at(e.p[18]), block);
    ASSERT_TRUE(part.eraseOpcodes.count(e.p[5]));
    EXPECT_EQ(part.eraseOpcodes.at(e.p[5]), 0u);  // the chip erase
    // With bit 0x10 of byte 21 clear, the part must know opcode 0x20 as a 4 KiB erase; with it
    // set, nothing is asked of that opcode.
    if (!(e.p[21] & 0x10)) {
      ASSERT_TRUE(part.eraseOpcodes.count(0x20));
      EXPECT_EQ(part.eraseOpcodes.at(0x20), 0x1000u);
    }
    // Bytes 2 to 4 are compared as a JEDEC ID, highest byte first, just for records whose first
    // byte is the 0x9F read command.
    if (e.p[0] == 0x9F) {
      EXPECT_EQ(uint32_t(e.p[2]) << 16 | e.p[3] << 8 | e.p[4], part.jedecId);
    }
    if (e.p[9]) {
      EXPECT_EQ(e.p[9], part.aaiOpcode);
    }
    if (e.p[13]) {
      EXPECT_TRUE(part.unprotectOpcodes.count(e.p[14]));
    }
    // Byte 23 works as a threshold: 4 and above go with four-byte addressing, and 5 also makes
    // bytes 24 and 25 name the register and bit of the address mode.
    EXPECT_EQ(e.p[23] >= 4, part.fourByteAddress);
    if (e.p[23] == 5) {
      EXPECT_EQ(e.p[24], part.addressModeRegister);
      EXPECT_EQ(e.p[25], part.addressModeBit);
    }
  }
}

TEST(PdFlashPartsTest, TableTextHasOneKeyOf28NumbersPerPart) {
  const auto parts = sim::pd::FlashParts();
  std::istringstream text(sim::pd::FlashTableText(parts, "flash"));
  std::string line;
  std::getline(text, line);
  EXPECT_EQ(line, "[flash]");
  for (const auto& e : parts) {
    ASSERT_TRUE(std::getline(text, line));
    std::istringstream fields(line);
    std::string name, equals;
    // Extraction splits at white space, so the text must keep a space on both sides of the equals
    // sign.
    fields >> name >> equals;
    EXPECT_EQ(name, e.name);
    EXPECT_EQ(equals, "=");
    std::array<uint8_t, 28> p{};
    size_t n = 0;
    for (unsigned value; fields >> std::hex >> value; ++n) p[n] = static_cast<uint8_t>(value);
    EXPECT_EQ(n, 28u);
    EXPECT_EQ(p, e.p);
  }
  EXPECT_FALSE(std::getline(text, line));
  EXPECT_TRUE(sim::pd::FindFlashPart("W25Q256JV"));
  EXPECT_FALSE(sim::pd::FindFlashPart("w25q999"));
}

}  // namespace
}  // namespace pdtest

namespace pdtest {
namespace {

// The named recipes build, and the PD's boot rule takes the first part of each unless the recipe
// breaks that part's header or sum.
TEST(PdImageTest, NamedRecipesBuildAndBreakWhatTheirNamesSay) {
  sim::hub::RsaSigner rsa;
  sim::hub::EcdsaSigner ecdsa;
  // A new recipe whose first part shouldn't boot has to be listed here by its exact name; the
  // first part of any other full-length recipe is expected to be bootable.
  const std::set<std::string> brokenFirstPart = {"size-byte-65", "unknown-tag", "wrong-check-byte", "wrong-sum",
                                                 "rom-no-tag"};
  std::set<std::string> names;
  for (const auto& named : sim::pd::NamedRecipes()) {
    SCOPED_TRACE(named.name);
    // insert reports false for a name already seen, so duplicates fail here.
    EXPECT_TRUE(names.insert(named.name).second);
    auto image = sim::pd::BuildImage(named.recipe, &rsa, &ecdsa);
    // This file is shorter than a bank, so it must be skipped before the copy of 0x10000 bytes
    // below.
    if (named.name == "too-short") {
      EXPECT_EQ(image.file.size(), 4095u);
      continue;
    }
    ASSERT_GE(image.file.size(), 0x10000u);
    sim::Zq8373Pd pd;
    // Just the first 64 KiB are loaded, so damage further on in a file has no effect on the
    // result. A new PD for each recipe keeps earlier flash contents out of it.
    pd.flash().Load(0, Bytes(image.file.begin(), image.file.begin() + 0x10000));
    EXPECT_EQ(pd.BankVersion(0).has_value(), !brokenFirstPart.count(named.name));
  }
  EXPECT_EQ(names.size(), 21u);
  EXPECT_TRUE(names.count("size-byte-0"));
  EXPECT_TRUE(names.count("rom-bank-1-past-end"));
}

}  // namespace
}  // namespace pdtest

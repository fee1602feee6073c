// ZQ8373 PD fixtures: flash parts with their table records, and firmware images
// (sim/zq8373_image.h).
#include "sim/zq8373_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace sim::pd {

namespace {

const char* const kTags[] = {"XROM", "HOST", "PRDY", "PRDY", "RDSD", "RDSC"};

// Read-id key, id, chip erase, page byte, read-id form, then bytes 8-27 by position.
struct Record {
  uint8_t readId, idLength, id0, id1, id2, chipErase, page, form;
  std::array<uint8_t, 20> rest;  // p[8] .. p[27]
};

std::array<uint8_t, 28> Bytes28(const Record& r) {
  std::array<uint8_t, 28> p{r.readId, r.idLength, r.id0, r.id1, r.id2, r.chipErase, r.page, r.form};
  std::copy(r.rest.begin(), r.rest.end(), p.begin() + 8);
  return p;
}

SpiFlashPart MakePart(const std::string& name, uint32_t jedec, size_t size, std::map<uint8_t, size_t> erase) {
  SpiFlashPart p;
  p.name = name;
  p.jedecId = jedec;
  p.size = size;
  p.eraseOpcodes = std::move(erase);
  return p;
}

uint32_t TagKind(const uint8_t* tag) {
  for (uint32_t k = 0; k < 6; ++k)
    if (std::equal(tag, tag + 4, kTags[k])) return k == 3 ? 2 : k;
  return hub::kKindNone;
}

uint32_t VersionAt(const Bytes& file, size_t offset) {
  return static_cast<uint32_t>(file[offset + 257] << 8 | file[offset + 258]);
}

}  // namespace

std::vector<FlashPartEntry> FlashParts() {
  std::vector<FlashPartEntry> parts;
  //                                   p8 p9 p10 p11 p12 p13 p14..p17   p18  p19  p20 p21 p22 p23 p24 p25 p26 p27
  parts.push_back({"w25q80dv",
                   Bytes28({0x9F, 3, 0xEF, 0x40, 0x14, 0xC7, 0x82, 0, {0,    0, 0, 30,   0, 0, 0, 0, 0, 0,
                                                                       0xD8, 0, 1, 0x01, 0, 0, 0, 0, 0, 0}}),
                   SpiFlashCatalogue::W25Q80DV()});
  {
    SpiFlashPart p = MakePart("MX25L2006E", 0xC22012, 256u << 10,
                              {{0x20, 0x1000}, {0x52, 0x10000}, {0xD8, 0x10000}, {0xC7, 0}, {0x60, 0}});
    p.remsId = 0xC211;
    p.resId = {0x11};
    p.protectMask = 0x0C;
    parts.push_back({"mx25l2006e",
                     Bytes28({0x9F, 3, 0xC2, 0x20, 0x12, 0xC7, 0x82, 0, {0,    0, 0, 30,   0, 0, 0, 0, 0, 0,
                                                                         0xD8, 0, 8, 0x00, 0, 0, 0, 0, 0, 0}}),
                     p});
  }
  {
    SpiFlashPart p = MakePart("GD25Q80C", 0xC84014, 1u << 20,
                              {{0x20, 0x1000}, {0x52, 0x8000}, {0xD8, 0x10000}, {0xC7, 0}, {0x60, 0}});
    p.remsId = 0xC813;
    p.resId = {0x13};
    parts.push_back({"gd25q80c",
                     Bytes28({0x9F, 3, 0xC8, 0x40, 0x14, 0xC7, 0x82, 0, {0,    0,    0, 30,   0, 0, 0, 0, 0, 0,
                                                                         0x52, 0x20, 1, 0x01, 0, 0, 0, 0, 0, 0}}),
                     p});
  }
  parts.push_back({"m25p80", Bytes28({0x9F, 3, 0x20, 0x20, 0x14, 0xC7, 0x82, 0, {0,    0, 0, 30,   0, 0, 0, 0, 0, 0,
                                                                                 0xD8, 0, 1, 0x11, 0, 0, 0, 0, 0, 0}}),
                   SpiFlashCatalogue::M25P80()});
  // Word AAI 0xAD, two bytes a cycle; the PD's page byte only sets the host's chunk.
  parts.push_back({"sst25vf080b",
                   Bytes28({0x9F, 3, 0xBF, 0x25, 0x8E, 0xC7, 0x40, 0, {0,    0xAD, 2, 30,   0, 0, 0, 0, 0, 0,
                                                                       0xD8, 0,    1, 0x01, 0, 0, 0, 0, 0, 0}}),
                   SpiFlashCatalogue::SST25VF080B()});
  {
    // Block protection that only its global unlock (0x98) lifts, as on the real part.
    SpiFlashPart p = MakePart("SST26VF016B", 0xBF2641, 2u << 20, {{0x20, 0x1000}, {0xD8, 0x10000}, {0xC7, 0}});
    p.protectMask = 0x3C;
    p.powerUpStatus = 0x3C;
    p.unprotectOpcodes = {0x98};
    parts.push_back({"sst26vf016b",
                     Bytes28({0x9F, 3, 0xBF, 0x26, 0x41, 0xC7, 0x82, 0, {0,    0, 0, 30,   0, 0x01, 0x98, 0, 0, 0,
                                                                         0xD8, 0, 2, 0x01, 0, 0,    0,    0, 0, 0}}),
                     p});
  }
  parts.push_back({"w25q256jv",
                   Bytes28({0x9F, 3, 0xEF, 0x40, 0x19, 0xC7, 0x82, 0, {0,    0, 0,  30,   0, 0, 0,    0, 0,    0,
                                                                       0xD8, 0, 32, 0x01, 0, 5, 0x15, 0, 0xB7, 0xE9}}),
                   SpiFlashCatalogue::W25Q256JV()});
  {
    // An old part without the JEDEC id: 0xAB after three dummy bytes repeats 0x10.
    SpiFlashPart p = MakePart("M25P10", 0, 128u << 10, {{0xD8, 0x8000}, {0xC7, 0}});
    p.resId = {0x10};
    p.protectMask = 0x0C;
    parts.push_back({"m25p10",
                     Bytes28({0xAB, 3, 0x00, 0x00, 0x10, 0xC7, 0x82, 3, {0,    0,    0, 30,   0, 0, 0, 0, 0, 0,
                                                                         0xD8, 0x20, 4, 0x10, 0, 0, 0, 0, 0, 0}}),
                     p});
  }
  return parts;
}

std::optional<FlashPartEntry> FindFlashEntry(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto& entry : FlashParts())
    if (entry.name == lower) return entry;
  return std::nullopt;
}

std::optional<SpiFlashPart> FindFlashPart(const std::string& name) {
  auto entry = FindFlashEntry(name);
  if (!entry) return std::nullopt;
  return entry->part;
}

std::string FlashTableText(const std::vector<FlashPartEntry>& parts, const std::string& section) {
  std::string text = "[" + section + "]\n";
  for (const auto& entry : parts) {
    text += entry.name + " =";
    for (uint8_t b : entry.p) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", b);
      text += hex;
    }
    text += "\n";
  }
  return text;
}

uint8_t CheckByte(uint32_t kind, uint8_t sizeByte) {
  return static_cast<uint8_t>(sizeByte + hub::kCheckAddend[kind < 6 ? kind : 0] + hub::kCheckFixedAddend);
}

Bytes PartBytes(const Part& part) {
  if (part.size < 256) throw std::invalid_argument("pd: a part has 256 bytes at least");
  Bytes b(part.size);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + (i >> 8) * 7 + part.seed * 13);
  const uint8_t sizeByte = part.sizeByte.value_or(static_cast<uint8_t>(part.size / 1024));
  b[250] = part.checkByte.value_or(CheckByte(part.kind, sizeByte));
  b[251] = sizeByte;
  const std::string tag = part.tag.value_or(part.kind < 6 ? kTags[part.kind] : "    ");
  for (size_t i = 0; i < 4; ++i) b[252 + i] = i < tag.size() ? static_cast<uint8_t>(tag[i]) : 0;
  b[256] = part.slave;
  b[257] = static_cast<uint8_t>(part.version >> 8);
  b[258] = static_cast<uint8_t>(part.version);
  uint32_t sum = 0;
  for (size_t i = 0; i + 2 < b.size(); ++i) sum += b[i];
  const uint16_t value = part.sum.value_or(static_cast<uint16_t>(sum));
  b[b.size() - 2] = static_cast<uint8_t>(value >> 8);
  b[b.size() - 1] = static_cast<uint8_t>(value);
  return b;
}

Image BuildImage(const ImageRecipe& recipe, const hub::RsaSigner* rsa, const hub::EcdsaSigner* ecdsa) {
  Image image;
  Bytes& file = image.file;
  if (recipe.rom) {
    file.assign(recipe.romSize, 0xFF);
    for (const Part& part : recipe.parts) {
      Bytes bytes = PartBytes(part);
      const size_t at = size_t{part.bank} << 16;
      if (at + bytes.size() > file.size()) file.resize(at + bytes.size(), 0xFF);
      std::copy(bytes.begin(), bytes.end(), file.begin() + at);
      image.regions.push_back({at, bytes.size(), part.kind, VersionAt(file, at)});
    }
  } else {
    for (size_t i = 0; i < recipe.parts.size(); ++i) {
      Bytes bytes = PartBytes(recipe.parts[i]);
      const size_t at = file.size();
      file.insert(file.end(), bytes.begin(), bytes.end());
      uint32_t kind = i == 0 ? recipe.parts[i].kind : TagKind(&file[at + 252]);
      image.regions.push_back({at, bytes.size(), kind, kind < 8 ? VersionAt(file, at) : 0xFFFFFFFF});
    }
    const size_t tailStart = file.size();
    Bytes first = recipe.parts.empty() ? Bytes{} : PartBytes(recipe.parts[0]);
    switch (recipe.tail) {
      case Tail::kNone:
        break;
      case Tail::kRsa896: {
        if (!rsa) throw std::invalid_argument("pd: an RSA tail needs its signer");
        image.key = rsa->TextKey();
        Bytes signature = rsa->Sign(first);
        file.insert(file.end(), image.key.begin(), image.key.end());
        file.insert(file.end(), signature.begin(), signature.end());
        file.resize(tailStart + 896, 0xFF);
        break;
      }
      case Tail::kEcdsa160: {
        if (!ecdsa) throw std::invalid_argument("pd: an ECDSA tail needs its signer");
        image.key = ecdsa->RawKey();
        Bytes area = ecdsa->CodesignArea(first);
        file.insert(file.end(), area.begin(), area.end());
        break;
      }
      case Tail::kRaw:
        file.insert(file.end(), recipe.rawTail.begin(), recipe.rawTail.end());
        break;
    }
    if (recipe.trailer) {
      for (size_t i = 0; i < recipe.parts.size(); ++i) {
        const Part& part = recipe.parts[i];
        Bytes record(64, 0);
        const std::string tag = i < recipe.recordTag.size() && recipe.recordTag[i]
                                    ? *recipe.recordTag[i]
                                    : part.tag.value_or(part.kind < 6 ? kTags[part.kind] : "    ");
        record[59] = i < recipe.recordSizeKiB.size() && recipe.recordSizeKiB[i]
                         ? *recipe.recordSizeKiB[i]
                         : part.sizeByte.value_or(static_cast<uint8_t>(part.size / 1024));
        for (size_t k = 0; k < 4; ++k) record[60 + k] = k < tag.size() ? static_cast<uint8_t>(tag[k]) : 0;
        file.insert(file.end(), record.begin(), record.end());
      }
    }
    if (file.size() > tailStart)
      image.regions.push_back({tailStart, file.size() - tailStart, hub::kKindNone, 0xFFFFFFFF});
  }
  if (recipe.fileSize) file.resize(*recipe.fileSize, 0xFF);
  return image;
}

std::vector<NamedRecipe> NamedRecipes() {
  auto recipe = [](auto change) {
    ImageRecipe s;
    change(s);
    return s;
  };
  Part small;
  small.size = 0x4000;
  small.seed = 2;
  Part bank1;
  bank1.bank = 1;
  bank1.version = 0x0103;
  bank1.seed = 3;
  return {
      {"one-part", ImageRecipe{}},
      {"rsa-tail", recipe([](ImageRecipe& s) { s.tail = Tail::kRsa896; })},
      {"ecdsa-tail", recipe([](ImageRecipe& s) { s.tail = Tail::kEcdsa160; })},
      {"two-parts", recipe([&](ImageRecipe& s) {
         s.parts = {Part{}, small};
       })},
      {"record-table", recipe([&](ImageRecipe& s) {
         s.parts = {Part{}, small};
         s.trailer = true;
       })},
      {"rom-two-banks", recipe([&](ImageRecipe& s) {
         s.rom = true;
         s.parts = {Part{}, bank1};
       })},
      {"rom-one-bank", recipe([](ImageRecipe& s) { s.rom = true; })},
      {"kind-3", recipe([](ImageRecipe& s) { s.parts[0].kind = 3; })},
      {"slave-0x62", recipe([](ImageRecipe& s) { s.parts[0].slave = 0x62; })},
      {"size-byte-0", recipe([&](ImageRecipe& s) {
         s.parts = {Part{}, small};
         s.parts[1].sizeByte = 0;
       })},
      {"size-byte-65", recipe([](ImageRecipe& s) {
         s.parts[0].sizeByte = 65;
         s.fileSize = 0x10400;
       })},
      {"part-past-end", recipe([&](ImageRecipe& s) {
         s.parts = {Part{}, small};
         s.parts[1].sizeByte = 32;
       })},
      {"unknown-tag", recipe([](ImageRecipe& s) { s.parts[0].tag = "ABCD"; })},
      {"wrong-check-byte", recipe([](ImageRecipe& s) { s.parts[0].checkByte = CheckByte(2, 64) ^ 0x01; })},
      {"wrong-sum", recipe([](ImageRecipe& s) { s.parts[0].sum = 0x1234; })},
      {"record-size-0", recipe([&](ImageRecipe& s) {
         s.parts = {Part{}, small};
         s.trailer = true;
         s.recordSizeKiB = {std::nullopt, 0};
       })},
      {"record-of-other-kind", recipe([](ImageRecipe& s) {
         s.trailer = true;
         s.recordTag = {std::string("XROM")};
       })},
      {"record-past-end", recipe([&](ImageRecipe& s) {
         s.parts = {Part{}, small};
         s.trailer = true;
         s.recordSizeKiB = {std::nullopt, 60};
       })},
      {"rom-no-tag", recipe([](ImageRecipe& s) {
         s.rom = true;
         s.parts[0].tag = "    ";
       })},
      {"rom-bank-1-past-end", recipe([&](ImageRecipe& s) {
         s.rom = true;
         s.parts = {Part{}, bank1};
         s.fileSize = 0x18000;
       })},
      {"too-short", recipe([](ImageRecipe& s) { s.fileSize = 4095; })},
  };
}

}  // namespace sim::pd

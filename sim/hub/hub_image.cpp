// Hub firmware images from the chip's side: where each ZQ hub chip keeps its fields inside a hub
// region, how the maker's tools put regions into files, and what stamping for one hub writes.
#include "sim/hub_image.h"

#include <algorithm>
#include <stdexcept>

namespace sim::hub {

namespace {

// Region header, from the region's first byte.
constexpr size_t kCheckAt = 250;
constexpr size_t kSizeAt = 251;
constexpr size_t kTagAt = 252;
constexpr size_t kVariantAt = 256;
constexpr size_t kVidAt = 257;
constexpr size_t kPidAt = 261;
constexpr size_t kVersionAt = 270;
constexpr size_t kHeaderBytes = 256;

constexpr size_t kRecordBytes = 64;
constexpr size_t kContainerHeader = 16;
constexpr size_t kMinFile = 4096;

constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kBlockLead = 0x20;  // the byte before each copied string block

const char* const kTags[6] = {"XROM", "HOST", "PRDY", "PRDY", "RDSD", "RDSC"};

bool Tagged(uint32_t kind) { return kind < 6; }
// Two kinds share "PRDY": a reader finds the first.
uint32_t KindOfTag(uint32_t kind) { return kind == 3 ? 2 : (kind < 6 ? kind : kKindNone); }

bool SecondLayout(ChipId chip, uint8_t variant) {
  return chip == ChipId::kZq4725 && (variant == 0xA5 || variant == 0xA6);
}

struct Bank {
  uint32_t kind;
  std::vector<uint32_t> at;
  uint32_t size;
};

// The flash layout of each chip: its kinds in order, their banks and code sizes.
std::vector<Bank> FlashLayout(ChipId chip, int revision) {
  switch (chip) {
    case ChipId::kZq4710:
      return {{0, {0, 0x8000}, 0x6000}};
    case ChipId::kZq472x:
      return {{0, {0}, 0x5000}};
    case ChipId::kZq4723:
      return {{0, {0, 0x8000}, revision == 50 ? 0x8000u : 0x6000u}};
    case ChipId::kZq4723v60:
      return {{0, {0, 0x10000}, 0x10000}};
    case ChipId::kZq4796:
      return {{0, {0, 0x10000}, 0x10000}, {1, {0x20000, 0x30000}, 0x10000}};
    case ChipId::kZq4797:
      return {{0, {0, 0x10000}, 0xC000}};
    case ChipId::kZq5300:
      return {{0, {0, 0x8000}, 0x8000},
              {2, {0x10000, 0x1A000}, 0xA000},
              {4, {0x24000, 0x2A000}, 0x6000},
              {5, {0x30000, 0x36000}, 0x6000}};
    case ChipId::kZq4725:
      if (revision < 30)
        return {{0, {0, 0xB000}, 0xB000}, {2, {0x16000, 0x23000}, 0xD000}, {1, {0x30000, 0x38000}, 0x8000}};
      return {{0, {0, 0x10000}, 0x10000}, {2, {0x40000, 0x60000}, 0x20000}, {1, {0x20000, 0x30000}, 0x8000}};
    default:
      return {};
  }
}

}  // namespace

std::string ChipNumber(ChipId chip) {
  switch (chip) {
    case ChipId::kZq4710:
      return "4710";
    case ChipId::kZq472x:
      return "5664";
    case ChipId::kZq4723:
    case ChipId::kZq4723v60:
      return "4723";
    case ChipId::kZq4796:
      return "4796";
    case ChipId::kZq4797:
      return "4797";
    case ChipId::kZq5300:
      return "5300";
    case ChipId::kZq4725:
      return "4725";
    default:
      return "0000";
  }
}

namespace {

// Where a hub region keeps the hub's string blocks and the fields stamping writes. The tool
// string is the basic block's copy and the date string the firmware block's.
struct Places {
  size_t basic, firmware, vendor, project;  // 0: the chip keeps no copy
  size_t containerId, serial;
};

Places PlacesOf(ChipId chip, int revision, uint8_t variant) {
  switch (chip) {
    case ChipId::kZq4710:
      return revision >= 4 ? Places{506, 538, 0, 0, 419, 384} : Places{544, 576, 0, 0, 448, 384};
    case ChipId::kZq4723:
      return {544, 576, 608, 640, 448, 384};
    case ChipId::kZq4723v60:
      return {560, 592, 624, 656, 448, 384};
    case ChipId::kZq4796:
    case ChipId::kZq4797:
      return {576, 608, 706, 736, 448, 384};
    case ChipId::kZq4725:
      return SecondLayout(chip, variant) ? Places{480, 512, 544, 816, 448, 416} : Places{592, 624, 656, 688, 480, 416};
    default:  // ZQ472x and ZQ5300 keep only the basic block; the date string sits where the others have it
      return {544, 576, 0, 0, 448, 384};
  }
}

// Code-like bytes that never spell a tag or a chip number.
uint8_t Filler(size_t i, uint32_t kind) { return static_cast<uint8_t>(0x3B + i * 0x25 + kind * 0x40); }

void Put(Bytes& b, size_t at, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n && at + i < b.size(); ++i) b[at + i] = data[i];
}
void Put(Bytes& b, size_t at, const std::string& text) {
  Put(b, at, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
void PutByte(Bytes& b, size_t at, uint8_t value) {
  if (at < b.size()) b[at] = value;
}
void PutLe16(Bytes& b, size_t at, uint16_t value) {
  PutByte(b, at, static_cast<uint8_t>(value));
  PutByte(b, at + 1, static_cast<uint8_t>(value >> 8));
}
// A string block's copy: the lead byte, then `width` bytes of the block (0 past its end).
void PutBlock(Bytes& b, size_t at, const Bytes& block, size_t width) {
  if (at == 0) return;
  Bytes field(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(block.size(), width)));
  field.resize(width, 0);
  Put(b, at + 1, field.data(), field.size());
}
void StoreSum(Bytes& b, size_t begin, size_t size) {
  if (size < 2) return;
  uint32_t sum = ByteSum(b.data() + begin, size - 2);
  b[begin + size - 2] = static_cast<uint8_t>(sum >> 8);
  b[begin + size - 1] = static_cast<uint8_t>(sum);
}

usb::HubStrings StringsOf(const ImageSpec& recipe) {
  if (recipe.hub.strings) return *recipe.hub.strings;
  usb::HubStringsBuilder builder(ChipNumber(recipe.chip), recipe.revision);
  if (recipe.chip == ChipId::kZq472x) builder.MaskProject("5664");
  return builder.Build();
}

void PutIdentity(Bytes& b, const ImageSpec& recipe) {
  const HubIdentity& id = recipe.hub;
  const bool second = SecondLayout(recipe.chip, id.variant);
  PutByte(b, kVariantAt, id.variant);
  PutLe16(b, kVidAt, id.vid);
  PutLe16(b, kPidAt, id.pid);
  for (size_t at : {263, 264, 265, 272, 277, 280, 285}) PutByte(b, at, 0);
  if (second) {
    // The second ZQ4725 layout keeps the port counts as characters.
    PutByte(b, 263, static_cast<uint8_t>('0' + id.superSpeedPorts));
    PutByte(b, 264, static_cast<uint8_t>('0' + id.highSpeedPorts));
    PutByte(b, 272, id.bonding);
  } else {
    PutByte(b, 277, id.superSpeedPorts);
    PutByte(b, 265, id.highSpeedPorts);
    switch (recipe.chip) {
      case ChipId::kZq4723:
      case ChipId::kZq4723v60:  // two bonding bits, each kept as a clear bit
        PutByte(b, 280, (id.bonding & 0x02) ? 0x00 : 0x40);
        PutByte(b, 285, (id.bonding & 0x08) ? 0x00 : 0x80);
        break;
      case ChipId::kZq4796:
      case ChipId::kZq4797:
      case ChipId::kZq4725:
        PutByte(b, 280, id.bonding);
        break;
      default:
        break;
    }
  }

  usb::HubStrings strings = StringsOf(recipe);
  strings.basic.resize(std::max<size_t>(strings.basic.size(), 31), '0');
  if (!id.chipToken) {
    Put(strings.basic, 8, "0000");
    if (recipe.chip == ChipId::kZq472x) Put(strings.basic, 1, "0000");
  }
  if (!id.plainToolString) strings.basic[18] = 0x1F;
  if (id.codeSigned) {
    strings.vendor.resize(std::max<size_t>(strings.vendor.size(), 21), '0');
    strings.vendor[10] = '1';
  }

  const Places p = PlacesOf(recipe.chip, recipe.revision, id.variant);
  for (size_t at : {p.basic, p.firmware, p.vendor, p.project})
    if (at) PutByte(b, at, kBlockLead);
  PutBlock(b, p.basic, strings.basic, 31);
  PutBlock(b, p.firmware, strings.firmware, 31);
  PutBlock(b, p.vendor, strings.vendor, 31);
  PutBlock(b, p.project, strings.project, 15);
  if (recipe.chip == ChipId::kZq472x && id.chipToken) Put(b, 464, "ZQI5664");
}

uint32_t RegionSize(const ImageSpec& recipe, const Region& r) {
  if (r.size) return r.size;
  if (r.kind == kKindNone) return 1024;
  uint32_t size = CodeSize(recipe.chip, recipe.revision, r.kind);
  return size ? size : 0x4000;
}

uint8_t SizeByte(const ImageSpec& recipe, const Region& r) {
  return r.sizeKiB.value_or(static_cast<uint8_t>(RegionSize(recipe, r) / 1024));
}

uint8_t CheckByte(uint32_t kind, uint8_t sizeByte) {
  return static_cast<uint8_t>(sizeByte + kCheckAddend[kind] + kCheckFixedAddend);
}

// The whole region, before a cut.
Bytes RegionBytes(const ImageSpec& recipe, const Region& r) {
  const uint32_t size = RegionSize(recipe, r);
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = Filler(i, r.kind);
  if (r.kind == kKindNone) return b;
  const uint8_t sizeByte = SizeByte(recipe, r);
  if (Tagged(r.kind)) {
    PutByte(b, kCheckAt, r.checkByte.value_or(CheckByte(r.kind, sizeByte)));
    Put(b, kTagAt, r.tag.value_or(kTags[r.kind]).substr(0, 4));
  } else {
    const uint8_t none[4] = {0, 0, 0, 0};
    Put(b, kTagAt, none, 4);
    if (r.checkByte) PutByte(b, kCheckAt, *r.checkByte);
    if (r.tag) Put(b, kTagAt, r.tag->substr(0, 4));
  }
  PutByte(b, kSizeAt, sizeByte);
  PutLe16(b, kVersionAt, r.version);
  if (r.kind == 0) PutIdentity(b, recipe);
  if (size >= 3) b[size - 3] = r.endMarker.value_or(kErased);
  StoreSum(b, 0, size);
  if (r.sum && size >= 2) {
    b[size - 2] = static_cast<uint8_t>(*r.sum >> 8);
    b[size - 1] = static_cast<uint8_t>(*r.sum);
  }
  return b;
}

// The region as the file holds it.
Bytes FileRegion(const ImageSpec& recipe, const Region& r) {
  Bytes b = RegionBytes(recipe, r);
  if (r.keep && *r.keep < b.size()) b.resize(*r.keep);
  return b;
}

std::vector<Region> DefaultRegions(const ImageSpec& recipe) {
  std::vector<Region> regions;
  for (const Bank& bank : FlashLayout(recipe.chip, recipe.revision)) {
    if (recipe.layout == Layout::kContainer && bank.kind > 2) continue;  // no slot holds them
    const size_t banks = recipe.layout == Layout::kRom ? bank.at.size() : 1;
    for (uint32_t i = 0; i < banks; ++i) {
      Region r;
      r.kind = bank.kind;
      r.bank = i;
      regions.push_back(r);
    }
  }
  return regions;
}

ImageSpec Materialized(ImageSpec recipe) {
  if (recipe.regions.empty()) recipe.regions = DefaultRegions(recipe);
  return recipe;
}

std::array<uint8_t, 4> DefaultSlots(const ImageSpec& recipe) {
  std::array<uint8_t, 4> slots{};
  if (recipe.containerLayout == '1') {
    size_t i = 0;
    for (uint32_t kind = 0; kind < 2; ++kind)
      if (i < recipe.regions.size() && recipe.regions[i].kind == kind) slots[kind] = 1, ++i;
    return slots;
  }
  for (size_t i = 0; i < recipe.regions.size() && i < 4 && recipe.regions[i].kind <= 2; ++i)
    slots[i] = static_cast<uint8_t>(recipe.regions[i].kind + 1);
  return slots;
}

// The kinds a reader takes from the slot bytes, in slot order.
std::vector<uint32_t> SlotKinds(char layout, const std::array<uint8_t, 4>& slots) {
  std::vector<uint32_t> kinds;
  for (uint32_t i = 0; i < 4; ++i) {
    if (layout == '1') {
      if (i >= 2 && slots[i]) break;
      if (i < 2 && slots[i]) kinds.push_back(i);
    } else if (layout == '2') {
      if (slots[i] < 1 || slots[i] > 3) break;
      kinds.push_back(slots[i] - 1u);
    }
  }
  return kinds;
}

template <class T>
std::optional<T> Override(const std::vector<std::optional<T>>& values, size_t index) {
  if (index < values.size()) return values[index];
  return std::nullopt;
}

Bytes RecordTable(const ImageSpec& recipe) {
  Bytes table;
  for (size_t i = 0; i < recipe.regions.size(); ++i) {
    const Region& r = recipe.regions[i];
    if (!Tagged(r.kind)) continue;
    Bytes record(kRecordBytes, 0);
    record[59] = Override(recipe.recordSizeKiB, i).value_or(SizeByte(recipe, r));
    Put(record, 60, Override(recipe.recordTag, i).value_or(kTags[r.kind]).substr(0, 4));
    table.insert(table.end(), record.begin(), record.end());
  }
  return table;
}

// The size a reader without a device gives a region: the record's, or the chip's rule for a hub
// region, or the size byte.
uint64_t ReadSize(const ImageSpec& recipe, size_t index) {
  const Region& r = recipe.regions[index];
  if (recipe.trailer && Tagged(r.kind)) {
    return Override(recipe.recordSizeKiB, index).value_or(SizeByte(recipe, r)) * 1024ull;
  }
  const uint64_t fromByte = SizeByte(recipe, r) * 1024ull;
  if (r.kind != 0) return fromByte;
  switch (recipe.chip) {
    case ChipId::kZq4710:
      return 24576;
    case ChipId::kZq472x:
      return 20480;
    case ChipId::kZq4723:
      return recipe.revision >= 50 ? fromByte : 24576;
    default:
      return fromByte;
  }
}

uint32_t VersionAt(const Bytes& b, uint64_t offset, uint32_t kind) {
  if (kind >= 8 || offset + kVersionAt + 2 > b.size()) return 0xFFFFFFFF;
  return b[offset + kVersionAt] | (b[offset + kVersionAt + 1] << 8);
}

void AddRest(HubImage& image, uint64_t offset) {
  if (offset < image.loaded.size())
    image.regions.push_back({offset, image.loaded.size() - offset, kKindNone, 0xFFFFFFFF});
}

void ReadPlain(HubImage& image) {
  const ImageSpec& recipe = image.recipe;
  if (recipe.regions.empty()) return;
  const uint64_t first = ReadSize(recipe, 0);
  if (first > image.file.size()) {  // a short file: padded to its first region and summed again
    image.loaded.resize(first, kErased);
    StoreSum(image.loaded, 0, first);
    const uint32_t kind = KindOfTag(recipe.regions[0].kind);
    image.regions.push_back({0, first, kind, VersionAt(image.loaded, 0, kind)});
    return;
  }
  uint64_t offset = 0;
  for (size_t i = 0; i < recipe.regions.size(); ++i) {
    const uint32_t kind = KindOfTag(recipe.regions[i].kind);
    if (kind == kKindNone) break;
    const uint64_t size = std::min<uint64_t>(ReadSize(recipe, i), image.loaded.size() - offset);
    image.regions.push_back({offset, size, kind, VersionAt(image.loaded, offset, kind)});
    offset += size;
  }
  AddRest(image, offset);
}

void ReadContainer(HubImage& image, const std::array<uint8_t, 4>& slots) {
  const ImageSpec& recipe = image.recipe;
  const std::vector<uint32_t> kinds = SlotKinds(recipe.containerLayout, slots);
  uint64_t offset = kContainerHeader;
  for (size_t i = 0; i < kinds.size() && i < recipe.regions.size() && offset < image.loaded.size(); ++i) {
    const uint64_t remaining = image.loaded.size() - offset;
    const uint64_t size = std::min(ReadSize(recipe, i), remaining);  // a hub region is cut to what remains
    image.regions.push_back({offset, size, kinds[i], VersionAt(image.loaded, offset, kinds[i])});
    offset += size;
  }
  AddRest(image, offset);
}

void ReadRom(HubImage& image) {
  const ImageSpec& recipe = image.recipe;
  for (uint32_t kind = 0; kind < 8; ++kind) {
    const std::vector<uint32_t> at = BankAddresses(recipe.chip, recipe.revision, kind);
    for (uint32_t bank = 0; bank < at.size(); ++bank) {
      auto r = std::find_if(recipe.regions.begin(), recipe.regions.end(),
                            [&](const Region& x) { return x.kind == kind && x.bank == bank; });
      if (r == recipe.regions.end() || at[bank] + kHeaderBytes > image.loaded.size()) break;
      const uint64_t size = std::min<uint64_t>(RegionSize(recipe, *r), image.loaded.size() - at[bank]);
      image.regions.push_back({at[bank], size, kind, VersionAt(image.loaded, at[bank], kind)});
    }
  }
}

uint32_t RomSize(const ImageSpec& recipe) {
  if (recipe.romSize) return recipe.romSize;
  uint64_t end = kMinFile;
  for (const Bank& bank : FlashLayout(recipe.chip, recipe.revision))
    for (uint32_t at : bank.at) end = std::max<uint64_t>(end, at + bank.size);
  uint32_t size = 1;
  while (size < end) size <<= 1;
  return size;
}

// Every kind the layout can hold, one region each (".rom": every bank).
ImageSpec SpecOfChip(ChipId chip, int revision, Layout layout, uint16_t version) {
  ImageSpec recipe;
  recipe.chip = chip;
  recipe.revision = revision;
  recipe.layout = layout;
  recipe.regions = DefaultRegions(recipe);
  for (Region& r : recipe.regions) r.version = version;
  return recipe;
}

size_t HubRegionIndex(const ImageSpec& recipe) {
  for (size_t i = 0; i < recipe.regions.size(); ++i)
    if (recipe.regions[i].kind == 0) return i;
  return 0;
}

// Makes sure a region follows the hub region (a kind-1 region of 4 KiB when none does).
void EnsureSecondRegion(ImageSpec& recipe) {
  if (recipe.regions.size() >= 2) return;
  Region r;
  r.kind = recipe.regions.empty() || recipe.regions[0].kind != 1 ? 1 : 0;
  r.version = recipe.regions.empty() ? 0x0105 : recipe.regions[0].version;
  r.size = 4096;
  recipe.regions.push_back(r);
}

uint16_t StoredSum(const ImageSpec& recipe, const Region& r) {
  Bytes b = RegionBytes(recipe, r);
  return static_cast<uint16_t>(b.size() >= 2 ? (b[b.size() - 2] << 8) | b[b.size() - 1] : 0);
}

}  // namespace

uint32_t ByteSum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

std::vector<uint32_t> Kinds(ChipId chip, int revision) {
  std::vector<uint32_t> kinds;
  for (const Bank& bank : FlashLayout(chip, revision)) kinds.push_back(bank.kind);
  return kinds;
}

uint32_t CodeSize(ChipId chip, int revision, uint32_t kind) {
  for (const Bank& bank : FlashLayout(chip, revision))
    if (bank.kind == kind) return bank.size;
  return 0;
}

std::vector<uint32_t> BankAddresses(ChipId chip, int revision, uint32_t kind) {
  for (const Bank& bank : FlashLayout(chip, revision))
    if (bank.kind == kind) return bank.at;
  return {};
}

HubImage BuildHubImage(const ImageSpec& input) {
  HubImage image;
  image.recipe = Materialized(input);
  const ImageSpec& recipe = image.recipe;
  Bytes& file = image.file;
  std::array<uint8_t, 4> slots{};

  if (recipe.layout == Layout::kRom) {
    file.assign(RomSize(recipe), kErased);
    for (const Region& r : recipe.regions) {
      const std::vector<uint32_t> at = BankAddresses(recipe.chip, recipe.revision, r.kind);
      if (r.bank >= at.size()) throw std::invalid_argument("hub image: the chip has no such bank");
      Bytes bytes = FileRegion(recipe, r);
      Put(file, at[r.bank], bytes.data(), bytes.size());
    }
  } else {
    if (recipe.layout == Layout::kContainer) {
      slots = recipe.slots.value_or(DefaultSlots(recipe));
      file.assign(kContainerHeader, 0);
      Put(file, 1, "ZQHUB");
      Put(file, 7, slots.data(), slots.size());
      file[13] = static_cast<uint8_t>(recipe.containerLayout);
    }
    for (const Region& r : recipe.regions) {
      Bytes bytes = FileRegion(recipe, r);
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
    file.insert(file.end(), recipe.tail.begin(), recipe.tail.end());
    if (recipe.trailer) {
      Bytes table = RecordTable(recipe);
      file.insert(file.end(), table.begin(), table.end());
    }
  }
  if (recipe.fileSize) file.resize(*recipe.fileSize, kErased);

  image.loaded = file;
  switch (recipe.layout) {
    case Layout::kPlain:
      ReadPlain(image);
      break;
    case Layout::kContainer:
      ReadContainer(image, slots);
      break;
    case Layout::kRom:
      ReadRom(image);
      break;
  }
  return image;
}

ImageSpec PlainSpec(ChipId chip, int revision, uint32_t kind, uint16_t version) {
  ImageSpec recipe;
  recipe.chip = chip;
  recipe.revision = revision;
  Region r;
  r.kind = kind;
  r.version = version;
  recipe.regions = {r};
  return recipe;
}

ImageSpec ContainerSpec(ChipId chip, int revision, uint16_t version) {
  return SpecOfChip(chip, revision, Layout::kContainer, version);
}

ImageSpec RomSpec(ChipId chip, int revision, uint16_t version) {
  return SpecOfChip(chip, revision, Layout::kRom, version);
}

ImageSpec WithFault(ImageSpec recipe, Fault fault) {
  recipe = Materialized(std::move(recipe));
  if (recipe.regions.empty()) throw std::invalid_argument("hub image: the chip carries no firmware");
  const uint16_t version = recipe.regions[0].version;
  const size_t hubIndex = HubRegionIndex(recipe);
  auto hub = [&]() -> Region& { return recipe.regions[hubIndex]; };
  switch (fault) {
    case Fault::kTooShort:
      recipe.fileSize = kMinFile - 1;
      break;
    case Fault::kShortPadded:
      recipe.layout = Layout::kPlain;
      recipe.regions.resize(1);
      recipe.fileSize = kMinFile;
      break;
    case Fault::kZeroSizeRegion:
      EnsureSecondRegion(recipe);
      recipe.regions[1].sizeKiB = 0;
      break;
    case Fault::kRegionPastEnd:
      EnsureSecondRegion(recipe);
      recipe.regions.back().sizeKiB = static_cast<uint8_t>(SizeByte(recipe, recipe.regions.back()) + 4);
      break;
    case Fault::kTagOfOtherKind:
      hub().tag = hub().kind == 1 ? "XROM" : "HOST";
      break;
    case Fault::kUnknownTag:
      hub().tag = "ABCD";
      break;
    case Fault::kWrongCheckByte:
      hub().checkByte = static_cast<uint8_t>(CheckByte(hub().kind < 6 ? hub().kind : 0, SizeByte(recipe, hub())) + 1);
      break;
    case Fault::kWrongSum:
      hub().sum = static_cast<uint16_t>(StoredSum(recipe, hub()) + 1);
      break;
    case Fault::kSecondBankCut: {
      recipe.layout = Layout::kRom;
      recipe.regions = SpecOfChip(recipe.chip, recipe.revision, Layout::kRom, version).regions;
      const std::vector<uint32_t> at = BankAddresses(recipe.chip, recipe.revision, 0);
      if (at.size() < 2) throw std::invalid_argument("hub image: the chip has one bank");
      recipe.fileSize = at[1] + 128;
      break;
    }
    case Fault::kSmallHubRegion:
    case Fault::kShortStampRegion: {
      const bool stamp = fault == Fault::kShortStampRegion;
      recipe.layout = Layout::kContainer;
      recipe.containerLayout = '2';
      recipe.slots.reset();
      recipe.trailer = stamp;
      recipe.tail.clear();
      recipe.recordSizeKiB.clear();
      recipe.recordTag.clear();
      Region host;
      host.kind = 1;
      host.version = version;
      host.size = 4096;
      Region small;
      small.kind = 0;
      small.version = version;
      small.size = stamp ? 1024 : 0;
      small.keep = stamp ? 256 : 300;
      recipe.regions = {host, small};
      break;
    }
    case Fault::kNoChipToken:
      recipe.hub.chipToken = false;
      break;
    case Fault::kCodeSigned:
      recipe.hub.codeSigned = true;
      break;
    case Fault::kToolNotPlain:
      recipe.hub.plainToolString = false;
      break;
    case Fault::kEndMarkerSet:
      hub().endMarker = 0x7F;
      break;
    case Fault::kRecordTooLarge:
      recipe.trailer = true;
      EnsureSecondRegion(recipe);
      recipe.recordSizeKiB.resize(2);
      recipe.recordSizeKiB[1] = static_cast<uint8_t>(SizeByte(recipe, recipe.regions[1]) + 4);
      break;
    case Fault::kRecordOfOtherKind:
      recipe.trailer = true;
      recipe.recordTag.resize(1);
      recipe.recordTag[0] = recipe.regions[0].kind == 1 ? "XROM" : "HOST";
      break;
  }
  return recipe;
}

std::optional<Bytes> PredictStamped(const HubImage& image, const StampInputs& in) {
  const ImageSpec& recipe = image.recipe;
  auto region =
      std::find_if(image.regions.begin(), image.regions.end(), [](const PlacedRegion& r) { return r.kind == 0; });
  if (region == image.regions.end() || region->offset + region->size > image.loaded.size()) return std::nullopt;
  Bytes out = image.loaded;
  uint8_t* b = out.data() + region->offset;
  const size_t size = region->size;

  const bool codeSigned = recipe.hub.codeSigned || (recipe.chip == ChipId::kZq4796 && [&] {
                            const uint8_t bonding = recipe.hub.bonding & 0x7F;
                            return bonding == 36 || bonding == 40 || bonding == 48 || bonding == 56 || bonding == 60;
                          }());
  uint8_t variant = region->size > kVariantAt ? b[kVariantAt] : 0;
  const bool keepVariant = SecondLayout(recipe.chip, variant);
  const int revision = in.withDevice ? in.deviceRevision.value_or(recipe.revision) : recipe.revision;
  const Places p = PlacesOf(recipe.chip, revision, variant);
  const size_t tool = p.basic, date = p.firmware;

  // Every field must fit before anything changes.
  if (in.withDevice && codeSigned) {
    if (!in.serial.empty()) return std::nullopt;
    return out;
  }
  if (!in.serial.empty() && size < p.serial + 16) return std::nullopt;
  if (in.withDevice && (size < p.containerId + 16 || size < date + 32)) return std::nullopt;
  if (size < 3) return std::nullopt;

  if (!in.serial.empty()) {
    if (keepVariant)
      b[265] |= 0x80;
    else
      b[kVariantAt] = 0xAA;
    const size_t n = std::min<size_t>(in.serial.size(), 15);
    b[p.serial] = static_cast<uint8_t>(2 * (n + 1));
    for (size_t i = 0; i < n; ++i) b[p.serial + 1 + i] = static_cast<uint8_t>(in.serial[i]);
  }
  if (in.withDevice) {
    std::copy(in.containerId.begin(), in.containerId.end(), b + p.containerId);
    const bool plain = std::all_of(b + tool, b + tool + 28, [](uint8_t c) { return c >= 0x20 && c <= 0x40; });
    if (plain) {
      b[date + 1] = '1';
      b[date + 2] = '2';
      if (b[date + 3] == '-' && b[date + 4] == '-') b[date + 3] = b[date + 4] = 0;
      if (!in.deviceBasic.empty() && in.deviceBasic[0] != 0xFF)
        for (size_t i = 1; i <= 13 && i < in.deviceBasic.size(); ++i) b[tool + 1 + i] = in.deviceBasic[i];
      for (size_t i = 0; i < 12 && i < in.localTime.size(); ++i) b[date + 20 + i] = in.localTime[i];
    }
    if (b[size - 3] == 0xFF) b[size - 3] = 0x80;
  }
  StoreSum(out, region->offset, size);
  return out;
}

}  // namespace sim::hub

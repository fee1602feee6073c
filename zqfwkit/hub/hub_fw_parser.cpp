#include "hub/hub_fw_parser.h"

#include <windows.h>
#include <winuser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/debug_print.h"
#include "foundation/ini_setting.h"
#include "foundation/log_failure.h"
#include "foundation/utils.h"
#include "foundation/uuid.h"

namespace zqi {

namespace {

constexpr char kParseRom[] = "zqi::HubFwParser::_ParseRomImage";
constexpr char kParseBin[] = "zqi::HubFwParser::_ParseBinImage";

// Fields of a region header, from the region's first byte.
constexpr uint64_t kSizeByteAt = kRegionSizeByteAt;
constexpr uint64_t kTagAt = kRegionTagAt;
constexpr uint64_t kVariantAt = 256;
constexpr uint64_t kVersionAt = 270;

constexpr uint64_t kContainerHeaderSize = 16;

uint64_t ValidSize(const FwImage& image) { return std::min<uint64_t>(image.size, image.data.size()); }

// True when `length` bytes from `offset` lie inside the image (no overflow on odd offsets).
bool Holds(const FwImage& image, uint64_t offset, uint64_t length) {
  const uint64_t valid = ValidSize(image);
  return length <= valid && offset <= valid - length;
}

const uint8_t* At(const FwImage& image, uint64_t offset) { return image.data.data() + offset; }

// The u16 version of a region header; only read from regions of at least a header's size.
uint32_t VersionAt(const FwImage& image, uint64_t offset) {
  if (!Holds(image, offset + kVersionAt, 2)) return kFwVersionUnknown;
  const uint8_t* p = At(image, offset + kVersionAt);
  return static_cast<uint32_t>(p[0] | (p[1] << 8));
}

FwRegion MakeRegion(uint64_t offset, uint64_t size, FwItem item, const FwImage& image) {
  if (item.kind < kFwKindCount) item.version = VersionAt(image, offset);
  return {offset, size, item};
}

FwItem KindItem(uint32_t kind) { return {kind, FW_VENDOR_ZQ, 0, kFwVersionUnknown}; }

void StoreSum(uint8_t* region, uint64_t size) {
  const uint32_t sum = CalcCheckSum(region, size - 2);
  region[size - 2] = static_cast<uint8_t>(sum >> 8);
  region[size - 1] = static_cast<uint8_t>(sum);
}

bool IsCodeSign(const ChipInfo& chip) { return chip.codesignSupport || chip.codesignByBonding; }

// Chip tokens of a hub region: the four-digit chip number and where its two revision digits are.
struct ChipToken {
  uint64_t at;
  const char* token;
  uint32_t chipId;
};
constexpr ChipToken kChipTokens[] = {
    {553, "4723", CHIP_ZQ4723},    {553, "4710", CHIP_ZQ4710}, {553, "5300", CHIP_ZQ5300},
    {569, "4723", CHIP_ZQ4723_60}, {515, "4710", CHIP_ZQ4710}, {585, "4796", CHIP_ZQ4796},
    {585, "4797", CHIP_ZQ4797},    {601, "4725", CHIP_ZQ4725}, {489, "4725", CHIP_ZQ4725},
};
constexpr uint64_t kLegacyTokenAt = 464;

bool IsZq4725Variant(uint8_t variant) { return variant == 0xA5 || variant == 0xA6; }

// Where a hub region holds its copies of the hub's string blocks: basic (A), firmware (C),
// vendor (D) and the 15 bytes after the vendor block (E); 0 where the chip keeps no copy.
struct StringCopies {
  uint64_t basic, firmware, vendor, vendorTail;
};

StringCopies StringCopiesOf(ChipKey chip, uint8_t variant) {
  switch (chip.chipId) {
    case CHIP_ZQ4710:
      return chip.chipVersion >= 4 ? StringCopies{506, 538, 0, 0} : StringCopies{544, 576, 0, 0};
    case CHIP_ZQ4723:
      return {544, 576, 608, 640};
    case CHIP_ZQ4723_60:
      return {560, 592, 624, 656};
    case CHIP_ZQ4796:
    case CHIP_ZQ4797:
      return {576, 608, 706, 736};
    case CHIP_ZQ4725:
      return IsZq4725Variant(variant) ? StringCopies{480, 512, 544, 816} : StringCopies{592, 624, 656, 688};
    default:  // ZQ472x-31/32, ZQ5300
      return {544, 0, 0, 0};
  }
}

constexpr uint64_t kBlockCopy = 31;
constexpr uint64_t kTailCopy = 15;
constexpr uint64_t kLastHeaderByte = 285;

// Bytes of the region that building the hub information reads.
uint64_t HubInfoSpan(const StringCopies& copies) {
  uint64_t span = kLastHeaderByte + 1;
  for (uint64_t at : {copies.basic, copies.firmware, copies.vendor})
    if (at != 0) span = std::max(span, at + 1 + kBlockCopy);
  if (copies.vendorTail != 0) span = std::max(span, copies.vendorTail + 1 + kTailCopy);
  return span;
}

// Revision classes of the ZQ4723 and the pairs that may be written: [device in mask ROM ? 0 : 1]
// [device class][image class].
int Zq4723Class(int32_t revision) {
  if (revision < 11) return 0;
  switch (revision) {
    case 20:
      return 1;
    case 30:
      return 2;
    case 50:
      return 3;
    case 60:
      return 4;
    default:
      return 5;
  }
}
constexpr bool kZq4723Revisions[2][5][5] = {
    {{true, false, false, false, false},
     {true, true, true, false, false},
     {true, true, true, false, false},
     {false, false, false, true, false},
     {false, false, false, false, true}},
    {{true, false, false, false, false},
     {false, true, true, false, false},
     {false, true, true, false, false},
     {false, false, false, true, false},
     {false, false, false, false, true}},
};

const uint8_t* BasicOf(const IspDeviceInfo& device) {
  static const uint8_t kNone[kStringBlockSize] = {};
  const ZqHubInfo* hub = device.hubInfo();
  return hub ? hub->basic() : kNone;
}

uint8_t BondingOf(const IspDeviceInfo& device) {
  const ZqHubInfo* hub = device.hubInfo();
  return hub ? hub->dynamic()[9] : 0;
}

// The yes/no question before an image for another package is written.
bool AskToWriteOtherPackage(const std::string& deviceName, const std::string& imageName) {
  const std::string text = "The IC bonding of board is " + deviceName +
                           " , but it is detected that the loaded binary image is for " + imageName +
                           "\n Are you sure you want ISP the FW of this binary image?";
  return MessageBoxA(nullptr, text.c_str(), "Warning", MB_YESNO | MB_ICONWARNING | MB_TASKMODAL) == IDYES;
}

// [ZQHub] BondingOptionAllPackages: 2 writes an image of any package, 1 asks, others refuse.
bool AcceptOtherPackage(int32_t option, const std::string& deviceName, const std::string& imageName) {
  if (option == 2) return true;
  return option == 1 && AskToWriteOtherPackage(deviceName, imageName);
}

constexpr ResultCode kTimeTextFailure = 0xF0000000;

// A device is given and lists no firmware of that kind.
bool DeviceLacksKind(const std::shared_ptr<IspDeviceInfo>& device, uint32_t kind) {
  std::vector<FwItem> items;
  return device &&
         (kind >= kFwKindCount || IsFailure(device->GetFwList(static_cast<int32_t>(kind), items)) || items.empty());
}

}  // namespace

HubFwParser* HubFwParser::GetInstance() {
  static HubFwParser parser;
  return &parser;
}

HubFwParser::HubFwParser() : settings_(&HubIniSetting::GetInstance()) {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::HubFwParser::HubFwParser");
}

HubFwParser::~HubFwParser() {
  DebugPrint(kLogTrace, "%p:%s\n", static_cast<void*>(this), "zqi::HubFwParser::~HubFwParser");
}

ResultCode HubFwParser::_GetRegionSize(const FwImage& image, uint64_t offset, uint64_t& size) const {
  if (offset > UINT64_MAX - kSizeByteAt || !Holds(image, offset + kSizeByteAt, 1)) return FW_ERR_FILE_SIZE;
  size = static_cast<uint64_t>(*At(image, offset + kSizeByteAt)) * 1024;
  return ZQ_NO_ERR;
}

ResultCode HubFwParser::_GetChipFromImage(const FwImage& image, uint64_t offset, ChipKey& chip) const {
  return _GetChipFromImage(image, offset, ValidSize(image), chip);
}

// Reads only below `end` (the end of the region or of the image): a token that lies beyond is
// FW_ERR_FILE_SIZE instead of a read past the data.
ResultCode HubFwParser::_GetChipFromImage(const FwImage& image, uint64_t offset, uint64_t end, ChipKey& chip) const {
  end = std::min(end, ValidSize(image));
  auto inside = [&](uint64_t at, uint64_t length) { return offset <= end && at + length <= end - offset; };
  if (!inside(kLegacyTokenAt, 7)) return FW_ERR_FILE_SIZE;
  const uint8_t* region = At(image, offset);
  if (std::memcmp(region + kLegacyTokenAt, "ZQI5664", 7) == 0 ||
      std::memcmp(region + kLegacyTokenAt, "ZQI5719", 7) == 0) {
    chip = {CHIP_ZQ472X, kChipVersionAbsent};
    return ZQ_NO_ERR;
  }
  for (const ChipToken& token : kChipTokens) {
    if (!inside(token.at, 6)) return FW_ERR_FILE_SIZE;
    if (std::memcmp(region + token.at, token.token, 4) != 0) continue;
    const uint8_t* digits = region + token.at + 4;
    const int32_t revision = (digits[0] - '0') * 10 + (digits[1] - '0');
    uint32_t id = token.chipId;
    if (id == CHIP_ZQ4723 && revision >= 60) id = CHIP_ZQ4723_60;
    chip = {id, revision};
    return ZQ_NO_ERR;
  }
  return FW_ERR_FILE_CHIP_ID;
}

ResultCode HubFwParser::_GetHubCodeSize(const std::shared_ptr<IspDeviceInfo>& device, uint32_t kind,
                                        const FwImage& image, uint64_t offset, uint64_t& size) const {
  if (kind >= kFwKindCount) return FW_ERR_INVALID_PARAM;
  if (device) {
    const ChipInfo& chip = *device->chip;
    if (chip.hidToolCodesign && chip.chipId == CHIP_ZQ4723 && kind == FW_KIND_HUB) {
      size = image.size;
      return ZQ_NO_ERR;
    }
    if (!chip.sizeFromImage) {
      if (device->fwLists[kind].empty()) {
        size = 0;
      } else if (chip.hasThirdArea && chip.thirdArea[kind] != 0) {
        size = chip.thirdArea[kind];
      } else {
        size = chip.codeSize[kind];
      }
      return ZQ_NO_ERR;
    }
    ResultCode code = _GetRegionSize(image, offset, size);
    if (IsFailure(code)) return code;
    return size > device->GetCodeSize(kind) ? FW_ERR_FILE_SIZE : ZQ_NO_ERR;
  }
  if (kind != FW_KIND_HUB) return _GetRegionSize(image, offset, size);
  ChipKey chip;
  ResultCode code = _GetChipFromImage(image, offset, chip);
  if (IsFailure(code)) {
    LogFailure("zqi::HubFwParser::_GetHubCodeSize", 960, code);
    return code;
  }
  switch (chip.chipId) {
    case CHIP_ZQ4710:
      size = 24576;
      return ZQ_NO_ERR;
    case CHIP_ZQ472X:
      size = 20480;
      return ZQ_NO_ERR;
    case CHIP_ZQ4723:
      if (chip.chipVersion < 50) {
        size = 24576;
        return ZQ_NO_ERR;
      }
      return _GetRegionSize(image, offset, size);
    case CHIP_ZQ4723_60:
    case CHIP_ZQ4796:
    case CHIP_ZQ4797:
    case CHIP_ZQ5300:
    case CHIP_ZQ4725:
      return _GetRegionSize(image, offset, size);
    default:
      return FW_ERR_FILE_FORMAT;
  }
}

ResultCode HubFwParser::_CheckRegionTag(const std::shared_ptr<IspDeviceInfo>& device, const FwImage& image,
                                        const FwRegion& region) const {
  if (ValidSize(image) == 0 || region.item.kind >= kFwKindCount) return FW_ERR_INVALID_PARAM;
  if (region.size < kRegionHeaderSize || !Holds(image, region.offset, kRegionHeaderSize)) return FW_ERR_FILE_SIZE;
  const uint8_t* header = At(image, region.offset);
  const uint32_t kind = region.item.kind;
  if (!IsRegionTagOf(header + kTagAt, kind)) return FW_ERR_FILE_FORMAT;
  if (!device) return ZQ_NO_ERR;
  const uint32_t chipId = device->chip->chipId;
  if (chipId != CHIP_ZQ5300 && chipId != CHIP_ZQ4725) return ZQ_NO_ERR;
  return RegionCheckByteMatches(header, kind) ? ZQ_NO_ERR : ISP_ERR_SIGNATURE_CHECKSUM;
}

ResultCode HubFwParser::ParseImageFile(const std::filesystem::path& path, uint32_t kind,
                                       const std::shared_ptr<IspDeviceInfo>& device, std::shared_ptr<FwImage>& out) {
  out.reset();
  if (DeviceLacksKind(device, kind)) return ISP_ERR_NOT_SUPPORT;
  FwImage file;
  ResultCode code = ReadFwImageFile(path, file);
  if (IsFailure(code)) return code;
  return ParseImage(file, kind, device, out);
}

ResultCode HubFwParser::ParseImage(const FwImage& file, uint32_t kind, const std::shared_ptr<IspDeviceInfo>& device,
                                   std::shared_ptr<FwImage>& out) {
  out.reset();
  if (DeviceLacksKind(device, kind)) return ISP_ERR_NOT_SUPPORT;
  if (ValidSize(file) < kMinImageFileSize) return ZQ_ERR_SEEK_FILE;

  auto image = std::make_shared<FwImage>();
  ResultCode code = ZQ_NO_ERR;
  if (file.format == FW_FORMAT_ROM && device && device->chip->bank0Addr[kind] == 0) {
    if (device->chip->hidToolCodesign) return CS_ERR_NOT_SUPPORT;
    if (settings_->ZQHub.ExperimentalISP) {
      image->regions.push_back(MakeRegion(0, file.size, KindItem(FW_KIND_HUB), file));
    } else {
      code = _ParseRomImage(file, kind, device, *image);
    }
  } else {
    code = _ParseBinImage(file, kind, device, *image);
  }
  if (IsFailure(code)) return code;
  if (image->regions.empty()) return FW_ERR_FILE_LOAD;
  if (image->data.empty()) {
    image->data = file.data;
    image->size = file.size;
    image->format = file.format;
  }
  out = std::move(image);
  return ZQ_NO_ERR;
}

ResultCode HubFwParser::_ParseRomImage(const FwImage& file, uint32_t kind, const std::shared_ptr<IspDeviceInfo>& device,
                                       FwImage& out) const {
  const ChipInfo& chip = *device->chip;
  const uint64_t valid = ValidSize(file);
  // One bank: the region of the tag's kind at `at`, appended when the device lists that kind.
  auto addBank = [&](uint64_t at, uint32_t regionKind, int sizeLine, int itemsLine) -> ResultCode {
    uint64_t size = 0;
    ResultCode code = _GetHubCodeSize(device, regionKind, file, at, size);
    if (IsFailure(code)) {
      LogFailure(kParseRom, sizeLine, code);
      return code;
    }
    if (size > valid - at) return FW_ERR_FILE_SIZE;
    std::vector<FwItem> items;
    code = device->GetFwList(static_cast<int32_t>(regionKind), items);
    if (IsFailure(code)) {
      LogFailure(kParseRom, itemsLine, code);
      return code;
    }
    if (items.empty()) return ZQ_NO_ERR;
    if (size == 0) return FW_ERR_FILE_SIZE;
    out.regions.push_back(MakeRegion(at, size, items.front(), file));
    return ZQ_NO_ERR;
  };
  for (uint32_t k = kind; k < kFwKindCount; ++k) {
    if (chip.codeSize[k] == 0) continue;
    const uint64_t a = chip.bank0Addr[k];
    if (valid == 0 || a > valid || valid - a < kRegionHeaderSize) continue;
    uint32_t tagKind = KindOfRegionTag(At(file, a + kTagAt));
    if (tagKind == kFwKindNone) continue;
    if (tagKind != k) return FW_ERR_FILE_FORMAT;
    ResultCode code = addBank(a, k, 652, 659);
    if (IsFailure(code)) return code;
    if (!chip.dualBank) continue;
    // The second bank's tag is read only where a whole header follows it.
    const uint64_t b = chip.bank1Addr[k];
    code = GetFwRegionKind(file, b, tagKind);
    if (IsFailure(code)) return code;
    if (tagKind == kFwKindNone) continue;
    if (tagKind != k && chip.chipId != CHIP_ZQ4796) return FW_ERR_FILE_FORMAT;
    code = addBank(b, tagKind, 688, 695);
    if (IsFailure(code)) return code;
  }
  return ZQ_NO_ERR;
}

ResultCode HubFwParser::_ParseBinImage(const FwImage& file, uint32_t kind, const std::shared_ptr<IspDeviceInfo>& device,
                                       FwImage& out) const {
  std::vector<FwRegionRecord> table;
  const bool hasTable = GetFwRegionTable(file, table);
  if (ValidSize(file) >= 6 && std::memcmp(At(file, 1), "ZQHUB", 5) == 0)
    return _ParseContainer(file, device, table, out);

  const uint64_t fileSize = ValidSize(file);
  uint64_t size = 0;
  if (hasTable) {
    const FwRegionRecord record = table.back();
    table.pop_back();
    if (record.kind != kind) return FW_ERR_FILE_FORMAT;
    size = record.size;
  } else {
    ResultCode code = _GetHubCodeSize(device, kind, file, 0, size);
    if (IsFailure(code)) {
      LogFailure(kParseBin, 819, code);
      return code;
    }
    code = _CheckRegionTag(device, file, {0, size, KindItem(kind)});
    if (IsFailure(code)) {
      LogFailure(kParseBin, 827, code);
      return code;
    }
  }
  // A region of no bytes would never move the split forward.
  if (size == 0) return FW_ERR_FILE_SIZE;
  out.regions.push_back(MakeRegion(0, size, KindItem(kind), file));

  if (size > fileSize) {
    // A short file: padded with erased bytes to the region size and summed again.
    ResultCode code = ResizeAndFill(out.data, size, 0xFF);
    if (IsFailure(code)) {
      LogFailure(kParseBin, 840, code);
      return code;
    }
    std::copy_n(file.data.begin(), fileSize, out.data.begin());
    out.size = size;
    out.format = file.format;
    StoreSum(out.data.data(), size);
    return ZQ_NO_ERR;
  }

  for (uint64_t offset = size; offset < fileSize; offset += size) {
    const uint64_t remaining = fileSize - offset;
    uint32_t regionKind = kFwKindNone;
    if (hasTable) {
      if (table.empty()) {
        size = remaining;
      } else {
        regionKind = table.back().kind;
        size = table.back().size;
        table.pop_back();
      }
    } else {
      ResultCode code = GetFwRegionKind(file, offset, regionKind);
      if (IsFailure(code)) {
        LogFailure(kParseBin, 874, code);
        return code;
      }
      if (regionKind < kFwKindCount) {
        code = _GetHubCodeSize(device, regionKind, file, offset, size);
        if (IsFailure(code)) {
          LogFailure(kParseBin, 882, code);
          return code;
        }
      } else {
        size = remaining;
      }
    }
    if (size > remaining || size == 0) return FW_ERR_FILE_SIZE;
    out.regions.push_back(MakeRegion(offset, size, KindItem(regionKind), file));
  }
  return ZQ_NO_ERR;
}

ResultCode HubFwParser::_ParseContainer(const FwImage& file, const std::shared_ptr<IspDeviceInfo>& device,
                                        std::vector<FwRegionRecord>& table, FwImage& out) const {
  const uint64_t fileSize = ValidSize(file);
  const uint8_t* slots = At(file, 7);
  const uint8_t layout = *At(file, 13);
  const bool hasTable = !table.empty();
  uint64_t offset = kContainerHeaderSize;
  for (int slot = 0; slot < 4 && (layout == '1' || layout == '2'); ++slot) {
    uint32_t kind = kFwKindNone;
    if (layout == '1') {
      if (slots[slot] == 0) continue;
      if (slot >= 2) break;
      kind = static_cast<uint32_t>(slot);
    } else {
      if (slots[slot] < 1 || slots[slot] > 3) break;
      kind = slots[slot] - 1u;
    }
    const uint64_t remaining = fileSize - offset;
    uint64_t size = 0;
    if (hasTable) {
      if (table.empty() || table.back().kind != kind) return FW_ERR_FILE_FORMAT;
      size = table.back().size;
      table.pop_back();
    } else {
      ResultCode code = _GetHubCodeSize(device, kind, file, offset, size);
      if (IsFailure(code)) {
        LogFailure(kParseBin, 764, code);
        return code;
      }
    }
    if (size > remaining) {
      if (kind != FW_KIND_HUB) return FW_ERR_FILE_SIZE;
      size = remaining;
    }
    if (size == 0) return FW_ERR_FILE_SIZE;
    const FwRegion region = MakeRegion(offset, size, KindItem(kind), file);
    if (!hasTable) {
      ResultCode code = _CheckRegionTag(device, file, region);
      if (IsFailure(code)) {
        LogFailure(kParseBin, 782, code);
        return code;
      }
    }
    out.regions.push_back(region);
    offset += size;
  }
  if (offset < fileSize) out.regions.push_back({offset, fileSize - offset, KindItem(kFwKindNone)});
  return ZQ_NO_ERR;
}

std::shared_ptr<IspDeviceInfo> HubFwParser::_CreateHubInfo(const FwImage& image, const FwRegion& region,
                                                           ResultCode* failure) const {
  auto fail = [failure](ResultCode code) {
    if (failure) *failure = code;
    return std::shared_ptr<IspDeviceInfo>();
  };
  if (!Holds(image, region.offset, 0)) return fail(FW_ERR_FILE_SIZE);
  const uint64_t end = region.offset + std::min(region.size, ValidSize(image) - region.offset);
  ChipKey chip;
  ResultCode code = _GetChipFromImage(image, region.offset, end, chip);
  if (IsFailure(code)) return fail(code == FW_ERR_FILE_SIZE ? code : FW_ERR_FILE_FORMAT);
  const uint8_t* r = At(image, region.offset);
  const uint8_t variant = r[kVariantAt];
  const StringCopies copies = StringCopiesOf(chip, variant);
  if (end - region.offset < HubInfoSpan(copies)) return fail(FW_ERR_FILE_SIZE);

  auto hub = std::make_shared<ZqHubInfo>();
  hub->deviceDescriptor[4] = 9;
  std::copy_n(r + 257, 2, hub->deviceDescriptor + 8);
  std::copy_n(r + 261, 2, hub->deviceDescriptor + 10);
  hub->deviceDescriptor[12] = static_cast<uint8_t>(region.item.version);
  hub->deviceDescriptor[13] = static_cast<uint8_t>(region.item.version >> 8);

  uint8_t* dyn = hub->dynamic();
  dyn[1] = static_cast<uint8_t>(r[277] + '0');
  dyn[2] = static_cast<uint8_t>(r[265] + '0');
  switch (chip.chipId) {
    case CHIP_ZQ4723:
    case CHIP_ZQ4723_60:
      dyn[9] = static_cast<uint8_t>(((r[280] & 0x40) == 0 ? 0x02 : 0) | ((r[285] & 0x80) == 0 ? 0x08 : 0));
      break;
    case CHIP_ZQ4796:
    case CHIP_ZQ4797:
      dyn[9] = r[280];
      break;
    case CHIP_ZQ4725:
      if (IsZq4725Variant(variant)) {
        // This layout keeps its port counts as characters.
        dyn[9] = r[272];
        dyn[1] = r[263];
        dyn[2] = r[264];
      } else {
        dyn[9] = r[280];
      }
      break;
    default:
      dyn[9] = 0;
      break;
  }

  // An offset of 0 means the chip keeps no copy of that block: it stays zero.
  auto copy = [r](uint64_t from, uint64_t length, uint8_t* to) {
    if (from != 0) std::copy_n(r + from + 1, length, to);
  };
  copy(copies.basic, kBlockCopy, hub->basic());
  copy(copies.firmware, kBlockCopy, hub->firmware());
  copy(copies.vendor, kBlockCopy, hub->vendor());
  // The 15 bytes after the vendor block's 64 land at the start of the block that follows it.
  copy(copies.vendorTail, kTailCopy, hub->project());

  hub->instTarget = hub->vendor()[15] >= '1' ? INST_TARGET_HID : INST_TARGET_HUB;
  const uint8_t* basic = hub->basic();
  if (std::any_of(basic, basic + 28, [](uint8_t c) { return c < 0x20 || c > 0x40; })) hub->basic()[0] = 0xFF;
  return std::make_shared<IspDeviceInfo>(hub);
}

ResultCode HubFwParser::MatchDeivceFw(const std::shared_ptr<IspDeviceInfo>& device,
                                      const std::shared_ptr<FwImage>& image) {
  if (!device) return ZQ_ERR_INVALID_PARAM;
  if (!image || image->regions.empty()) return ZQ_NO_ERR;
  const ChipInfo& chip = *device->chip;
  ResultCode result = ZQ_NO_ERR;
  bool hubVersionChecked = false;
  for (const FwRegion& region : image->regions) {
    if (!Holds(*image, region.offset, region.size)) return FW_ERR_FILE_SIZE;
    if (region.item.kind >= kFwKindCount) continue;
    if (region.item.kind == FW_KIND_HUB) {
      ResultCode failure = FW_ERR_FILE_FORMAT;
      std::shared_ptr<IspDeviceInfo> info = _CreateHubInfo(*image, region, &failure);
      if (!info) return failure;
      if (info->chip->chipId != chip.chipId) return FW_ERR_FILE_CHIP_ID;
      if (IsCodeSign(chip) && !IsCodeSign(*info->chip)) return FW_ERR_FILE_NOT_MATCH;
      ResultCode code = ZQ_NO_ERR;
      switch (chip.chipId) {
        case CHIP_ZQ4723:
        case CHIP_ZQ4723_60:
          code = _VerifyZq4723(*device, *info);
          break;
        case CHIP_ZQ4796:
          code = __VerifyBonding_4796(*device, *info);
          break;
        case CHIP_ZQ4797:
          code = __VerifyBonding_4797(*device, *info);
          break;
        case CHIP_ZQ4725:
          code = __VerifyBonding_4725(*device, *info);
          break;
        default:
          break;
      }
      if (IsFailure(code)) return code;
      if (IsCodeSign(chip) && image->format == FW_FORMAT_ROM) return CS_ERR_NOT_SUPPORT;
    }
    if (hubVersionChecked) continue;
    hubVersionChecked = region.item.kind == FW_KIND_HUB;
    std::vector<FwItem> items;
    const bool listed =
        region.item.index < 3 && !IsFailure(device->GetFwList(static_cast<int32_t>(region.item.kind), items));
    auto same = std::find_if(items.begin(), items.end(), [&](const FwItem& item) {
      return item.kind == region.item.kind && item.vendor == region.item.vendor && item.index == region.item.index;
    });
    if (!listed || same == items.end()) {
      const ResultCode code = region.item.index >= 3 ? ZQ_ERR_INVALID_PARAM : ZQ_ERR_NOT_SUPPORT;
      LogFailure("zqi::HubFwParser::MatchDeivceFw", 350, code);
      return code;
    }
    if (chip.maskRomMode || same->version == kFwVersionUnknown || same->version < region.item.version) {
      result = FW_MSG_VERSION_LARGER;
    } else {
      result = same->version == region.item.version ? FW_MSG_VERSION_SAME : FW_MSG_VERSION_SMALLER;
    }
  }
  return result;
}

ResultCode HubFwParser::_VerifyZq4723(const IspDeviceInfo& device, const IspDeviceInfo& image) const {
  static constexpr char kName[] = "zqi::HubFwParser::MatchDeivceFw";
  const int32_t deviceRevision = device.chip->chipVersion;
  const int32_t imageRevision = image.chip->chipVersion;
  const int deviceClass = Zq4723Class(deviceRevision);
  const int imageClass = Zq4723Class(imageRevision);
  if (deviceClass == 5 || imageClass == 5) return FW_ERR_FILE_CHIP_ID;
  if (!kZq4723Revisions[device.chip->maskRomMode ? 0 : 1][deviceClass][imageClass]) {
    if (deviceClass >= 3 || imageClass >= 3) {
      DebugPrint(kLogDebug, "%s() dev chip ver=%d, FW chip ver=%d\n", kName, deviceRevision, imageRevision);
      return FW_ERR_FILE_CHIP_ID;
    }
    const std::string deviceType(reinterpret_cast<const char*>(BasicOf(device) + 8), 6);
    const std::string imageType(reinterpret_cast<const char*>(BasicOf(image) + 8), 6);
    if (!AcceptOtherPackage(settings_->ZQHub.BondingOptionAllPackages, deviceType, imageType))
      return FW_ERR_FILE_CHIP_MASK;
  }
  if (image.chip->typeC && !device.chip->typeC) {
    DebugPrint(kLogDebug, "%s() dev hasn't support type-c, FW has.\n", kName);
    return FW_ERR_FILE_CHIP_ID;
  }
  if (((BondingOf(device) ^ BondingOf(image)) & 0x02) != 0) {
    DebugPrint(kLogDebug, "%s() dev/FW ports does not match.\n", kName);
    return FW_ERR_FILE_BONDING;
  }
  return ZQ_NO_ERR;
}

ResultCode HubFwParser::__VerifyBonding_4796(const IspDeviceInfo& device, const IspDeviceInfo& image) const {
  static constexpr char kName[] = "zqi::HubFwParser::__VerifyBonding_4796";
  const ChipInfo& deviceChip = *device.chip;
  if (!settings_->ZQHub.SkipChipRevCheck) {
    const int32_t deviceRevision = deviceChip.chipVersion;
    const int32_t imageRevision = image.chip->chipVersion;
    if (deviceRevision == 30) {
      const uint8_t* deviceType = BasicOf(device) + 21;
      const uint8_t* imageType = BasicOf(image) + 21;
      const bool pass = deviceChip.maskRomMode ? imageRevision >= 30 && imageRevision < 50
                                               : std::memcmp(deviceType, imageType, 6) == 0;
      if (!pass) {
        DebugPrint(kLogWarning, "%s() dev ic type=%.6s, FW ic type=%.6s\n", kName,
                   reinterpret_cast<const char*>(deviceType), reinterpret_cast<const char*>(imageType));
        return FW_ERR_FILE_CHIP_MASK;
      }
    } else if (deviceRevision != imageRevision && !(deviceRevision < 21 && imageRevision < 21)) {
      DebugPrint(kLogWarning, "%s() dev chip ver=%d, FW chip ver=%d\n", kName, deviceRevision, imageRevision);
      return FW_ERR_FILE_CHIP_MASK;
    }
  }
  const uint8_t d = BondingOf(device) & 0x7F;
  const uint8_t f = BondingOf(image);
  const bool romFamily = deviceChip.maskRomMode && d == 'h' && (f == 'h' || f == 'i' || f == 'j');
  if (romFamily || d == f) return ZQ_NO_ERR;
  if (AcceptOtherPackage(settings_->ZQHub.BondingOptionAllPackages, device.GetChipName(), image.GetChipName()))
    return ZQ_NO_ERR;
  DebugPrint(kLogDebug, "%s() dev bonding=%#hhx, FW bonding=%#hhx\n", kName, d, f);
  return FW_ERR_FILE_BONDING;
}

ResultCode HubFwParser::__VerifyBonding_4797(const IspDeviceInfo& device, const IspDeviceInfo& image) const {
  if (BondingOf(device) == BondingOf(image)) return ZQ_NO_ERR;
  return AcceptOtherPackage(settings_->ZQHub.BondingOptionAllPackages, device.GetChipName(), image.GetChipName())
             ? ZQ_NO_ERR
             : FW_ERR_FILE_BONDING;
}

ResultCode HubFwParser::__VerifyBonding_4725(const IspDeviceInfo& device, const IspDeviceInfo& image) const {
  static constexpr char kName[] = "zqi::HubFwParser::__VerifyBonding_4725";
  if (!settings_->ZQHub.SkipChipRevCheck) {
    const int32_t deviceRevision = device.chip->chipVersion;
    const int32_t imageRevision = image.chip->chipVersion;
    if (deviceRevision != imageRevision && !(deviceRevision <= 20 && imageRevision <= 20)) {
      DebugPrint(kLogDebug, "%s() dev chip ver=%d, FW chip ver=%d\n", kName, deviceRevision, imageRevision);
      return FW_ERR_FILE_CHIP_MASK;
    }
  }
  const uint8_t d = BondingOf(device);
  const uint8_t f = BondingOf(image);
  if (d == f) return ZQ_NO_ERR;
  if (AcceptOtherPackage(settings_->ZQHub.BondingOptionAllPackages, device.GetChipName(), image.GetChipName()))
    return ZQ_NO_ERR;
  DebugPrint(kLogDebug, "%s() dev bonding=%#hhx, FW bonding=%#hhx\n", kName, d, f);
  return FW_ERR_FILE_BONDING;
}

// ---- Stamping ----

// What stamping region 0 will write, worked out (and every bound checked) before any change.
struct HubFwParser::StampPlan {
  uint64_t offset = 0;  // region 0
  uint64_t size = 0;
  ChipKey chip;
  uint8_t variant = 0;
  bool serial = false;
  uint64_t serialAt = 384;
  bool keepVariant = false;  // a ZQ4725 of the second layout marks byte 265 instead
  bool deviceSteps = false;  // container id, tool and date strings, end marker
  bool codeSigned = false;   // written exactly as loaded
  uint64_t containerIdAt = 448;
  uint64_t toolAt = 544;
  uint64_t dateAt = 576;
  bool toolStringPlain = false;
  char time[13] = {};
};

ResultCode HubFwParser::_PlanStamp(const std::shared_ptr<IspDeviceInfo>& device, const FwImage& image,
                                   const std::string& serialNumber, StampPlan& plan, bool& serialStep) const {
  const FwRegion& region = image.regions.front();
  plan.offset = region.offset;
  plan.size = region.size;
  // The end marker and the sum are the last three bytes of the region.
  if (!Holds(image, region.offset, region.size) || region.size < 3) {
    LogFailure("zqi::HubFwParser::AlterFwContent", 421, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  const uint8_t* r = At(image, region.offset);
  plan.variant = region.size > kVariantAt ? r[kVariantAt] : 0;

  if (device) {
    ResultCode failure = FW_ERR_FILE_FORMAT;
    std::shared_ptr<IspDeviceInfo> info = _CreateHubInfo(image, region, &failure);
    if (!info) return failure;
    plan.codeSigned = IsCodeSign(*info->chip);
    plan.chip = device->chipKey();
  }

  if (!serialNumber.empty()) {
    serialStep = true;
    plan.serial = true;
    if (!device) {
      ResultCode code = _GetChipFromImage(image, region.offset, region.offset + region.size, plan.chip);
      if (IsFailure(code)) {
        LogFailure("zqi::HubFwParser::OverwriteSeiralNumber", 526, code);
        return code;
      }
    }
    // A serial number in a signed image would break its signature.
    if (plan.codeSigned) return CS_ERR_NOT_SUPPORT;
    const bool zq4725 = plan.chip.chipId == CHIP_ZQ4725;
    plan.serialAt = zq4725 ? 416 : 384;
    plan.keepVariant = zq4725 && IsZq4725Variant(plan.variant);
    if (region.size < plan.serialAt + 16) return FW_ERR_FILE_SIZE;
    serialStep = false;
  }
  if (plan.codeSigned) return ZQ_NO_ERR;

  // A region whose stored sum is wrong is a damaged file: it must not get a fresh, valid sum.
  for (const FwRegion& other : image.regions) {
    if (other.item.kind >= kFwKindCount || other.size < 3 || !Holds(image, other.offset, other.size)) continue;
    if (!RegionSumMatches(At(image, other.offset), other.size)) {
      DebugPrint(kLogError, "%s() the stored sum of the region at %#llx is wrong\n", "zqi::HubFwParser::AlterFwContent",
                 static_cast<unsigned long long>(other.offset));
      return ISP_ERR_CHECKSUM;
    }
  }
  if (!device) return ZQ_NO_ERR;

  plan.deviceSteps = true;
  const bool variantLayout = IsZq4725Variant(plan.variant);
  switch (plan.chip.chipId) {
    case CHIP_ZQ4710:
      plan.containerIdAt = plan.chip.chipVersion < 4 ? 448 : 419;
      plan.toolAt = plan.chip.chipVersion >= 4 ? 506 : 544;
      break;
    case CHIP_ZQ4723_60:
      plan.toolAt = 560;
      break;
    case CHIP_ZQ4796:
    case CHIP_ZQ4797:
      plan.toolAt = 576;
      break;
    case CHIP_ZQ4725:
      plan.containerIdAt = variantLayout ? 448 : 480;
      plan.toolAt = variantLayout ? 480 : 592;
      break;
    default:
      break;
  }
  plan.dateAt = plan.toolAt + 32;
  if (region.size < plan.containerIdAt + 16) {
    LogFailure("zqi::HubFwParser::AlterFwContent", 405, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  if (region.size < plan.dateAt + 32) {
    LogFailure("zqi::HubFwParser::AlterFwContent", 410, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  plan.toolStringPlain =
      std::none_of(r + plan.toolAt, r + plan.toolAt + 28, [](uint8_t c) { return c < 0x20 || c > 0x40; });
  if (!plan.toolStringPlain) return ZQ_NO_ERR;

  SYSTEMTIME now{};
  GetLocalTime(&now);
  const int written = std::snprintf(plan.time, sizeof(plan.time), "%04d%02d%02d%02d%02d", now.wYear, now.wMonth,
                                    now.wDay, now.wHour, now.wMinute);
  if (written != 12) {
    DebugPrint(kLogError, "%s() ln:%d calling %s fail!\n", "zqi::HubFwParser::_UpdateToolString", 1202,
               "std::snprintf");
    LogFailure("zqi::HubFwParser::AlterFwContent", 410, kTimeTextFailure);
    return kTimeTextFailure;
  }
  return ZQ_NO_ERR;
}

void HubFwParser::OverwriteSeiralNumber(const StampPlan& plan, const std::string& serialNumber, FwImage& image) const {
  uint8_t* r = image.data.data() + plan.offset;
  if (plan.keepVariant) {
    r[265] |= 0x80;
  } else {
    r[kVariantAt] = 0xAA;
  }
  const size_t n = std::min<size_t>(serialNumber.size(), 15);
  r[plan.serialAt] = static_cast<uint8_t>(2 * (n + 1));
  std::copy_n(serialNumber.begin(), n, r + plan.serialAt + 1);
  DebugPrint(kLogInfo | kLogConsole, "Overwrite SerialNumber: \"%.15s\"\n", serialNumber.c_str());
}

void HubFwParser::OverwriteContainerId(const StampPlan& plan, FwImage& image) const {
  const Uuid id = NewRandomUuid();
  std::copy(id.bytes.begin(), id.bytes.end(),
            image.data.begin() + static_cast<ptrdiff_t>(plan.offset + plan.containerIdAt));
  const uint8_t* b = id.bytes.data();
  DebugPrint(
      kLogInfo | kLogConsole,
      "Overwrite ContainerID: {%.2hhX%.2hhX%.2hhX%.2hhX-%.2hhX%.2hhX-%.2hhX%.2hhX-%.2hhX%.2hhX-%.2hhX%.2hhX%.2hhX%."
      "2hhX%.2hhX%.2hhX}\n",
      b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

void HubFwParser::_UpdateToolString(const StampPlan& plan, const IspDeviceInfo& device, FwImage& image) const {
  if (!plan.toolStringPlain) return;
  uint8_t* r = image.data.data() + plan.offset;
  uint8_t* date = r + plan.dateAt;
  date[1] = '1';
  date[2] = '2';
  if (date[3] == '-' && date[4] == '-') date[3] = date[4] = 0;
  const ZqHubInfo* hub = device.hubInfo();
  if (hub && hub->basic()[0] != 0xFF) std::copy_n(hub->basic() + 1, 13, r + plan.toolAt + 2);
  std::copy_n(plan.time, 12, date + 20);
}

ResultCode HubFwParser::AlterFwContent(const std::shared_ptr<IspDeviceInfo>& device,
                                       const std::shared_ptr<FwImage>& image, const std::string& serialNumber,
                                       bool* serialStep) {
  bool inSerialStep = false;
  ResultCode code = ZQ_NO_ERR;
  StampPlan plan;
  if (!image || image->regions.empty()) {
    code = serialNumber.empty() ? FW_ERR_INVALID_PARAM : ZQ_ERR_INVALID_PARAM;
  } else {
    code = _PlanStamp(device, *image, serialNumber, plan, inSerialStep);
  }
  if (serialStep) *serialStep = inSerialStep;
  if (IsFailure(code)) return code;

  if (plan.serial) OverwriteSeiralNumber(plan, serialNumber, *image);
  if (plan.codeSigned) return ZQ_NO_ERR;
  uint8_t* r = image->data.data() + plan.offset;
  if (plan.deviceSteps) {
    OverwriteContainerId(plan, *image);
    _UpdateToolString(plan, *device, *image);
    if (r[plan.size - 3] == 0xFF) r[plan.size - 3] = 0x80;
  }
  StoreSum(r, plan.size);
  return ZQ_NO_ERR;
}

}  // namespace zqi

#include "pd/zq8373/pd_fw_parser.h"

#include <algorithm>
#include <vector>

#include "device/chip_info.h"
#include "engine/fw_region_format.h"
#include "foundation/log_failure.h"

namespace zqi::zq8373 {
namespace {

constexpr char kParseBin[] = "zqi::zq8373::PdFwParser::_ParseBinImage";
constexpr char kParseRom[] = "zqi::zq8373::PdFwParser::_ParseRomImage";
constexpr char kMatch[] = "zqi::zq8373::PdFwParser::MatchDeivceFw";

#define LOG_FAILED(name, rc) LogFailure(name, __LINE__, rc)

// The PD's layout: code sizes and bank addresses by kind.
const ChipInfo& PdLayout() {
  static const ChipInfo layout(CHIP_ZQ8373, kChipVersionAbsent);
  return layout;
}

uint64_t CodeSize(uint32_t kind) { return kind < kFwKindCount ? PdLayout().codeSize[kind] : 0; }

uint64_t ValidSize(const FwImage& image) { return std::min<uint64_t>(image.size, image.data.size()); }

bool Holds(const FwImage& image, uint64_t offset, uint64_t length) {
  const uint64_t valid = ValidSize(image);
  return length <= valid && offset <= valid - length;
}

const uint8_t* At(const FwImage& image, uint64_t offset) { return image.data.data() + offset; }

// "PRDY" names kinds 2 and 3 alike: it counts as the kind asked for.
uint32_t AsRequested(uint32_t found, uint32_t requested) {
  return found == FW_KIND_PD && (requested == FW_KIND_PD || requested == FW_KIND_EPD) ? requested : found;
}

FwRegion MakeRegion(const FwImage& file, uint64_t offset, uint64_t size, uint32_t kind) {
  FwRegion region{offset, size, {kind, FW_VENDOR_ZQ, 0, kFwVersionUnknown}};
  if (kind < FW_KIND_ANY && Holds(file, offset + PdPartHeader::kVersionAt, 2)) {
    const uint8_t* v = At(file, offset + PdPartHeader::kVersionAt);
    region.item.version = static_cast<uint32_t>(v[0] << 8 | v[1]);
  }
  return region;
}

uint64_t SizeByte(const FwImage& file, uint64_t offset) {
  return static_cast<uint64_t>(*At(file, offset + PdPartHeader::kSizeByteAt)) * 1024;
}

}  // namespace

ResultCode PdFwParser::_CheckPartSize(const FwRegion& region) const {
  return region.size > CodeSize(region.item.kind) ? FW_ERR_FILE_SIZE : ZQ_NO_ERR;
}

ResultCode PdFwParser::_ParseBinImage(const FwImage& file, uint32_t kind, FwImage& out) const {
  const uint64_t n = ValidSize(file);
  std::vector<FwRegionRecord> table;
  const bool hasTable = GetFwRegionTable(file, table);
  FwImage image;
  image.format = file.format;

  uint64_t size = 0;
  if (hasTable) {
    const FwRegionRecord first = table.back();
    table.pop_back();
    if (AsRequested(first.kind, kind) != kind) return FW_ERR_FILE_FORMAT;
    size = first.size;
  } else {
    if (kind >= FW_KIND_ANY) return FW_ERR_INVALID_PARAM;
    if (n < PdPartHeader::kMinPartSize) {
      LOG_FAILED(kParseBin, FW_ERR_FILE_SIZE);
      return FW_ERR_FILE_SIZE;
    }
    size = SizeByte(file, 0);
    if (size > CodeSize(kind)) {
      LOG_FAILED(kParseBin, FW_ERR_FILE_SIZE);
      return FW_ERR_FILE_SIZE;
    }
  }
  // A part shorter than its header (a size byte of 0) would never move the split forward.
  if (size < PdPartHeader::kMinPartSize || size > n) return FW_ERR_FILE_SIZE;
  image.regions.push_back(MakeRegion(file, 0, size, kind));
  if (ResultCode rc = _CheckPartSize(image.regions.back())) {
    LOG_FAILED(kParseBin, rc);
    return rc;
  }

  for (uint64_t offset = size; offset < n; offset += size) {
    const uint64_t remaining = n - offset;
    uint32_t partKind = kFwKindNone;
    size = remaining;
    if (hasTable) {
      if (!table.empty()) {
        partKind = AsRequested(table.back().kind, kind);
        size = table.back().size;
        table.pop_back();
        if (size > remaining || size < PdPartHeader::kMinPartSize) return FW_ERR_FILE_SIZE;
      }
    } else if (remaining >= PdPartHeader::kMinPartSize) {
      partKind = KindOfRegionTag(At(file, offset + PdPartHeader::kTagAt));
      if (partKind != kFwKindNone) {
        partKind = AsRequested(partKind, kind);
        size = SizeByte(file, offset);
        if (size > CodeSize(partKind)) {
          LOG_FAILED(kParseBin, FW_ERR_FILE_SIZE);
          return FW_ERR_FILE_SIZE;
        }
        if (size > remaining || size < PdPartHeader::kMinPartSize) return FW_ERR_FILE_SIZE;
      } else {
        size = remaining;
      }
    }
    image.regions.push_back(MakeRegion(file, offset, size, partKind));
  }
  if (image.regions.empty()) return FW_ERR_FILE_LOAD;
  image.data = file.data;
  image.size = file.size;
  out = std::move(image);
  return ZQ_NO_ERR;
}

ResultCode PdFwParser::_ParseRomImage(const FwImage& file, uint32_t kind, FwImage& out) const {
  if (kind != FW_KIND_PD && kind != FW_KIND_EPD) return ISP_ERR_NOT_SUPPORT;
  const uint64_t n = ValidSize(file);
  FwImage image;
  image.format = file.format;
  const uint64_t bank0 = PdLayout().bank0Addr[kind];
  if (n == 0 || bank0 > n || n - bank0 < PdPartHeader::kMinPartSize) return FW_ERR_FILE_FORMAT;
  if (!IsRegionTagOf(At(file, bank0 + PdPartHeader::kTagAt), FW_KIND_PD)) return FW_ERR_FILE_FORMAT;
  const uint64_t size = SizeByte(file, bank0);
  if (size > CodeSize(kind)) {
    LOG_FAILED(kParseRom, FW_ERR_FILE_SIZE);
    return FW_ERR_FILE_SIZE;
  }
  if (size < PdPartHeader::kMinPartSize || size > n - bank0) return FW_ERR_FILE_SIZE;
  image.regions.push_back(MakeRegion(file, bank0, size, kind));

  const uint64_t bank1 = PdLayout().bank1Addr[kind];
  if (bank1 <= n && n - bank1 >= PdPartHeader::kMinPartSize &&
      IsRegionTagOf(At(file, bank1 + PdPartHeader::kTagAt), FW_KIND_PD)) {
    const uint64_t second = SizeByte(file, bank1);
    if (second > CodeSize(kind)) {
      LOG_FAILED(kParseRom, FW_ERR_FILE_SIZE);
      return FW_ERR_FILE_SIZE;
    }
    if (second < PdPartHeader::kMinPartSize || second > n - bank1) return FW_ERR_FILE_SIZE;
    image.regions.push_back(MakeRegion(file, bank1, second, kind));
  }
  image.data = file.data;
  image.size = file.size;
  out = std::move(image);
  return ZQ_NO_ERR;
}

ResultCode PdFwParser::MatchDeivceFw(const std::shared_ptr<IspDeviceInfo>& device, const FwImage& image,
                                     const PdInfoEntry& target) const {
  if (!device) return DEV_ERR_NO_DEVICE;
  const uint64_t n = ValidSize(image);
  // Behind a hub the PD takes no code-sign hand-over: its images are checked here.
  const uint32_t inst = device->usb ? device->usb->instTarget : INST_TARGET_NOT_SET;
  const bool codesigned = device->chip->hidToolCodesign && inst != INST_TARGET_HUB && inst != INST_TARGET_HID;
  bool first = true;
  for (const FwRegion& region : image.regions) {
    if (region.offset > n || region.size > n - region.offset) return FW_ERR_FILE_SIZE;
    const uint32_t kind = region.item.kind;
    if (kind >= FW_KIND_ANY) continue;
    if (!device->HasFwItem({kind, FW_VENDOR_ZQ, region.item.index, kFwVersionUnknown})) return ISP_ERR_NOT_SUPPORT;
    if (ResultCode rc = _CheckPartSize(region)) return rc;
    if (!codesigned) {
      ResultCode rc = ZQ_NO_ERR;
      const uint8_t* part = At(image, region.offset);
      if (n == 0) {
        rc = FW_ERR_INVALID_PARAM;
      } else if (region.size < PdPartHeader::kMinPartSize) {
        rc = FW_ERR_FILE_SIZE;
      } else if (!IsRegionTagOf(part + PdPartHeader::kTagAt, kind)) {
        rc = FW_ERR_FILE_FORMAT;
      } else if (!RegionCheckByteMatches(part, kind)) {
        rc = ISP_ERR_SIGNATURE_CHECKSUM;
      } else if (!RegionSumMatches(part, region.size)) {
        rc = ISP_ERR_CHECKSUM;
      }
      if (IsFailure(rc)) {
        LOG_FAILED(kMatch, rc);
        return rc;
      }
    }
    if (first) {
      first = false;
      if (!Holds(image, region.offset + PdPartHeader::kSlaveAddressAt, 1)) return FW_ERR_FILE_SIZE;
      if (*At(image, region.offset + PdPartHeader::kSlaveAddressAt) != target.slaveAddress) {
        LOG_FAILED(kMatch, FW_ERR_FILE_NOT_MATCH);
        return FW_ERR_FILE_NOT_MATCH;
      }
      if (image.format == FW_FORMAT_ROM && target.runState != 0 && codesigned) {
        LOG_FAILED(kMatch, CS_ERR_NOT_SUPPORT);
        return CS_ERR_NOT_SUPPORT;
      }
    }
  }
  return ZQ_NO_ERR;
}

}  // namespace zqi::zq8373

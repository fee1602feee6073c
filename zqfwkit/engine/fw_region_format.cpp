#include "engine/fw_region_format.h"

#include <algorithm>
#include <cstring>

namespace zqi {
namespace {

constexpr uint64_t kTrailerRecordSize = 64;
constexpr uint64_t kTrailerMinFileSize = 896;

constexpr char kTags[kFwKindCount][5] = {"XROM", "HOST", "PRDY", "PRDY", "RDSD", "RDSC", "", ""};

uint64_t ValidSize(const FwImage& image) { return std::min<uint64_t>(image.size, image.data.size()); }

}  // namespace

uint32_t KindOfRegionTag(const uint8_t* tag) {
  for (uint32_t kind = 0; kind < kFwKindCount; ++kind) {
    if (kTags[kind][0] != 0 && std::memcmp(tag, kTags[kind], 4) == 0) return kind;
  }
  return kFwKindNone;
}

bool IsRegionTagOf(const uint8_t* tag, uint32_t kind) {
  return kind < kFwKindCount && kTags[kind][0] != 0 && std::memcmp(tag, kTags[kind], 4) == 0;
}

bool RegionCheckByteMatches(const uint8_t* header, uint32_t kind) {
  if (kind >= std::size(kCheckByteAddends)) return false;
  const uint32_t expected = header[kRegionSizeByteAt] + kCheckByteAddends[kind] + kCheckByteFixedAddend;
  return header[kRegionCheckByteAt] == static_cast<uint8_t>(expected);
}

bool RegionSumMatches(const uint8_t* region, uint64_t size) {
  if (size < 2) return false;
  const uint32_t sum = CalcCheckSum(region, size - 2) & 0xFFFF;
  return region[size - 2] == (sum >> 8) && region[size - 1] == (sum & 0xFF);
}

ResultCode GetFwRegionKind(const FwImage& image, uint64_t offset, uint32_t& kind) {
  const uint64_t valid = ValidSize(image);
  if (valid == 0) return FW_ERR_INVALID_PARAM;
  if (offset > valid) return FW_ERR_FILE_SIZE;
  kind = valid - offset < kRegionHeaderSize ? kFwKindNone : KindOfRegionTag(image.data.data() + offset + kRegionTagAt);
  return ZQ_NO_ERR;
}

bool GetFwRegionTable(const FwImage& image, std::vector<FwRegionRecord>& table) {
  table.clear();
  const uint64_t valid = ValidSize(image);
  if (valid < kTrailerMinFileSize) return false;
  for (uint64_t end = valid; end >= kTrailerRecordSize; end -= kTrailerRecordSize) {
    const uint8_t* tag = image.data.data() + end - 4;
    const uint32_t kind = KindOfRegionTag(tag);
    if (kind == kFwKindNone) break;  // four zero bytes are no known tag either
    table.push_back({kind, static_cast<uint64_t>(tag[-1]) * 1024});
  }
  return !table.empty();
}

}  // namespace zqi

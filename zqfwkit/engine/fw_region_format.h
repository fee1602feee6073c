// The region format shared by ZQ images: a 256-byte header at the start of each region (check
// byte at 250, size in KiB at 251, four-letter tag at 252), a 16-bit sum in a region's last two
// bytes, and the optional trailer table of 64-byte records at the end of a plain file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/fw_image.h"
#include "foundation/error_codes.h"
#include "foundation/utils.h"  // CalcCheckSum

namespace zqi {

// A record of the trailer table at the end of a plain file.
struct FwRegionRecord {
  uint32_t kind = 0;
  uint64_t size = 0;
};

// The region kind of a tag; 9 when the tag names no known kind.
inline constexpr uint32_t kFwKindNone = 9;
inline constexpr size_t kRegionHeaderSize = 256;
inline constexpr uint64_t kMinImageFileSize = 4096;

// Fields of a region header, from the region's first byte.
inline constexpr uint64_t kRegionCheckByteAt = 250;
inline constexpr uint64_t kRegionSizeByteAt = 251;
inline constexpr uint64_t kRegionTagAt = 252;

// Check-byte addends of the region headers, by kind 0..5, and the fixed one.
inline constexpr uint32_t kCheckByteAddends[6] = {0x5A, 0xC3, 0x17, 0x2E, 0xB4, 0x69};
inline constexpr uint32_t kCheckByteFixedAddend = 0xA5;

// Kind of the tag at offset + 252: 9 when fewer than 256 bytes remain or the tag is unknown.
ResultCode GetFwRegionKind(const FwImage& image, uint64_t offset, uint32_t& kind);
// The trailer table, records in the order read (the last record of the file first); true when
// at least one record was found.
bool GetFwRegionTable(const FwImage& image, std::vector<FwRegionRecord>& table);
// Whether the 4 bytes at `tag` are the region tag of `kind` (kinds 6 and above have none).
bool IsRegionTagOf(const uint8_t* tag, uint32_t kind);
// The kind a 4-byte tag names ("PRDY" gives 2); 9 for none.
uint32_t KindOfRegionTag(const uint8_t* tag);
// Whether the check byte of a 256-byte region header fits its size byte and `kind` (0..5).
bool RegionCheckByteMatches(const uint8_t* header, uint32_t kind);
// Whether the region's last two bytes hold the sum of the bytes before them (size >= 2).
bool RegionSumMatches(const uint8_t* region, uint64_t size);

}  // namespace zqi

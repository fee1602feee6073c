// The SPI-flash parts a Novatek scaler may carry, matched by the JEDEC id the scaler reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zqi {

#pragma pack(push, 1)
struct NovatekFlashPart {
  uint8_t valid = 0;   // 0 in the terminating row
  uint8_t id[3] = {};  // manufacturer, memory type, capacity; a capacity of 0xFF matches any
  uint8_t flag = 0;
  uint8_t multiFunction = 0;  // 1: the pin set-up takes wIndex 0x0202
  uint8_t sectorEraseOp = 0;
  uint8_t block32EraseOp = 0;
  uint8_t block64EraseOp = 0;
  uint8_t chipEraseOp = 0;
  uint8_t zero1[2] = {};
  uint32_t pages = 0;  // size in 512-byte pages
  uint16_t sectorEraseMs = 0;
  uint16_t block32EraseMs = 0;
  uint32_t block64EraseMs = 0;
  uint32_t chipEraseMs = 0;
  uint8_t zero2[4] = {};
  const char* name = nullptr;
};
#pragma pack(pop)
static_assert(sizeof(void*) != 8 || sizeof(NovatekFlashPart) == 40);
static_assert(offsetof(NovatekFlashPart, pages) == 12 && offsetof(NovatekFlashPart, name) == 32);

// The 96 parts in list order, then the terminating row.
std::span<const NovatekFlashPart> NovatekFlashParts();

// The first valid row whose three id bytes are each claimed by a different read byte (read
// bytes in order, each claiming the first equal, unclaimed one; a 0xFF capacity is claimed
// already), so bytes that arrive permuted still find their part. Null when none matches.
const NovatekFlashPart* FindNovatekFlashPart(const uint8_t (&read)[3]);

}  // namespace zqi

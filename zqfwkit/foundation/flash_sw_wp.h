// The software write-protect recipes of SPI-flash parts, named in a section's ExtraFlashSwWp
// list; read by the controllers whose chips drive an external flash.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ini.h"

namespace zqi {

class IniSetting;

#pragma pack(push, 1)
// Software write-protect recipe of one flash part.
struct ExtraFlashSwWpItem {
  uint8_t jedecId[3] = {};  // manufacturer, memory type, density
  uint8_t statusReadCommand = 0;
  uint8_t statusWriteCommand = 0;
  uint8_t reservedMask = 0;  // status bits kept when protection goes off
  uint8_t protectValue = 0;  // status bits set when protection goes on
};
#pragma pack(pop)
static_assert(sizeof(ExtraFlashSwWpItem) == 7);

// One recipe per id of `section`'s comma-separated ExtraFlashSwWp list, in list order, read
// up to its first empty item; each id is a hexadecimal JEDEC id and names the section of its
// recipe, whose missing keys give 0.
std::vector<ExtraFlashSwWpItem> ReadExtraFlashSwWp(const IniSetting& ini, const IniSection* section);

}  // namespace zqi

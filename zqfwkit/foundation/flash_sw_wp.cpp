#include "foundation/flash_sw_wp.h"

#include <cctype>
#include <string>

#include "foundation/ini_setting.h"
#include "foundation/text.h"

namespace zqi {

namespace {

std::string Trim(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  return text.substr(first);
}

}  // namespace

std::vector<ExtraFlashSwWpItem> ReadExtraFlashSwWp(const IniSetting& ini, const IniSection* section) {
  std::vector<ExtraFlashSwWpItem> items;
  const std::string list = GetIniText(section, "ExtraFlashSwWp");
  size_t begin = 0;
  while (!list.empty()) {
    const size_t comma = list.find(',', begin);
    const std::string name = Trim(list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (name.empty()) break;
    uint32_t jedec = 0;
    StrToULong32(name.c_str(), 16, jedec);
    const IniSection* recipe = ini.Section(name);
    ExtraFlashSwWpItem item;
    item.jedecId[0] = static_cast<uint8_t>(jedec >> 16);
    item.jedecId[1] = static_cast<uint8_t>(jedec >> 8);
    item.jedecId[2] = static_cast<uint8_t>(jedec);
    item.statusReadCommand = static_cast<uint8_t>(GetIniHex(recipe, "SwWpReadCmd", 0));
    item.statusWriteCommand = static_cast<uint8_t>(GetIniHex(recipe, "SwWpWriteCmd", 0));
    item.reservedMask = static_cast<uint8_t>(GetIniHex(recipe, "SwWpByteReserved", 0));
    item.protectValue = static_cast<uint8_t>(GetIniHex(recipe, "SwWpByteValue", 0));
    items.push_back(item);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return items;
}

}  // namespace zqi

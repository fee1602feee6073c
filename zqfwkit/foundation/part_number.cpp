#include "foundation/part_number.h"

#include <windows.h>

#include "foundation/utils.h"

namespace zqi {

DisplayPnUpdateInfo& DisplayPnUpdateInfo::GetInstance() {
  static DisplayPnUpdateInfo instance;
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  // A fixed name: its dot is a dot.
  RunOnce(once, [] { instance.Load(EscapeRegex("PartNumber.ini")); });
  return instance;
}

void DisplayPnUpdateInfo::Load(std::string_view pattern) {
  loaded = FindFileInModuleDir(pattern, path);
  if (loaded)
    ini = ReadIniFile(path);
  else
    path.clear();
}

bool DisplayPnUpdateInfo::Lookup(std::string_view partNumber) {
  const IniSection* section = Section(partNumber);
  if (!section) return false;
  found = 1;
  BinFile = GetIniText(section, "BinFile");
  IspStartAddress = GetIniUInt(section, "IspStartAddress", 0);
  Flag1 = static_cast<uint8_t>(GetIniUInt(section, "Flag1", 0));
  Flag2 = static_cast<uint8_t>(GetIniUInt(section, "Flag2", 0));
  FlagAddress = GetIniUInt(section, "FlagAddress", 0);
  ScalerChip = GetIniText(section, "ScalerChip");
  return true;
}

}  // namespace zqi

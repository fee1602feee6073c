// The optional part-number file "PartNumber.ini": per monitor part number, the scaler image
// and the flash facts for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ini_setting.h"

namespace zqi {

class DisplayPnUpdateInfo : public IniSetting {
 public:
  static DisplayPnUpdateInfo& GetInstance();

  void Load(std::string_view pattern) override;

  // Copies the section named after the part number (any letter case) into the fields below
  // and sets found to 1; false, with the fields left as they were, when there is none.
  bool Lookup(std::string_view partNumber);

  uint8_t found = 0;  // 0 also when the controller has no part-number support
  std::string BinFile;
  uint32_t IspStartAddress = 0;
  uint8_t Flag1 = 0;
  uint8_t Flag2 = 0;
  uint32_t FlagAddress = 0;
  std::string ScalerChip;

 protected:
  DisplayPnUpdateInfo() = default;
};

}  // namespace zqi

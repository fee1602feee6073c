// Chip descriptor of a device: which chip it is, its features, and the flash layout of each
// firmware kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqi {

class UsbDevInfo;

enum ChipId : uint32_t {
  CHIP_UNKNOWN = 0,
  CHIP_ZQ4710 = 1,
  CHIP_ZQ472X = 2,  // ZQ472x-31/32
  CHIP_ZQ4723 = 3,  // chip version below 60
  CHIP_ZQ4723_60 = 4,
  CHIP_ZQ4796 = 5,
  CHIP_ZQ4797 = 6,
  CHIP_ZQ5300 = 7,
  CHIP_ZQ4725 = 8,
  CHIP_ZQ8372 = 9,
  CHIP_ZQ8373 = 10,
};

inline constexpr int32_t kChipVersionAbsent = 0x7FFFFFFF;
inline constexpr size_t kFwKindCount = 8;

struct ChipKey {
  uint32_t chipId = CHIP_UNKNOWN;
  int32_t chipVersion = kChipVersionAbsent;
};

class ChipInfo {
 public:
  // Identifies the chip from a hub record (ZqHubInfo) or a billboard PD record (ZqPdInfo).
  explicit ChipInfo(const UsbDevInfo& record);
  // For an image without a device.
  ChipInfo(uint32_t id, int32_t version);
  ChipInfo(const ChipInfo&) = default;
  ChipInfo& operator=(const ChipInfo&) = default;
  virtual ~ChipInfo();

  ChipKey Key() const { return {chipId, chipVersion}; }

  uint32_t chipId = CHIP_UNKNOWN;
  int32_t chipVersion = kChipVersionAbsent;
  bool sizeFromImage = false;
  bool dualBank = false;
  bool fourthAreaUpdate = false;
  bool hasThirdArea = false;
  bool hidIspEnabled = false;
  bool multiInOut = false;
  bool flashAddr24 = false;
  bool aaiParamSeparate = false;
  bool hidPackWriteIsp = false;
  bool codesignByBonding = false;
  bool signAreaHead32 = false;
  bool fixedKeyArea = false;
  uint64_t readChunk = 0;
  uint64_t writeChunk = 0;
  uint8_t pdSlaveAddress = 0;
  uint64_t thirdArea[kFwKindCount] = {};
  uint64_t altSize[kFwKindCount] = {};
  uint64_t fourthArea[kFwKindCount] = {};
  uint8_t slaveBanks[kFwKindCount][2] = {};
  uint64_t bank0Addr[kFwKindCount] = {};
  uint64_t bank1Addr[kFwKindCount] = {};
  uint64_t signAddr0[kFwKindCount] = {};
  uint64_t signAddr1[kFwKindCount] = {};
  uint32_t codeSize[kFwKindCount] = {};
  bool typeC = false;
  bool maskRomMode = false;
  bool runningBank1 = false;
  int32_t versionAsRead = 0;
  bool sharedFlash = false;
  bool codesignSupport = false;
  bool codesignLevel5 = false;
  bool hidToolCodesign = false;
  bool hidIsp = false;
  bool flashAddr32 = false;
  bool ispExtend2 = false;
  bool noPollAfterWrite = false;
  bool shortHidWrite = false;
  std::vector<uint32_t> fwKinds;

 private:
  void _Identify(const UsbDevInfo& record);
  void _SetLayout();
};

// Digit rules of the chip's strings: '0'-'9' give 0-9, letters 10-35; any other byte gives 0
// (rule A), is left as it is (rule B), or gives the caller's value (rule C).
uint8_t DigitRuleA(uint8_t c);
uint8_t DigitRuleB(uint8_t c);
uint8_t DigitRuleC(uint8_t c, uint8_t fallback);

}  // namespace zqi

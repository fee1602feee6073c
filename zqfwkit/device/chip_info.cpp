#include "device/chip_info.h"

#include <cstring>
#include <initializer_list>

#include "device/usb_dev_info.h"
#include "foundation/utils.h"

namespace zqi {

namespace {

constexpr uint8_t kClassHid = 3;
constexpr uint8_t kClassHub = 9;
constexpr uint8_t kClassBillboard = 17;

bool BytesAre(const uint8_t* bytes, const char* text) { return std::memcmp(bytes, text, std::strlen(text)) == 0; }

int32_t TwoDigits(const uint8_t* bytes) { return (bytes[0] - '0') * 10 + (bytes[1] - '0'); }

// Per-kind flash layout of one table row.
struct KindLayout {
  uint32_t kind;
  uint64_t bank0;
  uint64_t bank1;
  uint32_t codeSize;
};

}  // namespace

uint8_t DigitRuleC(uint8_t c, uint8_t fallback) {
  HexCharToValue(c, fallback);
  return c;
}

uint8_t DigitRuleA(uint8_t c) { return DigitRuleC(c, 0); }

uint8_t DigitRuleB(uint8_t c) { return DigitRuleC(c, c); }

ChipInfo::ChipInfo(const UsbDevInfo& record) {
  _Identify(record);
  _SetLayout();
}

ChipInfo::ChipInfo(uint32_t id, int32_t version) : chipId(id), chipVersion(version) { _SetLayout(); }

ChipInfo::~ChipInfo() = default;

void ChipInfo::_Identify(const UsbDevInfo& record) {
  const uint8_t deviceClass = record.DeviceClass();
  if (deviceClass == kClassBillboard) {
    auto* pd = dynamic_cast<const ZqPdInfo*>(&record);
    if (pd == nullptr) return;
    const auto& blocks = pd->decoded ? pd->stringsAsRead : pd->strings;
    const uint8_t* first = blocks[ZqPdInfo::STATIC];
    const uint8_t* third = blocks[ZqPdInfo::DYNAMIC];
    if (first[0] == 0) {
      chipId = CHIP_ZQ8372;
    } else {
      if (BytesAre(first + 8, "8373")) chipId = CHIP_ZQ8373;
      chipVersion = TwoDigits(first + 12);
    }
    if (third[0] == '2' || third[0] == '4') runningBank1 = true;
    if (third[0] == 0 || third[0] == '0') maskRomMode = true;
    pdSlaveAddress = static_cast<uint8_t>((third[2] & 15) | (third[1] << 4));
    codesignSupport = third[3] != '_';
    hidToolCodesign = third[3] != '_' && (third[3] & 1) != 0;
    return;
  }
  if (deviceClass != kClassHub && deviceClass != kClassHid) return;
  auto* hub = dynamic_cast<const ZqHubInfo*>(&record);
  if (hub == nullptr) return;
  const auto& blocks = hub->decoded ? hub->stringsAsRead : hub->strings;
  const uint8_t* basic = blocks[ZqHubInfo::BASIC];
  const uint8_t* dynamic = blocks[ZqHubInfo::DYNAMIC];
  if (basic[0] == 0xFF) {
    chipId = CHIP_ZQ472X;
    const uint16_t bcdDevice = record.BcdDevice();
    maskRomMode = bcdDevice == 0x400 || bcdDevice == 0x401 || bcdDevice == 0x402;
    return;
  }
  chipVersion = TwoDigits(basic + 12);
  maskRomMode = dynamic[0] == 'M';
  if (BytesAre(basic + 1, "5664") || BytesAre(basic + 1, "5719")) {
    chipId = CHIP_ZQ472X;
  } else if (BytesAre(basic + 8, "4723")) {
    chipId = chipVersion < 60 ? CHIP_ZQ4723 : CHIP_ZQ4723_60;
  } else if (BytesAre(basic + 8, "4710")) {
    chipId = CHIP_ZQ4710;
  } else if (BytesAre(basic + 8, "4796")) {
    chipId = CHIP_ZQ4796;
    if (chipVersion >= 30 && (dynamic[10] & 0x04) != 0) {
      versionAsRead = chipVersion;
      chipVersion = 50;
    }
  } else if (BytesAre(basic + 8, "4797")) {
    chipId = CHIP_ZQ4797;
  } else if (BytesAre(basic + 8, "5300")) {
    chipId = CHIP_ZQ5300;
  } else if (BytesAre(basic + 8, "4725")) {
    chipId = CHIP_ZQ4725;
  }
}

void ChipInfo::_SetLayout() {
  readChunk = writeChunk = 256;
  auto apply = [this](std::initializer_list<KindLayout> kinds) {
    fwKinds.reserve(fwKinds.size() + kinds.size());  // one block per record, not one per kind
    for (const KindLayout& k : kinds) {
      fwKinds.push_back(k.kind);
      bank0Addr[k.kind] = k.bank0;
      bank1Addr[k.kind] = k.bank1;
      codeSize[k.kind] = k.codeSize;
    }
  };
  auto sign = [this](uint64_t first, uint64_t second) {
    signAddr0[0] = first;
    signAddr1[0] = second;
  };
  switch (chipId) {
    case CHIP_ZQ4710:
      dualBank = true;
      apply({{0, 0, 0x8000, 0x6000}});
      break;
    case CHIP_ZQ472X:
      apply({{0, 0, 0, 0x5000}});
      readChunk = writeChunk = 128;
      break;
    case CHIP_ZQ4723:
      dualBank = true;
      if (chipVersion == 50) {
        sizeFromImage = true;
        apply({{0, 0, 0x8000, 0x8000}});
        sign(0x7D00, 0xFD00);
      } else {
        apply({{0, 0, 0x8000, 0x6000}});
        sign(0x6000, 0xE000);
      }
      break;
    case CHIP_ZQ4723_60:
      sizeFromImage = dualBank = flashAddr24 = signAreaHead32 = fixedKeyArea = true;
      apply({{0, 0, 0x10000, 0x10000}});
      sign(0xFFB0, 0x1FFB0);
      break;
    case CHIP_ZQ4796:
      sizeFromImage = dualBank = fourthAreaUpdate = flashAddr24 = signAreaHead32 = true;
      apply({{0, 0, 0x10000, 0x10000}, {1, 0x20000, 0x30000, 0x10000}});
      fourthArea[1] = 0x10000;
      if (chipVersion < 50) {
        sign(0xFF00, 0x1FF00);
      } else {
        hasThirdArea = aaiParamSeparate = fixedKeyArea = true;
        sign(0xFFA0, 0x1FFA0);
        thirdArea[1] = 0x40000;
        altSize[0] = altSize[1] = 0x20000;
      }
      break;
    case CHIP_ZQ4797:
      sizeFromImage = dualBank = flashAddr24 = signAreaHead32 = true;
      apply({{0, 0, 0x10000, 0xC000}});
      sign(0xFF00, 0x1FF00);
      break;
    case CHIP_ZQ5300:
      sizeFromImage = dualBank = true;
      apply({{0, 0, 0x8000, 0x8000},
             {2, 0x10000, 0x1A000, 0xA000},
             {4, 0x24000, 0x2A000, 0x6000},
             {5, 0x30000, 0x36000, 0x6000}});
      break;
    case CHIP_ZQ4725:
      sizeFromImage = dualBank = flashAddr24 = true;
      if (chipVersion < 30) {
        apply({{0, 0, 0xB000, 0xB000}, {2, 0x16000, 0x23000, 0xD000}, {1, 0x30000, 0x38000, 0x8000}});
        sign(0x16000, 0x17000);
      } else {
        fourthAreaUpdate = aaiParamSeparate = signAreaHead32 = fixedKeyArea = true;
        apply({{0, 0, 0x10000, 0x10000}, {2, 0x40000, 0x60000, 0x20000}, {1, 0x20000, 0x30000, 0x8000}});
        sign(0xFFB0, 0x1FFB0);
        fourthArea[1] = 0x10000;
        fourthArea[2] = 0x20000;
        slaveBanks[0][0] = 2;
        slaveBanks[1][0] = 4;
        slaveBanks[2][0] = 3;
        slaveBanks[2][1] = 7;
      }
      break;
    case CHIP_ZQ8372:
      dualBank = true;
      apply({{2, 0, 0x10000, 0x10000}});
      codeSize[3] = 0x10000;
      break;
    case CHIP_ZQ8373:
      sizeFromImage = dualBank = multiInOut = true;
      apply({{2, 0, 0x10000, 0x10000}});
      bank0Addr[1] = 0x20000;
      bank1Addr[1] = 0x30000;
      bank1Addr[3] = 0x10000;
      codeSize[3] = 0x10000;
      signAddr0[2] = signAddr1[2] = signAddr0[3] = signAddr1[3] = 0x20000;
      break;
    default:
      break;
  }
}

}  // namespace zqi

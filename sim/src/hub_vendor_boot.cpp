// The hub's boot from flash: which bank of hub code runs, what the hub then reports about it,
// and where its own keys are.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/hub_image.h"
#include "sim/hub_sign.h"
#include "sim/hub_vendor.h"

namespace sim {

namespace {

constexpr size_t kSizeAt = 251, kTagAt = 252, kVersionAt = 270, kHeader = 256;
constexpr size_t kVersionDigitsAt = 27;
constexpr uint8_t kErased = 0xFF;

// What the boot code of a chip knows of its hub code: the banks, the bank space, the signature
// area after each bank's code.
struct BootLayout {
  hub::ChipId chip = hub::ChipId::kUnknown;
  int revision = 0;
  std::vector<uint32_t> banks;
  uint32_t space = 0;
  std::vector<uint32_t> signAreas;
  bool sizeFromImage = false;
  bool head32 = false;  // the 64-byte key opens the area; else it follows a 32-byte head
};

int Digit(uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

std::optional<BootLayout> LayoutOf(const usb::HubStrings& strings) {
  const usb::Bytes& basic = strings.basic;
  BootLayout l;
  auto at = [&](size_t offset) {
    return basic.size() >= offset + 4 ? std::string(basic.begin() + offset, basic.begin() + offset + 4) : std::string();
  };
  if (!basic.empty() && basic[0] == 0xFF) {
    l.chip = hub::ChipId::kZq472x;
  } else {
    if (basic.size() < 14) return std::nullopt;
    l.revision = Digit(basic[12]) * 10 + Digit(basic[13]);
    std::string mask = at(1), number = at(8);
    if (mask == "5664" || mask == "5719")
      l.chip = hub::ChipId::kZq472x;
    else if (number == "4723")
      l.chip = l.revision < 60 ? hub::ChipId::kZq4723 : hub::ChipId::kZq4723v60;
    else if (number == "4710")
      l.chip = hub::ChipId::kZq4710;
    else if (number == "4796")
      l.chip = hub::ChipId::kZq4796;
    else if (number == "4797")
      l.chip = hub::ChipId::kZq4797;
    else if (number == "5300")
      l.chip = hub::ChipId::kZq5300;
    else if (number == "4725")
      l.chip = hub::ChipId::kZq4725;
    else
      return std::nullopt;
  }
  l.banks = hub::BankAddresses(l.chip, l.revision, 0);
  l.space = hub::CodeSize(l.chip, l.revision, 0);
  using C = hub::ChipId;
  switch (l.chip) {
    case C::kZq4723:
      l.sizeFromImage = l.revision == 50;
      l.signAreas = l.revision == 50 ? std::vector<uint32_t>{0x7D00, 0xFD00} : std::vector<uint32_t>{0x6000, 0xE000};
      break;
    case C::kZq4723v60:
      l.sizeFromImage = l.head32 = true;
      l.signAreas = {0xFFB0, 0x1FFB0};
      break;
    case C::kZq4796:
      l.sizeFromImage = l.head32 = true;
      l.signAreas = l.revision >= 50 ? std::vector<uint32_t>{0xFFA0, 0x1FFA0} : std::vector<uint32_t>{0xFF00, 0x1FF00};
      break;
    case C::kZq4797:
      l.sizeFromImage = l.head32 = true;
      l.signAreas = {0xFF00, 0x1FF00};
      break;
    case C::kZq5300:
      l.sizeFromImage = true;
      break;
    case C::kZq4725:
      l.sizeFromImage = true;
      l.head32 = l.revision >= 30;
      l.signAreas = l.revision >= 30 ? std::vector<uint32_t>{0xFFB0, 0x1FFB0} : std::vector<uint32_t>{0x16000, 0x17000};
      break;
    default:
      break;
  }
  return l;
}

// A bank holds hub code when its tag is "XROM", its size fits the bank and its sum checks.
std::optional<uint16_t> BankVersion(const std::vector<uint8_t>& flash, const BootLayout& l, uint32_t bank) {
  if (bank + kHeader > flash.size()) return std::nullopt;
  const uint8_t* b = flash.data() + bank;
  if (!std::equal(b + kTagAt, b + kTagAt + 4, "XROM")) return std::nullopt;
  size_t size = l.sizeFromImage ? b[kSizeAt] * size_t{1024} : l.space;
  if (size < kHeader + 16 || size > l.space || bank + size > flash.size()) return std::nullopt;
  uint32_t sum = hub::ByteSum(b, size - 2);
  if ((sum & 0xFFFF) != (uint32_t{b[size - 2]} << 8 | b[size - 1])) return std::nullopt;
  return static_cast<uint16_t>(b[kVersionAt] | b[kVersionAt + 1] << 8);
}

// Digit rule of the strings: 0-9 and A-Z for 0-35; other bytes count as 0.
int Decoded(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}
uint8_t Encoded(int v) { return static_cast<uint8_t>(v < 10 ? '0' + v : 'A' + v - 10); }

// Where each family reports its running bank in the dynamic block.
void ReportBank(usb::Bytes& dyn, const BootLayout& l, std::optional<unsigned> bank) {
  if (dyn.size() < 17) dyn.resize(17, '0');
  bool second = bank == 1u;
  auto bit = [&](size_t at, uint8_t mask) { dyn[at] = second ? (dyn[at] | mask) : (dyn[at] & ~mask); };
  using C = hub::ChipId;
  switch (l.chip) {
    case C::kZq4710:
    case C::kZq4723:
    case C::kZq4723v60:
      bit(9, 0x10);  // the raw bonding byte
      break;
    case C::kZq4796:
      if (l.revision >= 30)
        dyn[10] = Encoded(second ? Decoded(dyn[10]) | 2 : Decoded(dyn[10]) & ~2);
      else
        bit(9, 0x80);
      break;
    case C::kZq4797:
    case C::kZq4725:
      dyn[10] = bank ? Encoded(static_cast<int>(*bank) + 1) : '0';
      break;
    case C::kZq5300:
      dyn[8] = bank ? Encoded(static_cast<int>(*bank) + 1) : '0';
      break;
    default:
      break;
  }
}

}  // namespace

void HubVendor::Boot() { Boot(false); }

void HubVendor::Boot(bool maskRom) {
  if (!config_.bootFromFlash) return;
  runningBank_.reset();
  runningVersion_ = 0;
  std::optional<BootLayout> layout = LayoutOf(chip_.strings());
  if (layout && !maskRom) {
    for (unsigned i = 0; i < layout->banks.size(); ++i) {
      auto version = BankVersion(flash_.bytes(), *layout, layout->banks[i]);
      if (version && (!runningBank_ || *version > runningVersion_)) {
        runningBank_ = i;
        runningVersion_ = *version;
      }
    }
  }
  maskRom_ = !runningBank_;
  uint16_t bcd = runningBank_ ? runningVersion_ : config_.maskRomBcdDevice;
  for (usb::UsbDevice* face : chip_.faces()) face->descriptor.bcdDevice = bcd;
  usb::HubStrings strings = chip_.strings();
  if (layout && layout->chip != hub::ChipId::kZq472x) {
    if (strings.basic.size() < kVersionDigitsAt + 4) strings.basic.resize(kVersionDigitsAt + 4, '0');
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", runningVersion_);
    std::copy_n(digits, 4, strings.basic.begin() + kVersionDigitsAt);
    if (strings.dynamic.empty()) strings.dynamic.assign(17, '0');
    strings.dynamic[0] = maskRom_ ? 'M' : 'F';
    ReportBank(strings.dynamic, *layout, runningBank_);
  }
  chip_.SetStrings(strings);
}

uint16_t HubVendor::ReportedVersion() const {
  if (config_.bootFromFlash) return runningVersion_;
  const auto& basic = chip_.strings().basic;
  if (basic.size() < kVersionDigitsAt + 4) return 0;
  std::string digits(basic.begin() + kVersionDigitsAt, basic.begin() + kVersionDigitsAt + 4);
  char* end = nullptr;
  unsigned long version = std::strtoul(digits.c_str(), &end, 16);
  return end == digits.c_str() + 4 ? static_cast<uint16_t>(version) : 0;
}

size_t HubVendor::RsaKeyAddress() const {
  if (!config_.bootFromFlash) return config_.codesignKeyAddress;
  auto layout = LayoutOf(chip_.strings());
  if (!layout || layout->signAreas.empty()) return config_.codesignKeyAddress;
  return layout->signAreas[runningBank_.value_or(0)];
}

std::optional<size_t> HubVendor::OwnRawKeyAddress() const {
  if (!config_.bootFromFlash) return std::nullopt;
  auto layout = LayoutOf(chip_.strings());
  if (!layout || layout->signAreas.empty()) return std::nullopt;
  return layout->signAreas[runningBank_.value_or(0)] + (layout->head32 ? 0 : 32);
}

uint8_t HubVendor::RawKeyPageOffset() const {
  auto address = OwnRawKeyAddress();
  return address ? static_cast<uint8_t>(*address) : config_.hashKeyPageOffset;
}

bool HubVendor::HoldKey(std::span<const uint8_t> key) {
  std::vector<size_t> places;
  std::optional<BootLayout> layout = config_.bootFromFlash ? LayoutOf(chip_.strings()) : std::nullopt;
  if (key.size() == hub::kTextKeySize) {
    if (layout && !layout->signAreas.empty())
      places.assign(layout->signAreas.begin(), layout->signAreas.end());
    else if (!config_.bootFromFlash)
      places.push_back(config_.codesignKeyAddress);
  } else if (key.size() == hub::kRawKeySize && layout) {
    for (uint32_t area : layout->signAreas) places.push_back(area + (layout->head32 ? 0 : hub::kEcdsaHeadSize));
  }
  if (places.empty() || places.back() + key.size() > flash_.size()) return false;
  for (size_t at : places) flash_.Load(at, key);
  heldKey_.assign(key.begin(), key.end());
  return true;
}

std::optional<bool> HubVendor::WrittenBankSigned() const {
  if (heldKey_.empty() || !lastProgramAddress_) return std::nullopt;
  std::optional<BootLayout> layout = LayoutOf(chip_.strings());
  if (!layout || layout->signAreas.size() < layout->banks.size()) return std::nullopt;
  // The bank whose code or signature area was programmed last.
  constexpr size_t kAreaSpan = 0x400;
  const size_t at = *lastProgramAddress_;
  std::optional<size_t> bank;
  for (size_t i = 0; i < layout->banks.size() && !bank; ++i) {
    const size_t code = layout->banks[i], area = layout->signAreas[i];
    if ((at >= code && at < code + layout->space) || (at >= area && at < area + kAreaSpan)) bank = i;
  }
  if (!bank) return std::nullopt;
  const std::vector<uint8_t>& flash = flash_.bytes();
  const size_t code = layout->banks[*bank];
  if (!BankVersion(flash, *layout, code)) return false;
  const size_t size = layout->sizeFromImage ? flash[code + kSizeAt] * size_t{1024} : layout->space;
  const std::vector<uint8_t> digest = hub::Sha256(std::span<const uint8_t>(flash).subspan(code, size));
  size_t signature = layout->signAreas[*bank];
  if (heldKey_.size() == hub::kTextKeySize) {
    signature += hub::kTextKeySize;
    if (signature + 256 > flash.size()) return false;
    return hub::VerifyTextKeySignature(heldKey_, std::span<const uint8_t>(flash).subspan(signature, 256), digest);
  }
  signature += (layout->head32 ? 0 : hub::kEcdsaHeadSize) + hub::kRawKeySize;
  if (signature + hub::kRawKeySize > flash.size()) return false;
  return hub::VerifyRawKeySignature(heldKey_, std::span<const uint8_t>(flash).subspan(signature, hub::kRawKeySize),
                                    digest);
}

bool HubVendor::KeyAccepted(std::span<const uint8_t> sent, std::optional<size_t> address) {
  if (!address || *address + sent.size() > flash_.size()) return true;
  std::vector<uint8_t> own(sent.size());
  std::copy_n(flash_.bytes().begin() + *address, own.size(), own.begin());
  if (std::all_of(own.begin(), own.end(), [](uint8_t b) { return b == kErased; })) return true;
  return std::equal(own.begin(), own.end(), sent.begin(), sent.end());
}

}  // namespace sim

// The hub's ISP requests as its SPI master turns them into flash commands. What the hub does
// where the host's requests leave it open is listed in the header (sim/hub_vendor.h).
#include <algorithm>

#include "sim/hub_vendor.h"

namespace sim {

namespace {

// ISP sub-commands: the low byte of wValue; the high byte is a flash opcode or address bits.
enum : uint8_t {
  kSubData20 = 0,
  kSubErase = 1,  // write; on reads 1 is a register read with an address phase
  kSubRegister = 2,
  kSubData24 = 4,
  kSubFlashCommand = 6,
  kSubAai = 7,
  kSubBridgeCheck = 8,
  kSubIspCheck = 9,
};
constexpr uint16_t kHashChunk = 0x0400;
constexpr uint8_t kFlashRead32 = 0xCA, kFlashProgram32 = 0xCB;  // and 0xCC, the erase
constexpr uint8_t kErase32Marker = 0x07;                        // the high byte of a 0xCC request's wValue

using namespace spi;

constexpr size_t kWindow = 0x10000;
constexpr size_t kHubPage = 256;                  // the hub programs in 256-byte pages
constexpr uint64_t kHubWaitLimitUs = 100 * 1000;  // how long the hub waits for a program

SpiFlashPart DefaultPart(size_t size) {
  SpiFlashPart part = SpiFlashCatalogue::W25Q80DV();
  part.size = size;
  part.protectMask = HubFlash::kStatusProtect;
  part.unprotectOpcodes = {0x98};
  part.times.writeStatusUs = 0;
  return part;
}

bool IsStatusRead(uint8_t opcode) { return opcode == kReadStatus1 || opcode == kReadStatus2 || opcode == kReadStatus3; }

// The flash address of an erase request's wIndex; nullopt: the whole chip.
std::optional<std::optional<size_t>> EraseAddress(uint16_t wIndex) {
  size_t low = wIndex & 0xFF;
  switch (wIndex >> 8) {
    case 0:
      return std::make_optional(std::optional<size_t>{});
    case 1:
      return ((low & 0x0F) << 16) | ((low >> 4) << 12);
    case 2:
      return low << 16;
    case 3:
      return low << 15;
  }
  return std::nullopt;
}

}  // namespace

HubFlash::HubFlash(size_t size) : chip_(DefaultPart(size)) {}

HubFlash::HubFlash(SpiFlashPart part) : chip_(std::move(part)) {}

void HubFlash::Fit(SpiFlashPart part) {
  chip_ = SpiFlash(std::move(part));
  commands_.clear();
}

size_t HubVendor::ProtocolErrors(HubProtocolError::Kind kind) const {
  return std::count_if(protocolErrors_.begin(), protocolErrors_.end(),
                       [kind](const HubProtocolError& e) { return e.kind == kind; });
}

uint64_t HubVendor::NowUs() const { return Machine::Get().clock().NowUs(); }

void HubVendor::Note(const usb::Request& r, Kind kind) {
  bool stalls = kind != Kind::AddressMode && kind != Kind::FlashTimeout;
  protocolErrors_.push_back({kind, r.setup, Now(), stalls});
}

usb::Reply HubVendor::Refuse(const usb::Request& r, Kind kind) {
  Note(r, kind);
  // The ISP check reports flash commands the hub could not carry out, not requests it does
  // not know.
  if (kind != Kind::Malformed && kind != Kind::AddressForm) ++ispErrors_;
  return usb::Reply::Stall();
}

bool HubVendor::FlashReachable(const usb::Request& r, bool needsIsp, bool statusRead) {
  std::optional<Kind> refused;
  if (config_.sharedFlash && lockState_ != 0)
    refused = Kind::FlashLocked;
  else if (needsIsp && !isp_)
    refused = Kind::NotInIsp;
  else if (!statusRead && flash_.chip().Busy(NowUs()))
    refused = Kind::FlashBusy;
  if (refused) Refuse(r, *refused);
  return !refused;
}

bool HubVendor::InWindow(const usb::Request& r, size_t address, size_t length) {
  if ((address & (kWindow - 1)) + length <= kWindow) return true;
  Refuse(r, Kind::CrossesWindow);
  return false;
}

void HubVendor::NoteAddressMode(const usb::Request& r) {
  const SpiFlash& chip = flash_.chip();
  const bool form32 = r.setup.bRequest >= kFlashRead32;
  if (chip.part().fourByteAddress && chip.fourByteMode() != form32) Note(r, Kind::AddressMode);
}

void HubVendor::Spi(std::span<const uint8_t> out, std::span<uint8_t> in) { flash_.chip().Transfer(out, in, NowUs()); }

void HubVendor::SpiWithAddress(uint8_t opcode, size_t address, unsigned addressBytes, std::span<const uint8_t> data,
                               std::span<uint8_t> in) {
  std::vector<uint8_t> out;
  out.reserve(1 + addressBytes + data.size());
  out.push_back(opcode);
  for (unsigned i = addressBytes; i-- > 0;) out.push_back(static_cast<uint8_t>(address >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  Spi(out, in);
}

void HubVendor::ReadFlash(size_t address, std::span<uint8_t> out) { SpiWithAddress(kRead, address, 3, {}, out); }

// The hub polls the status register until the flash is done; the clock moves with it.
bool HubVendor::WaitFlash(const usb::Request& r) {
  const SpiFlash& chip = flash_.chip();
  Clock& clock = Machine::Get().clock();
  const uint64_t now = clock.NowUs();
  if (!chip.Busy(now)) return true;
  const uint64_t until = chip.busyUntilUs();
  if (until <= now + kHubWaitLimitUs && !chip.Busy(until)) {
    clock.AdvanceUs(until - now);
    return true;
  }
  clock.AdvanceUs(kHubWaitLimitUs);
  Note(r, Kind::FlashTimeout);
  return false;
}

usb::Reply HubVendor::FlashRead(const usb::Request& r, size_t address, unsigned addressBytes) {
  if (!FlashReachable(r, false) || !InWindow(r, address, r.setup.wLength)) return usb::Reply::Stall();
  NoteAddressMode(r);
  std::vector<uint8_t> data(r.setup.wLength);
  SpiWithAddress(kRead, address, addressBytes, {}, data);
  // The hash engine digests what the hub reads while it runs.
  if (hash_.on) hash_.data.insert(hash_.data.end(), data.begin(), data.end());
  return usb::Reply::Ack(std::move(data));
}

usb::Reply HubVendor::FlashProgram(const usb::Request& r, size_t address, unsigned addressBytes, uint8_t aaiOpcode) {
  std::span<const uint8_t> data(r.data);
  if (!FlashReachable(r, true) || !InWindow(r, address, data.size())) return usb::Reply::Stall();
  NoteAddressMode(r);
  lastProgramAddress_ = address;
  SpiFlash& chip = flash_.chip();
  const size_t ignoredBefore = chip.counters().ignored;
  const uint8_t enable[] = {kWriteEnable};
  auto byteProgram = [&](size_t at, uint8_t value) {
    Spi(enable);
    SpiWithAddress(kPageProgram, at, addressBytes, std::span<const uint8_t>(&value, 1));
    return WaitFlash(r);
  };
  bool finished = true;
  if (aaiOpcode) {
    const size_t cycle = aaiOpcode == kWordAai ? 2 : 1;
    size_t done = 0;
    if (cycle == 2 && (address & 1) && !data.empty()) finished = byteProgram(address, data[done++]);
    if (finished && data.size() - done >= cycle) {
      Spi(enable);
      SpiWithAddress(aaiOpcode, address + done, addressBytes, data.subspan(done, cycle));
      done += cycle;
      finished = WaitFlash(r);
      std::vector<uint8_t> next(1 + cycle, aaiOpcode);
      while (finished && data.size() - done >= cycle) {
        std::copy_n(data.begin() + done, cycle, next.begin() + 1);
        Spi(next);
        done += cycle;
        finished = WaitFlash(r);
      }
      const uint8_t disable[] = {kWriteDisable};
      Spi(disable);
    }
    if (finished && done < data.size()) finished = byteProgram(address + done, data[done]);
  } else {
    for (size_t done = 0; finished && done < data.size();) {
      size_t at = address + done;
      size_t piece = std::min(data.size() - done, kHubPage - at % kHubPage);
      Spi(enable);
      SpiWithAddress(kPageProgram, at, addressBytes, data.subspan(done, piece));
      done += piece;
      finished = WaitFlash(r);
    }
  }
  if (chip.counters().ignored != ignoredBefore) ++ispErrors_;
  return usb::Reply::Ack();
}

usb::Reply HubVendor::FlashErase(const usb::Request& r, uint8_t opcode, std::optional<size_t> address,
                                 unsigned addressBytes) {
  if (!FlashReachable(r, true)) return usb::Reply::Stall();
  SpiFlash& chip = flash_.chip();
  const size_t ignoredBefore = chip.counters().ignored;
  const uint8_t enable[] = {kWriteEnable};
  Spi(enable);
  if (address) {
    NoteAddressMode(r);
    SpiWithAddress(opcode, *address, addressBytes);
  } else {
    Spi(std::span<const uint8_t>(&opcode, 1));
  }
  if (chip.counters().ignored != ignoredBefore) ++ispErrors_;
  return usb::Reply::Ack();
}

usb::Reply HubVendor::FlashRegisterRead(const usb::Request& r, bool withAddress) {
  const uint8_t opcode = r.setup.wValue >> 8;
  if (!FlashReachable(r, false, IsStatusRead(opcode))) return usb::Reply::Stall();
  const uint8_t out[] = {opcode, 0, 0, 0};
  std::vector<uint8_t> value(r.setup.wLength);
  Spi(std::span<const uint8_t>(out, withAddress ? 4 : 1), value);
  return usb::Reply::Ack(std::move(value));
}

usb::Reply HubVendor::FlashStatusWrite(const usb::Request& r, std::span<const uint8_t> value,
                                       std::optional<uint8_t> opcode) {
  if (!FlashReachable(r, false)) return usb::Reply::Stall();
  const uint8_t first = opcode.value_or(kWriteEnable);
  if (opcode) flash_.NoteCommand(*opcode);
  Spi(std::span<const uint8_t>(&first, 1));
  const uint8_t write[] = {kWriteStatus, value.empty() ? uint8_t{0} : value[0]};
  Spi(write);
  WaitFlash(r);
  return usb::Reply::Ack();
}

usb::Reply HubVendor::IspRead(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  uint8_t sub = s.wValue & 0xFF, high = s.wValue >> 8;
  switch (sub) {
    case kSubErase:
    case kSubRegister:
      return FlashRegisterRead(r, sub == kSubErase);
    case kSubData20:
      return FlashRead(r, (static_cast<size_t>(high >> 4) << 16) | s.wIndex, 3);
    case kSubData24:
      if (config_.addressBits < 24) return Refuse(r, Kind::AddressForm);
      return FlashRead(r, (static_cast<size_t>(high) << 16) | s.wIndex, 3);
    case kSubBridgeCheck: {
      std::vector<uint8_t> answer(s.wLength, 0);
      if (config_.slaveHubBridge || slave_)
        for (size_t i = 0; i < answer.size(); ++i) answer[i] = i % 2 ? 0xAA : 0x55;
      if (slave_) {
        relay_ = true;
        if (isp_) {  // the master's ISP mode carries over to the slave it now speaks to
          slave_->isp_ = true;
          slave_->ispInterfaceMode_ = ispInterfaceMode_;
          slave_->ispErrors_ = 0;
        }
      }
      return usb::Reply::Ack(std::move(answer));
    }
    case kSubIspCheck:
      return usb::Reply::Ack({static_cast<uint8_t>(ispErrors_ ? 1 : 0)});
  }
  return Refuse(r, Kind::Malformed);
}

usb::Reply HubVendor::IspWrite(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  std::span<const uint8_t> data(r.data);
  uint8_t sub = s.wValue & 0xFF, high = s.wValue >> 8;
  if (s.wValue == kHashChunk) {
    if (!hash_.on) return usb::Reply::Stall();
    hash_.data.insert(hash_.data.end(), data.begin(), data.end());
    return usb::Reply::Ack();
  }
  switch (sub) {
    case kSubErase: {
      auto address = EraseAddress(s.wIndex);
      if (!address) return Refuse(r, Kind::Malformed);
      return FlashErase(r, high, *address, 3);
    }
    // The model's choice for both: sub-command 2 writes the status register (write enable, then
    // the data byte or 0x00); sub-command 6 sends its opcode alone, then a status write of 0x00
    // that only a write-enable opcode lets through.
    case kSubRegister:
      return FlashStatusWrite(r, data, std::nullopt);
    case kSubFlashCommand:
      return FlashStatusWrite(r, {}, high);
    case kSubAai:
      if (data.size() < 2) return Refuse(r, Kind::Malformed);
      aaiParameter_ = static_cast<uint16_t>(data[0] | data[1] << 8);
      return usb::Reply::Ack();
    case kSubData24:
      if (config_.addressBits < 24) return Refuse(r, Kind::AddressForm);
      return FlashProgram(r, (static_cast<size_t>(high) << 16) | s.wIndex, 3, aaiParameter_ & 0xFF);
  }
  // The 20-bit form: address bits 16-19 in wValue bits 12-15; a low byte that is no
  // sub-command is the part's AAI opcode for this request.
  uint8_t aai = sub != kSubData20 ? sub : static_cast<uint8_t>(aaiParameter_ & 0xFF);
  return FlashProgram(r, (static_cast<size_t>(high >> 4) << 16) | s.wIndex, 3, aai);
}

usb::Reply HubVendor::Flash32(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  if (config_.addressBits < 32) return Refuse(r, Kind::AddressForm);
  if (s.In() != (s.bRequest == kFlashRead32)) return Refuse(r, Kind::Malformed);
  size_t address = (static_cast<size_t>(s.wIndex) << 16) | s.wValue;
  // 4 address bytes when the flash is in 4-byte mode; otherwise 3, and bits 24-31 are lost.
  const unsigned addressBytes = flash_.chip().fourByteMode() ? 4 : 3;
  switch (s.bRequest) {
    case kFlashRead32:
      return FlashRead(r, address, addressBytes);
    case kFlashProgram32:
      return FlashProgram(r, address, addressBytes, 0);
  }
  if ((s.wValue >> 8) != kErase32Marker) return Refuse(r, Kind::Malformed);
  return FlashErase(r, s.wValue & 0xFF, static_cast<size_t>(s.wIndex) << 16, addressBytes);
}

}  // namespace sim

// The register MCU behind the hub's 0xC6 relay. No maker documents this chip; the register
// table is ours (sim/include/sim/register_mcu.h).
#include "sim/register_mcu.h"

#include <algorithm>

#include "sim/hub_vendor.h"
#include "sim/machine.h"

namespace sim {

namespace {
// Models an MCU with an 8-bit register pointer and a flash that is updated through registers. Bus
// calls pass Faulted first, which counts them and may stall or refuse them, and then reach
// WriteLocked or ReadLocked. An update enters update mode, erases, sets the address and sends data
// bursts, which are programmed when the write ends. Public methods take the mutex; the private
// helpers expect it to be held.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > RegisterMcu::kForever - a ? RegisterMcu::kForever : a + b; }
}  // namespace

RegisterMcu::RegisterMcu() : flash_(kFlashSize, 0xFF) {}

bool RegisterMcu::Faulted() {
  uint64_t n = transactions_++;
  // Checked before the NACK range. Once reached, later transactions stall as well, each costing
  // kStallMs of simulated time, until the stall is moved or cleared.
  if (n >= stallAt_) {
    // Holding the clock low: the hub's master waits out its time-out.
    Machine::Get().clock().Advance(kStallMs);
    return true;
  }
  return n >= nackAt_ && n < nackUntil_;
}

bool RegisterMcu::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Faulted()) {
    Log(data, false);
    return false;
  }
  return WriteLocked(data);
}

bool RegisterMcu::Read(std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Faulted()) return false;
  ReadLocked(data);
  return true;
}

bool RegisterMcu::WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Faulted()) {
    Log(out, false);
    return false;
  }
  // A write part that is refused ends the transaction with the read buffer untouched.
  if (!WriteLocked(out)) return false;
  ReadLocked(in);
  return true;
}

// A write of the register byte alone only sets the pointer (the first half of a read).
RegisterMcuWrite* RegisterMcu::Log(std::span<const uint8_t> data, bool acked) {
  if (data.size() < 2) return nullptr;
  // The pointer returned is good only until writes_ next changes.
  return &writes_.emplace_back(RegisterMcuWrite{data[0], {data.begin() + 1, data.end()}, acked});
}

bool RegisterMcu::WriteLocked(std::span<const uint8_t> data) {
  if (data.empty()) return true;
  // Kept between transactions, so a plain Read goes on from where the last access left it.
  pointer_ = data[0];
  RegisterMcuWrite* logged = Log(data, true);
  std::vector<uint8_t> window;
  for (uint8_t value : data.subspan(1)) {
    // The pointer stays on kData, so the rest of the write is collected here and nothing is
    // programmed before its length is known.
    if (pointer_ == kData) {
      window.push_back(value);
      continue;
    }
    switch (pointer_) {
      case kMode:
        // Entering again while already in update mode changes nothing; in particular erased_ is
        // kept.
        if (value == kEnterUpdate && !update_) {
          update_ = true;
          erased_ = false;
        } else if (value == kLeaveUpdate) {
          update_ = false;
        }
        break;
      case kErase:
        // Outside update mode the command is acknowledged but erases nothing.
        if (value == kEraseCommand && update_) {
          std::fill(flash_.begin(), flash_.end(), 0xFF);
          erased_ = true;
          ++erases_;
        }
        break;
      case kAddressHigh:
        address_ = static_cast<uint16_t>((address_ & 0x00FF) | value << 8);
        break;
      case kAddressLow:
        address_ = static_cast<uint16_t>((address_ & 0xFF00) | value);
        break;
    }
    ++pointer_;
  }
  if (pointer_ != kData || window.empty()) return true;
  // The word is programmed at the stop; one the MCU cannot take is dropped whole.
  if (!update_ || window.size() > kWindowBytes || address_ + window.size() > kFlashSize) {
    // logged is not null here: a filled window means there was data after the register byte.
    // Registers set earlier in the same write keep their new values.
    logged->acked = false;
    return false;
  }
  // Programming only clears bits: 0xF0 onto 0x3C leaves 0x30, so new data needs an erase first.
  // The address moves along, and the next burst continues after this one.
  for (uint8_t value : window) flash_[address_++] &= value;
  return true;
}

void RegisterMcu::ReadLocked(std::span<uint8_t> data) {
  for (uint8_t& b : data) {
    b = RegisterValue(pointer_);
    // Reading also stops advancing at kData, so further bytes repeat that register.
    if (pointer_ != kData) ++pointer_;
  }
}

uint8_t RegisterMcu::RegisterValue(uint8_t reg) const {
  switch (reg) {
    case kMode:
      return update_ ? kEnterUpdate : kLeaveUpdate;
    case kAddressHigh:
      return static_cast<uint8_t>(address_ >> 8);
    case kAddressLow:
      return static_cast<uint8_t>(address_);
    case kStatus:
      // Outside update mode the status is idle even if erased_ is still set from the last update.
      return !update_ ? kStatusIdle : erased_ ? kStatusErased : kStatusUpdate;
  }
  return 0;
}

std::vector<uint8_t> RegisterMcu::Flash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_;
}

// Overwrites bytes directly, in any mode and without the bit-clearing rule; what would pass the
// end is dropped.
void RegisterMcu::LoadFlash(size_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < bytes.size() && address + i < flash_.size(); ++i) flash_[address + i] = bytes[i];
}

bool RegisterMcu::updateMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return update_;
}

uint8_t RegisterMcu::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return RegisterValue(kStatus);
}

uint16_t RegisterMcu::address() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return address_;
}

int RegisterMcu::erases() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return erases_;
}

std::vector<RegisterMcuWrite> RegisterMcu::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

void RegisterMcu::ClearWrites() {
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.clear();
}

uint64_t RegisterMcu::transactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transactions_;
}

// Counted from now: NackAfter(0, 1) refuses just the next transaction. Both ends stop at kForever
// instead of wrapping.
void RegisterMcu::NackAfter(uint64_t transactions, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = SaturatingAdd(transactions_, transactions);
  nackUntil_ = SaturatingAdd(nackAt_, count);
}

void RegisterMcu::StallAfter(uint64_t transactions) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallAt_ = SaturatingAdd(transactions_, transactions);
}

void RegisterMcu::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = stallAt_ = kForever;
  nackUntil_ = 0;
}

// True as soon as the next transaction would stall, so right after StallAfter(0), before any has
// done so.
bool RegisterMcu::stalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transactions_ >= stallAt_;
}

std::shared_ptr<RegisterMcu> AttachRegisterMcu(HubVendor& hub, uint8_t address) {
  auto mcu = std::make_shared<RegisterMcu>();
  hub.i2c().Attach(address, mcu);
  return mcu;
}

// Null if there is no such hub or the device found is of another type.
std::shared_ptr<RegisterMcu> FindRegisterMcu(const std::string& chipName, uint8_t address) {
  HubVendor* hub = FindHubVendor(chipName);
  return hub ? std::dynamic_pointer_cast<RegisterMcu>(hub->i2c().Find(address)) : nullptr;
}

}  // namespace sim

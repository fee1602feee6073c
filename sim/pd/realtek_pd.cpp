// The Realtek PD behind the hub's I2C bridge, from the chip's side (sim/include/sim/realtek_pd.h).
#include "sim/realtek_pd.h"

#include <algorithm>

#include "sim/hub_vendor.h"
#include "sim/realtek_pd_image.h"

namespace sim {

namespace {

enum Code : uint8_t {
  kEnable = 0x01,
  kErase = 0x03,
  kReset = 0x05,
  kProtect = 0x07,
  kValidate = 0x16,
  kIcStatus = 0x3A,
};
constexpr uint8_t kVendorBit = 0x01, kFlashBit = 0x02;

// Flash codes: the bank (1, 2), the half's base, and whether it writes.
struct FlashCode {
  uint8_t code;
  int bank;
  size_t base;
  bool write;
};
constexpr FlashCode kFlashCodes[] = {
    {0x04, 1, 0, true},  {0x06, 1, 0x10000, true},  {0x13, 2, 0, true},  {0x14, 2, 0x10000, true},
    {0x24, 1, 0, false}, {0x26, 1, 0x10000, false}, {0x33, 2, 0, false}, {0x34, 2, 0x10000, false},
};

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > RealtekPd::kForever - a ? RealtekPd::kForever : a + b; }

}  // namespace

RealtekPd::RealtekPd(RealtekPdConfig config) : config_(config) {
  for (auto& bank : banks_) bank.assign(kBankSize, 0xFF);
}

bool RealtekPd::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t n = packetCount_++;
  if (off_ || (n >= nackAt_ && n < nackUntil_)) {
    packets_.push_back({{data.begin(), data.end()}, false, kRefused});
    return false;
  }
  // An injected status takes the packet when it is the one it waits for.
  std::optional<uint8_t> injected;
  for (auto it = statusFaults_.begin(); it != statusFaults_.end(); ++it) {
    if (it->fault.command && (data.empty() || data[0] != *it->fault.command)) continue;
    if (it->seen++ < it->fault.after) continue;
    injected = it->fault.status;
    shownPolls_ = it->fault.polls;
    statusFaults_.erase(it);
    break;
  }
  shownStatus_ = injected;
  if (!injected) shownPolls_ = 0;
  uint8_t status = injected == kRefused ? kRefused : Take(data);
  status_ = status;
  packets_.push_back({{data.begin(), data.end()}, !off_, status});
  // Power lost inside the packet: the chip dropped off the bus before its end.
  return !off_;
}

bool RealtekPd::Read(std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (off_) return false;
  for (size_t i = 0; i < data.size(); ++i) data[i] = i < answer_.size() ? answer_[i] : 0;
  return true;
}

uint8_t RealtekPd::PingStatus(bool lastAcked) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!lastAcked || off_) return kRefused;
  if (shownStatus_ && shownPolls_ > 0) {
    if (shownPolls_ != kForever) --shownPolls_;
    return *shownStatus_;
  }
  return status_;
}

bool RealtekPd::KeyMatches(std::span<const uint8_t> p) const {
  return p[2] == config_.vendorKey[0] && p[3] == config_.vendorKey[1];
}

int RealtekPd::Opposite() const { return running_ == 2 ? 1 : 2; }

void RealtekPd::Erase(int bank) {
  std::fill(banks_[bank - 1].begin(), banks_[bank - 1].end(), 0xFF);
  ++erases_[bank - 1];
}

uint8_t RealtekPd::Take(std::span<const uint8_t> p) {
  answer_.clear();
  if (p.empty()) return kRefused;
  const uint8_t code = p[0];
  auto keyed = [&](uint8_t last) { return p.size() == 5 && p[1] == 0x00 && KeyMatches(p) && p[4] == last; };
  switch (code) {
    case kEnable: {
      if (p.size() != 5 || p[1] != 0x00 || !KeyMatches(p) || (p[4] & ~(kVendorBit | kFlashBit))) return kRefused;
      bool flash = (p[4] & kVendorBit) && (p[4] & kFlashBit);
      if (flash && !flash_) erasedThisAccess_ = {false, false};  // a new access: MCM 1 erases again
      vendor_ = p[4] & kVendorBit;
      flash_ = flash;
      return kDone;
    }
    case kErase:
      if (!vendor_ || !flash_ || protect_ || !keyed(0x00)) return kRefused;
      Erase(Opposite());
      lastWritten_ = Opposite();
      erasedThisAccess_[Opposite() - 1] = true;
      return kDone;
    case kReset:
      if (!vendor_ || !keyed(0x01)) return kRefused;
      Restart();
      return kDone;
    case kIcStatus: {
      if (p.size() != 5 || p[1] != 0x03 || p[2] != 0 || p[3] != 0 || p[4] != 0x0F) return kRefused;
      answer_.assign(16, 0);
      answer_[0] = 15;
      answer_[1] = config_.mcm;
      answer_[2] = (vendor_ ? 1 : 0) | (flash_ ? 2 : 0) | (protect_ ? 4 : 0);
      answer_[3] = running_ ? 1 : 0;
      for (int b = 1; b <= 2; ++b) {
        auto v = RealtekPdValidVersion(banks_[b - 1]);
        answer_[4 + 2 * b] = static_cast<uint8_t>(v.value_or(0) >> 8);
        answer_[5 + 2 * b] = static_cast<uint8_t>(v.value_or(0));
        answer_[9 + b] = v ? 1 : 0;
      }
      answer_[4] = static_cast<uint8_t>(runningVersion_ >> 8);
      answer_[5] = static_cast<uint8_t>(runningVersion_);
      answer_[15] = running_ == 2 ? 16 : 0;
      return kDone;
    }
    case kValidate: {
      if (p.size() != 3 || p[1] != 0x01 || p[2] != 0x01 || !vendor_) return kRefused;
      ++validations_;
      int bank = lastWritten_.value_or(Opposite());
      return RealtekPdValidVersion(banks_[bank - 1]) ? kDone : kRefused;
    }
    case kProtect:
      if (p.size() != 3 || p[1] != 0x01 || p[2] > 1 || !vendor_) return kRefused;
      protect_ = p[2] == 1;
      return kDone;
  }
  for (const FlashCode& f : kFlashCodes)
    if (f.code == code) return f.write ? FlashWrite(f.bank, f.base, p) : FlashRead(f.bank, f.base, p);
  return kRefused;
}

uint8_t RealtekPd::FlashWrite(int bank, size_t base, std::span<const uint8_t> p) {
  if (p.size() < 6 || p.size() > kMaxWrite + 5) return kRefused;
  size_t n = p[4], offset = p[2] | p[3] << 8;
  if (n == 0 || p[1] != n + 3 || p.size() != n + 5 || offset + n > kHalfSize) return kRefused;
  if (!vendor_ || !flash_ || protect_ || running_ == bank) return kRefused;
  std::vector<uint8_t>& flash = banks_[bank - 1];
  if (config_.mcm == 1 && config_.eraseOnFirstWrite && !erasedThisAccess_[bank - 1]) Erase(bank);
  erasedThisAccess_[bank - 1] = true;
  lastWritten_ = bank;
  for (size_t i = 0; i < n; ++i) {
    if (powerBudget_ && (*powerBudget_)-- == 0) {
      off_ = true;  // the bank keeps the bytes programmed so far
      powerBudget_.reset();
      return kRefused;
    }
    flash[base + offset + i] &= p[5 + i];  // NOR: programming only clears bits
  }
  return kDone;
}

uint8_t RealtekPd::FlashRead(int bank, size_t base, std::span<const uint8_t> p) {
  size_t n = p.size() == 5 ? p[4] : 0, offset = p.size() == 5 ? (p[2] | p[3] << 8) : 0;
  if (p.size() != 5 || p[1] != 0x03 || n == 0 || n > kMaxRead || offset + n > kHalfSize) return kRefused;
  // Reading needs vendor commands only: a host checks what it wrote after turning flash access off.
  if (!vendor_) return kRefused;
  const std::vector<uint8_t>& flash = banks_[bank - 1];
  answer_.assign(1, static_cast<uint8_t>(n));
  answer_.insert(answer_.end(), flash.begin() + base + offset, flash.begin() + base + offset + n);
  if (corruptReads_ > 0) {
    --corruptReads_;
    answer_[1] ^= 0x01;
  }
  return kDone;
}

void RealtekPd::Boot(std::optional<int> preferred) {
  std::array<std::optional<uint16_t>, 2> v = {RealtekPdValidVersion(banks_[0]), RealtekPdValidVersion(banks_[1])};
  if (preferred && v[*preferred - 1]) {
    running_ = preferred;
  } else if (v[0] && (!v[1] || *v[0] >= *v[1])) {
    running_ = 1;
  } else if (v[1]) {
    running_ = 2;
  } else {
    running_.reset();
  }
  runningVersion_ = running_ ? *v[*running_ - 1] : 0;
  vendor_ = flash_ = protect_ = false;
  erasedThisAccess_ = {false, false};
  lastWritten_.reset();
  answer_.clear();
}

// Reset to flash: the new bank when it is valid, else the one that ran, else the power-up rule.
void RealtekPd::Restart() {
  ++resets_;
  std::optional<int> ran = running_;
  if (lastWritten_ && RealtekPdValidVersion(banks_[*lastWritten_ - 1]))
    Boot(lastWritten_);
  else
    Boot(ran);
}

std::vector<uint8_t> RealtekPd::Bank(int bank) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return banks_.at(bank - 1);
}

void RealtekPd::LoadBank(int bank, size_t offset, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& flash = banks_.at(bank - 1);
  for (size_t i = 0; i < bytes.size() && offset + i < flash.size(); ++i) flash[offset + i] = bytes[i];
}

void RealtekPd::PowerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  off_ = false;
  powerBudget_.reset();
  status_ = kDone;
  shownStatus_.reset();
  shownPolls_ = 0;
  Boot(std::nullopt);
}

void RealtekPd::ClearPackets() {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.clear();
}

void RealtekPd::InjectStatus(RealtekPdStatusFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  statusFaults_.push_back({fault});
}
void RealtekPd::NackAfter(uint64_t packets, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = SaturatingAdd(packetCount_, packets);
  nackUntil_ = SaturatingAdd(nackAt_, count);
}
void RealtekPd::CorruptReads(uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  corruptReads_ = n;
}
void RealtekPd::LosePowerAfter(uint64_t programmedBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  powerBudget_ = programmedBytes;
}
void RealtekPd::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  statusFaults_.clear();
  shownStatus_.reset();
  shownPolls_ = 0;
  nackAt_ = kForever;
  nackUntil_ = 0;
  corruptReads_ = 0;
  powerBudget_.reset();
}

std::shared_ptr<RealtekPd> AttachRealtekPd(HubVendor& hub, RealtekPdConfig config) {
  auto pd = std::make_shared<RealtekPd>(config);
  hub.i2c().Attach(config.address, pd);
  return pd;
}

std::shared_ptr<RealtekPd> FindRealtekPd(const std::string& chipName, uint8_t address) {
  HubVendor* hub = FindHubVendor(chipName);
  return hub ? std::dynamic_pointer_cast<RealtekPd>(hub->i2c().Find(address)) : nullptr;
}

}  // namespace sim

// The remote-control dock MCU behind the hub's 0xC6 relay (sim/include/sim/synaptics_mcu.h).
// Where the host's protocol leaves the chip's side open (busy times, the version register's
// source, what a malformed block or a reset does) the choices are ours and noted here.
#include "sim/synaptics_mcu.h"

#include <algorithm>

#include "sim/hub_vendor.h"
#include "sim/machine.h"

namespace sim {

namespace {

// Models an MCU whose flash is worked by commands placed in a register file. Plain register writes
// or a burst block fill regs_, and the trigger value starts Trigger, which has Run carry the
// command out, logs it and then shows it as busy for a span of simulated time. The host polls the
// command word until the busy bit clears and finds the error code there. Other commands are
// refused until the enable string has been accepted. Writes change flash_, while the version
// registers show running_, which takes over the new image at a reboot after an activation.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > SynapticsMcu::kForever - a ? SynapticsMcu::kForever : a + b;
}

// Low byte first: 01 02 00 00 gives 0x0201. The span must hold at least four bytes.
uint32_t U32(std::span<const uint8_t> bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PutU32(std::vector<uint8_t>& regs, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) regs[(at + i) & 0xFF] = static_cast<uint8_t>(value >> (8 * i));
}

// Run returns these, and they appear in the top byte of the command word.
constexpr uint8_t kNoError = 0, kInvalidArgument = 1, kUnsupported = 2, kDisabled = 4;
constexpr uint8_t kEraseMarker = 0x30;  // byte 1 of an erase command's data

}  // namespace

// Polynomial 0x8005, start value 0, high bit first, no final inversion. The single byte 0x01 gives
// 0x8005 and empty input gives 0.
uint16_t SynapticsCrc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x8005 : crc << 1);
  }
  return crc;
}

SynapticsMcu::SynapticsMcu(std::string enableString)
    : enableString_(std::move(enableString)), flash_(kFlashSize, 0xFF), running_(flash_) {
  // Our own busy times: long enough that a host must poll after an erase or an activation.
  busyMs_ = {{kErase, 40}, {kCrc, 10}, {kActivate, 50}};
}

bool SynapticsMcu::Faulted() {
  uint64_t n = transactions_++;
  // A stall lasts: later transactions stall too until StallAfter moves it or ClearFaults removes
  // it.
  if (n >= stallAt_) {
    Machine::Get().clock().Advance(kStallMs);
    return true;
  }
  return n >= nackAt_ && n < nackUntil_;
}

bool SynapticsMcu::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Faulted()) return false;
  if (data.empty()) return true;
  uint8_t reg = data[0];
  if (reg == kBurstData || reg == kBurstNoData) {
    // A block {command, offset, length, data padded to 4, trigger}; one the MCU cannot take
    // (short, ragged, over 32 data bytes, data at 0x05, no trigger word) is NACKed whole.
    auto block = data.subspan(1);
    if (block.size() < 16 || block.size() % 4 != 0 || block.size() - 16 > kDataBytes) return false;
    if (reg == kBurstNoData && block.size() != 16) return false;
    if (U32(block.subspan(block.size() - 4)) != kTriggerValue) return false;
    // Nothing is copied before the checks have passed, so a refused block leaves the registers as
    // they were.
    for (size_t i = 0; i < 12; ++i) regs_[kCommand + i] = block[i];
    std::copy(block.begin() + 12, block.end() - 4, regs_.begin() + kData);
    Trigger(true);
    return true;
  }
  WriteLocked(data);
  return true;
}

void SynapticsMcu::WriteLocked(std::span<const uint8_t> data) {
  uint8_t reg = data[0];
  // Naming this register is enough; no value is needed, and any bytes after it are ignored.
  if (reg == kReset) {
    ++resets_;
    Reboot();
    return;
  }
  if (reg == kLowPower) {
    if (data.size() < 2) return;
    lowPower_ = data[1];
    lowPowerModes_.push_back(data[1]);
    return;
  }
  bool trigger = false;
  for (size_t i = 1; i < data.size(); ++i) {
    uint8_t at = static_cast<uint8_t>(reg + i - 1);
    // Only remembered here and acted on after the loop, so the command sees all bytes of the
    // write, including any behind the trigger.
    if (at == kTrigger && data[i] == kTriggerValue) trigger = true;
    // Bytes outside the command to data range are dropped without an error.
    if (at >= kCommand && at < kData + kDataBytes) regs_[at] = data[i];
  }
  if (trigger) Trigger(false);
}

bool SynapticsMcu::Read(std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Faulted()) return false;
  // A read without a register byte starts at RC_COMMAND (our choice: the host always names one).
  ReadLocked(kCommand, data);
  return true;
}

bool SynapticsMcu::WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Faulted()) return false;
  if (out.empty()) {
    ReadLocked(kCommand, in);
    return true;
  }
  // A lone byte just names the register to read. Passing it to WriteLocked would make a read of
  // kReset reboot the MCU.
  if (out.size() > 1) WriteLocked(out);
  ReadLocked(out[0], in);
  return true;
}

// A burst read starts at the data registers whatever their address and gives zeros past them;
// other reads step through the register map and wrap after 0xFF.
void SynapticsMcu::ReadLocked(uint8_t reg, std::span<uint8_t> data) {
  if (reg == kBurstData) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = i < kDataBytes ? regs_[kData + i] : 0;
    return;
  }
  for (size_t i = 0; i < data.size(); ++i) data[i] = RegisterByte(static_cast<uint8_t>(reg + i));
}

bool SynapticsMcu::Busy() const { return hung_ || Machine::Get().clock().NowUs() < busyUntilUs_; }

// While busy, the code the host wrote is shown with the busy bit. Afterwards the stored result is
// shown: code 2 ending in error 1 reads 0x01020000. What the host writes to these registers does
// not read back directly.
uint32_t SynapticsMcu::CommandWord() const {
  if (Busy()) return (U32(std::span<const uint8_t>(regs_).subspan(kCommand, 4)) & 0x7F0000) | kBusyBit;
  return word_;
}

uint8_t SynapticsMcu::RegisterByte(uint8_t at) const {
  if (at >= kCommand && at < kCommand + 4) return static_cast<uint8_t>(CommandWord() >> (8 * (at - kCommand)));
  if (at >= kOffset && at < kData + kDataBytes) return regs_[at];
  // The version the running image carries at 0x4000-0x4002, in the order the register gives.
  switch (at) {
    case kVersion:
      return running_[0x4001];
    case kVersion + 1:
      return running_[0x4000];
    case kVersion + 2:
      return running_[0x4002];
  }
  return 0;  // the boot-loader status (0x2C) has nothing to report, as every other register
}

void SynapticsMcu::Trigger(bool burst) {
  if (Busy()) return;  // the MCU takes no command before the last one is done
  // The code is the low seven bits of the third command byte: 00 00 05 00 is code 5.
  uint8_t code = (U32(std::span<const uint8_t>(regs_).subspan(kCommand, 4)) >> 16) & 0x7F;
  SynapticsMcuCommand logged{code,
                             U32(std::span<const uint8_t>(regs_).subspan(kOffset, 4)),
                             U32(std::span<const uint8_t>(regs_).subspan(kLength, 4)),
                             {},
                             0,
                             burst};
  // Cut to the data registers, because the length comes from the host and has not been checked
  // yet.
  logged.data.assign(regs_.begin() + kData, regs_.begin() + kData + std::min<size_t>(logged.length, kDataBytes));
  if (busyForever_) {
    // The command is logged but not run, and the MCU stays busy until a reboot, BusyForever(false)
    // or ClearFaults.
    hung_ = true;
    logged.error = 0xFF;  // never answered
    commands_.push_back(std::move(logged));
    return;
  }
  // The work is done at once; the busy time only delays the report. Flash contents have therefore
  // already changed while the host still polls.
  logged.error = Run(code);
  word_ = static_cast<uint32_t>(logged.error) << 24 | static_cast<uint32_t>(code) << 16;
  auto busy = busyMs_.find(code);
  // 40 ms becomes 40000 us on the simulated clock. A code without an entry is finished
  // immediately.
  busyUntilUs_ = Machine::Get().clock().NowUs() + (busy != busyMs_.end() ? busy->second * 1000 : 0);
  commands_.push_back(std::move(logged));
}

uint8_t SynapticsMcu::Run(uint8_t code) {
  // Injected failures come before all other checks, even the one for remote control, and the
  // command then has no effect.
  auto failure = failures_.find(code);
  if (failure != failures_.end() && failure->second.times > 0) {
    if (failure->second.times != kForever) --failure->second.times;
    return failure->second.error;
  }
  const uint32_t offset = U32(std::span<const uint8_t>(regs_).subspan(kOffset, 4));
  const uint32_t length = U32(std::span<const uint8_t>(regs_).subspan(kLength, 4));
  const uint8_t* data = &regs_[kData];
  if (code == kEnable) {
    // The length must match before the bytes are compared. Enabling a second time is refused as
    // well.
    if (enabled_ || length != enableString_.size() || !std::equal(enableString_.begin(), enableString_.end(), data))
      return kInvalidArgument;
    enabled_ = true;
    return kNoError;
  }
  if (!enabled_) return kDisabled;
  switch (code) {
    case kDisable:
      enabled_ = false;
      return kNoError;
    case kErase: {
      // data[0] is a block number, not an address; block 2 starts at 2 * kBlockSize.
      if (length != 4 || data[0] >= kFlashSize / kBlockSize || data[1] != kEraseMarker || data[2] || data[3])
        return kInvalidArgument;
      auto start = flash_.begin() + data[0] * kBlockSize;
      std::fill(start, start + kBlockSize, 0xFF);
      return kNoError;
    }
    case kCrc:
      if (length > kFlashSize) return kInvalidArgument;
      // Covers flash_ from address 0 and ignores the offset register. The result lands in the data
      // registers, low byte first, with the upper two bytes zero.
      PutU32(regs_, kData, SynapticsCrc16(std::span<const uint8_t>(flash_).first(length)));
      return kNoError;
    case kActivate:
      if (length == 0 || length > kFlashSize) return kInvalidArgument;
      // Only marks the image. running_ does not change until Reboot.
      activated_ = true;
      ++activations_;
      return kNoError;
    case kWrite:
      // The length is checked first, so the subtraction cannot go below zero, and unlike offset +
      // length it cannot overflow with a large offset.
      if (length == 0 || length > kDataBytes || offset > kFlashSize - length) return kInvalidArgument;
      if (dropPrograms_ > 0) {
        // Reports success without writing, so the loss shows only when the host reads back or asks
        // for a CRC.
        --dropPrograms_;
        return kNoError;
      }
      // Only clears bits, so a block must be erased before new data is written over old.
      for (uint32_t i = 0; i < length; ++i) flash_[offset + i] &= data[i];
      return kNoError;
    case kRead:
      if (length == 0 || length > kDataBytes || offset > kFlashSize - length) return kInvalidArgument;
      std::copy_n(flash_.begin() + offset, length, regs_.begin() + kData);
      return kNoError;
  }
  return kUnsupported;
}

// A reset or power-on: remote control off, registers cleared; an activated image starts.
void SynapticsMcu::Reboot() {
  enabled_ = false;
  hung_ = false;
  busyUntilUs_ = 0;
  word_ = 0;
  std::fill(regs_.begin(), regs_.end(), 0);
  lowPower_ = 0;
  // Without an activation the old image keeps running even if flash_ has been erased or rewritten.
  if (activated_) running_ = flash_;
  activated_ = false;
}

std::vector<uint8_t> SynapticsMcu::Flash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_;
}

void SynapticsMcu::LoadFlash(size_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < bytes.size() && address + i < flash_.size(); ++i) flash_[address + i] = bytes[i];
  // Loaded bytes count as the running image straight away, with no activation or reset.
  running_ = flash_;
}

bool SynapticsMcu::remoteControl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

uint8_t SynapticsMcu::lowPowerMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lowPower_;
}

std::vector<uint8_t> SynapticsMcu::lowPowerModes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lowPowerModes_;
}

int SynapticsMcu::resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}

int SynapticsMcu::activations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activations_;
}

uint32_t SynapticsMcu::runningVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bytes 01 02 03 at 0x4000 give 0x010203 here, while the version registers read 02 01 03.
  return running_[0x4000] << 16 | running_[0x4001] << 8 | running_[0x4002];
}

std::vector<SynapticsMcuCommand> SynapticsMcu::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void SynapticsMcu::ClearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
}

uint64_t SynapticsMcu::transactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transactions_;
}

void SynapticsMcu::SetBusyMs(uint8_t code, uint64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Masked as Trigger masks the code, so that its lookup finds the entry.
  busyMs_[code & 0x7F] = ms;
}

void SynapticsMcu::NackAfter(uint64_t transactions, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = SaturatingAdd(transactions_, transactions);
  nackUntil_ = SaturatingAdd(nackAt_, count);
}

void SynapticsMcu::StallAfter(uint64_t transactions) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallAt_ = SaturatingAdd(transactions_, transactions);
}

void SynapticsMcu::BusyForever(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  busyForever_ = on;
  // Switching it on affects the next command triggered; switching it off also releases one that
  // already hangs, and the command word then shows the previous result.
  if (!on) hung_ = false;
}

void SynapticsMcu::FailCommand(uint8_t code, uint8_t error, uint64_t times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces an earlier failure for the same code. A count of 0 disables it, and kForever never
  // runs out.
  failures_[code & 0x7F] = {error, times};
}

void SynapticsMcu::DropPrograms(uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropPrograms_ = count;
}

void SynapticsMcu::PowerLoss() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Same effect as a host reset, but resets() does not count it.
  Reboot();
}

void SynapticsMcu::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = stallAt_ = kForever;
  nackUntil_ = 0;
  // Ends a hang, but a timed busy period already under way runs to its end, and times set by
  // SetBusyMs stay.
  busyForever_ = hung_ = false;
  failures_.clear();
  dropPrograms_ = 0;
}

std::shared_ptr<SynapticsMcu> AttachSynapticsMcu(HubVendor& hub, uint8_t address, std::string enableString) {
  auto mcu = std::make_shared<SynapticsMcu>(std::move(enableString));
  hub.i2c().Attach(address, mcu);
  return mcu;
}

// Null if there is no such hub or the device found is of another type.
std::shared_ptr<SynapticsMcu> FindSynapticsMcu(const std::string& chipName, uint8_t address) {
  HubVendor* hub = FindHubVendor(chipName);
  return hub ? std::dynamic_pointer_cast<SynapticsMcu>(hub->i2c().Find(address)) : nullptr;
}

}  // namespace sim

// The ZQ8373 PD core: its command register, alert line, boot and SPI master (sim/zq8373_pd.h).
#include "sim/zq8373_pd.h"

#include <algorithm>
#include <cstring>

#include "sim/hub_image.h"

namespace sim {

namespace {

enum : uint8_t {
  kReadFwVersion = 0x01,
  kEnterIsp = 0x11,
  kRunningInfo = 0x21,
  kReset = 0x31,
  kFlashCommand = 0x82,
  kEraseQuiet = 0x83,
  kStatusWrite = 0x84,
  kFlashParameters = 0x85,
  kAaiParameters = 0x86,
  kUnprotectKeys = 0x87,
  kExitIsp = 0x89,
  kCheckStatusMode = 0x8A,
  kReadCommand = 0xA2,
  kReadData = 0xA3,
  kWriteData = 0xA6,
  kEraseAcked = 0xA8,
};

constexpr uint32_t kPdKind = 2;
constexpr size_t kSpiLogSize = 1u << 16;

bool FlashFrame(uint8_t code) {
  switch (code) {
    case kFlashCommand:
    case kEraseQuiet:
    case kStatusWrite:
    case kFlashParameters:
    case kAaiParameters:
    case kUnprotectKeys:
    case kCheckStatusMode:
    case kReadCommand:
    case kReadData:
    case kWriteData:
    case kEraseAcked:
      return true;
  }
  return false;
}

// The parameter count a command takes; -1 for the variable ones.
int ParameterCount(uint8_t code) {
  switch (code) {
    case kReadFwVersion:
    case kEnterIsp:
    case kRunningInfo:
    case kExitIsp:
      return 0;
    case kReset:
    case kFlashCommand:
    case kCheckStatusMode:
      return 1;
    case kAaiParameters:
      return 2;
    case kFlashParameters:
    case kReadCommand:
      return 3;
    case kEraseQuiet:
    case kEraseAcked:
    case kUnprotectKeys:
      return 5;
    case kReadData:
      return 7;
    case kStatusWrite:
    case kWriteData:
      return -1;
  }
  return -2;
}

uint32_t Be32(std::span<const uint8_t> p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

uint16_t PageSizeOf(uint8_t p6) { return p6 <= 128 ? p6 : static_cast<uint16_t>((p6 & 15) * 128); }

Clock& TheClock() { return Machine::Get().clock(); }

}  // namespace

Zq8373Pd::Zq8373Pd(Zq8373PdConfig config)
    : config_(std::move(config)), flash_(config_.flashPart ? *config_.flashPart : SpiFlashCatalogue::W25Q80DV()) {
  Boot();
}

Zq8373Pd::~Zq8373Pd() = default;

std::vector<uint8_t> Zq8373Pd::Flash() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return flash_.bytes();
}

void Zq8373Pd::SetNeverAlert(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  config_.neverAlert = on;
  if (on) alert_ = false;
}

void Zq8373Pd::SetStatus1(uint8_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  config_.status1 = value;
}

std::optional<uint16_t> Zq8373Pd::BankVersion(uint32_t bank) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::vector<uint8_t>& b = flash_.bytes();
  if (bank + 0x10000 > b.size()) return std::nullopt;
  if (std::memcmp(&b[bank + 252], "PRDY", 4) != 0) return std::nullopt;
  const uint8_t sizeKiB = b[bank + 251];
  if (sizeKiB == 0 || sizeKiB > 64) return std::nullopt;
  // The same chip is the billboard PD (images of kind 2) and a PD behind a hub or billboard
  // (kind 3): its boot takes the check byte of either "PRDY" kind.
  auto check = [&](uint32_t kind) {
    return static_cast<uint8_t>(sizeKiB + hub::kCheckAddend[kind] + hub::kCheckFixedAddend);
  };
  if (b[bank + 250] != check(kPdKind) && b[bank + 250] != check(kPdKind + 1)) return std::nullopt;
  const size_t size = size_t{sizeKiB} * 1024;
  uint32_t sum = 0;
  for (size_t i = 0; i < size - 2; ++i) sum += b[bank + i];
  if (static_cast<uint16_t>(sum) != (b[bank + size - 2] << 8 | b[bank + size - 1])) return std::nullopt;
  return static_cast<uint16_t>(b[bank + 257] << 8 | b[bank + 258]);
}

bool Zq8373Pd::BankPassed(uint32_t bank) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return !config_.verifiedBoot || !changed_[bank == kBank1 ? 1 : 0];
}

void Zq8373Pd::Touch(uint64_t address, uint64_t size) {
  for (int b = 0; b < 2; ++b) {
    const uint64_t start = b ? kBank1 : kBank0;
    if (address < start + 0x10000 && start < address + size) changed_[b] = true;
  }
}

void Zq8373Pd::PowerCycle() { Restart(); }

void Zq8373Pd::Boot() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::optional<uint16_t> v0, v1;
  if (BankPassed(kBank0)) v0 = BankVersion(kBank0);
  if (BankPassed(kBank1)) v1 = BankVersion(kBank1);
  if (v0 && v1) {
    block_ = *v1 > *v0 ? 2 : 1;
  } else if (v0 || v1) {
    block_ = v0 ? 1 : 2;
  } else {
    block_ = 0;
  }
  version_ = block_ == 1 ? *v0 : block_ == 2 ? *v1 : 0;
}

uint8_t Zq8373Pd::runningBlock() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return block_;
}
uint16_t Zq8373Pd::runningVersion() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return version_;
}
bool Zq8373Pd::inIsp() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return isp_;
}
bool Zq8373Pd::alert() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return alert_;
}
Zq8373PdParameters Zq8373Pd::parameters() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return params_;
}
int Zq8373Pd::restarts() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return restarts_;
}
std::vector<Zq8373PdFrame> Zq8373Pd::Frames() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return frames_;
}
std::vector<Zq8373SpiTransaction> Zq8373Pd::Spi() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return {spi_.begin(), spi_.end()};
}
void Zq8373Pd::ClearLogs() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  frames_.clear();
  spi_.clear();
}

// ---- the I2C slave

bool Zq8373Pd::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return WriteLocked(data);
}

bool Zq8373Pd::WriteLocked(std::span<const uint8_t> data) {
  if (data.empty()) return true;  // an address phase alone
  pointer_ = data[0];
  if (data.size() == 1) return true;  // points a read
  Zq8373PdFrame frame{data[0], {data.begin() + 1, data.end()}, true};
  if (data[0] == kFrameRegister)
    frame.taken = RunFrame(data.subspan(1));
  else if (data[0] == kClearAlertRegister)
    alert_ = false;
  frames_.push_back(std::move(frame));
  return true;  // the PD acknowledges every byte, whatever it makes of them
}

bool Zq8373Pd::Read(std::span<uint8_t> data) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::fill(data.begin(), data.end(), 0);
  if (pointer_ == kReplyRegister) std::copy_n(reply_.begin(), std::min(reply_.size(), data.size()), data.begin());
  return true;
}

bool Zq8373Pd::WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  WriteLocked(out);
  return Read(in);
}

bool Zq8373Pd::RunFrame(std::span<const uint8_t> f) {
  if (f.size() < 2 || f.size() != size_t{f[1]} + 2) return false;
  const uint8_t code = f[0];
  const std::span<const uint8_t> p = f.subspan(2);
  const int count = ParameterCount(code);
  if (count == -2 || (count >= 0 && p.size() != static_cast<size_t>(count))) return false;
  if (FlashFrame(code) && config_.requireIsp && !isp_) return false;
  switch (code) {
    case kReadFwVersion:
      if (block_ == 0) {
        const uint8_t reply[] = {0, config_.status1, 0, 0, 0};
        Reply(code, reply);
      } else {
        const uint8_t reply[] = {1, block_, static_cast<uint8_t>(version_ >> 8), static_cast<uint8_t>(version_),
                                 config_.status1};
        Reply(code, reply);
      }
      return true;
    case kEnterIsp:
      isp_ = true;
      return true;
    case kExitIsp:
      isp_ = false;
      return true;
    case kRunningInfo: {
      const uint8_t reply[] = {block_, static_cast<uint8_t>(isp_ ? 1 : 0), 0};
      Reply(code, reply);
      return true;
    }
    case kReset:
      Restart();
      return true;
    case kFlashCommand:
      SpiRun(p.first(1));
      return true;
    case kEraseQuiet:
    case kEraseAcked: {
      if (!params_.set) return false;
      if (!Erase(p[0], p[1], static_cast<uint32_t>(p[2]) << 16 | p[3] << 8 | p[4])) return false;
      // An old mask ROM knows the acknowledged erase but never raises the alert for it.
      if (code == kEraseAcked && !(block_ == 0 && config_.status1 < 2)) RaiseAlert();
      return true;
    }
    case kStatusWrite:
      if (p.empty() || p.size() != size_t{p[0]} + 1) return false;
      StatusWrite(p);
      return true;
    case kFlashParameters:
      if (p[2] > 3) return false;
      params_.set = true;
      params_.pageSize = PageSizeOf(p[0]);
      params_.p12 = p[1];
      params_.writeMode = p[2];
      return true;
    case kAaiParameters:
      params_.aaiP8 = p[0];
      params_.aaiCycle = p[1] == 1 ? 1 : 2;
      return true;
    case kUnprotectKeys:
      params_.unprotect.assign(p.begin(), p.end());
      return true;
    case kCheckStatusMode:
      params_.checkStatusMode = p[0];
      return true;
    case kReadCommand: {
      if (p[2] > kMaxRead) return false;
      std::vector<uint8_t> out(1 + size_t{p[1]}, 0);
      out[0] = p[0];
      std::vector<uint8_t> in(p[2]);
      SpiRun(out, in);
      Reply(code, in);
      return true;
    }
    case kReadData: {
      if (p[6] > kMaxRead) return false;
      std::vector<uint8_t> in(p[6]);
      FlashRead(p[0], p[1] == 3, Be32(p.subspan(2, 4)), in);
      Reply(code, in);
      return true;
    }
    case kWriteData: {
      if (!params_.set || p.size() < 7 || p.size() > 6 + kMaxWrite) return false;
      const uint8_t savedMode = params_.writeMode;
      params_.writeMode = p[1];  // the frame says how this write goes
      Program(p[0], p[1] == 3, Be32(p.subspan(2, 4)), p.subspan(6));
      params_.writeMode = savedMode;
      RaiseAlert();
      return true;
    }
  }
  return false;
}

void Zq8373Pd::Reply(uint8_t code, std::span<const uint8_t> data) {
  reply_.assign({code, static_cast<uint8_t>(data.size())});
  reply_.insert(reply_.end(), data.begin(), data.end());
  RaiseAlert();
}

void Zq8373Pd::RaiseAlert() {
  if (!config_.neverAlert) alert_ = true;
}

void Zq8373Pd::Restart() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  isp_ = false;
  alert_ = false;
  params_ = {};
  reply_.clear();
  ++restarts_;
  // The PD's reset line also resets the flash: its volatile state is the power-up one.
  flash_.PowerOff();
  flash_.PowerOn();
  Boot();
}

// ---- the SPI master

void Zq8373Pd::SpiRun(std::span<const uint8_t> out, std::span<uint8_t> in) {
  // A chip erase sent as a raw command changes both banks.
  if (out.size() == 1 && (out[0] == 0x60 || out[0] == 0xC7)) Touch(0, 0x20000);
  flash_.Transfer(out, in, TheClock().NowUs());
  if (spi_.size() == kSpiLogSize) spi_.pop_front();
  spi_.push_back({{out.begin(), out.end()}, {in.begin(), in.end()}});
}

void Zq8373Pd::WriteEnable() {
  const uint8_t wren[] = {spi::kWriteEnable};
  SpiRun(wren);
}

void Zq8373Pd::AddressBytes(std::vector<uint8_t>& out, uint32_t address, bool fourByte) const {
  if (fourByte) out.push_back(static_cast<uint8_t>(address >> 24));
  out.push_back(static_cast<uint8_t>(address >> 16));
  out.push_back(static_cast<uint8_t>(address >> 8));
  out.push_back(static_cast<uint8_t>(address));
}

bool Zq8373Pd::Erase(uint8_t opcode, uint8_t unit, uint32_t number) {
  static constexpr uint32_t kUnit[] = {0, 0x1000, 0x8000, 0x10000};
  if (unit < 1 || unit > 3) return false;
  WriteEnable();
  Touch(uint64_t{number} * kUnit[unit], kUnit[unit]);
  std::vector<uint8_t> out{opcode};
  AddressBytes(out, number * kUnit[unit], params_.writeMode == 3);
  SpiRun(out);
  return true;
}

void Zq8373Pd::FlashRead(uint8_t opcode, bool fourByte, uint32_t address, std::span<uint8_t> in) {
  std::vector<uint8_t> out{opcode};
  AddressBytes(out, address, fourByte);
  if (opcode == spi::kFastRead) out.push_back(0);
  SpiRun(out, in);
}

bool Zq8373Pd::WaitNotBusy() {
  Clock& clock = TheClock();
  const uint64_t start = clock.NowUs(), limit = start + kProgramWaitMs * 1000;
  while (flash_.Busy(clock.NowUs())) {
    const uint64_t now = clock.NowUs();
    if (now >= limit) return false;
    clock.AdvanceUs(std::min(std::max(flash_.busyUntilUs(), now + 1), limit) - now);
  }
  return true;
}

bool Zq8373Pd::Program(uint8_t opcode, bool fourByte, uint32_t address, std::span<const uint8_t> data) {
  Touch(address, data.size());
  if (params_.writeMode == 1) {
    // AAI: write enable, the opcode with the address and the first cycle, then the opcode with
    // data for each further cycle, then WRDI; a word AAI's odd first or last byte goes with a
    // byte program. The PD waits out each cycle (the sequence needs it in either mode).
    const size_t cycle = params_.aaiCycle;
    auto byteProgram = [&](uint32_t at, uint8_t value) {
      WriteEnable();
      std::vector<uint8_t> out{spi::kPageProgram};
      AddressBytes(out, at, fourByte);
      out.push_back(value);
      SpiRun(out);
      return WaitNotBusy();
    };
    size_t i = 0;
    if (cycle == 2 && address % 2 && !data.empty()) {
      if (!byteProgram(address, data[0])) return false;
      i = 1;
    }
    bool first = true;
    for (; i + cycle <= data.size(); i += cycle) {
      std::vector<uint8_t> out{opcode};
      if (first) {
        WriteEnable();
        AddressBytes(out, static_cast<uint32_t>(address + i), fourByte);
        first = false;
      }
      out.insert(out.end(), data.begin() + i, data.begin() + i + cycle);
      SpiRun(out);
      if (!WaitNotBusy()) return false;
    }
    if (!first) {
      const uint8_t wrdi[] = {spi::kWriteDisable};
      SpiRun(wrdi);
    }
    if (i < data.size() && !byteProgram(static_cast<uint32_t>(address + i), data[i])) return false;
    return true;
  }
  // Page programs cut at the page size the host gave.
  const size_t page = params_.pageSize ? params_.pageSize : 256;
  for (size_t done = 0; done < data.size();) {
    const uint32_t at = static_cast<uint32_t>(address + done);
    const size_t n = std::min(data.size() - done, page - at % page);
    WriteEnable();
    std::vector<uint8_t> out{opcode};
    AddressBytes(out, at, fourByte);
    out.insert(out.end(), data.begin() + done, data.begin() + done + n);
    SpiRun(out);
    if (params_.checkStatusMode == 1 && !WaitNotBusy()) return false;
    done += n;
  }
  return true;
}

void Zq8373Pd::StatusWrite(std::span<const uint8_t> p) {
  if (params_.writeMode == 2) {
    // An unprotect-key flash keeps its protection through status writes: the PD sends the keys
    // instead, each after a write enable.
    const size_t keys = params_.unprotect.empty() ? 0 : std::min<size_t>(params_.unprotect[0] & 15, 4);
    for (size_t i = 0; i < keys && i + 1 < params_.unprotect.size(); ++i) {
      WriteEnable();
      const uint8_t key[] = {params_.unprotect[i + 1]};
      SpiRun(key);
    }
    return;
  }
  std::vector<uint8_t> out{spi::kWriteStatus};
  out.insert(out.end(), p.begin() + 1, p.end());
  SpiRun(out);
}

}  // namespace sim

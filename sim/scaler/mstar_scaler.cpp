// The MStar/MTK scaler behind the hub: serial-debug port, ISP port with its SPI engine, DDC/CI.
// The tables here are the chip's own (sim/include/sim/mstar_scaler.h describes the protocol).
#include "sim/mstar_scaler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/hub_vendor.h"
#include "sim/machine.h"

namespace sim {

namespace {

// The family's board wiring and what its silicon has.
struct FamilyRow {
  MStarFamily family;
  const char* name;
  uint8_t bank, outputReg, enableReg;
  uint8_t wpPin;                   // the GPIO bits that drive /WP
  std::optional<uint8_t> channel;  // the bus channel its registers are on; none: any
  bool ispLock;                    // has the ISP-path lock bits
  bool r2;                         // has the R2 CPU (its registers on channel 4)
};

const FamilyRow kFamilies[] = {
    {MStarFamily::TsumV, "TSUM_V", 0x1B, 0x26, 0x28, 0x06, std::nullopt, true, false},
    {MStarFamily::TsumG, "TSUM_G", 0x04, 0x34, 0x36, 0x10, 0, true, false},
    {MStarFamily::TsumU, "TSUM_U", 0x02, 0x00, 0x01, 0x21, std::nullopt, true, false},
    {MStarFamily::TsumCd, "TSUM_CD", 0x02, 0x20, 0x22, 0x08, std::nullopt, true, false},
    {MStarFamily::Tsum2, "TSUM_2", 0x02, 0x02, 0x03, 0x01, std::nullopt, true, false},
    {MStarFamily::TsumB, "TSUM_B", 0x1B, 0x26, 0x28, 0x01, std::nullopt, true, false},
    {MStarFamily::TsumR2, "TSUM_R2", 0x04, 0x26, 0x28, 0x01, 3, true, false},
    {MStarFamily::Mst9u, "MST9U", 0x04, 0x26, 0x28, 0x01, 0, false, true},
};

const FamilyRow& Row(MStarFamily family) {
  for (const FamilyRow& row : kFamilies)
    if (row.family == family) return row;
  return kFamilies[0];
}

// ISP-path lock registers (bit 1) and the R2 CPU's control register (bit 7 pauses it).
constexpr uint32_t kLockRegisters[] = {0x06A8, 0x07A8};
constexpr uint8_t kLockBit = 0x02;
constexpr uint32_t kR2Control = 0x100FD7;
constexpr uint8_t kR2Pause = 0x80;
constexpr uint8_t kR2Channel = 4;

// Serial-debug strings.
constexpr uint8_t kSingleStep1[] = {0x10, 0xC0, 0xC1, 0x53};
constexpr uint8_t kSingleStep2[] = {0x10, 0x1F, 0xC1, 0x53};
constexpr uint8_t kDebugMode[] = {0x10, 0x00, 0x00, 0x00};
constexpr uint8_t kLeaveSingleStep[] = {0x10, 0xC0, 0xC1, 0xFF, 0x00};
constexpr uint8_t kLeaveDebug = 0x45;
constexpr uint8_t kRegisterCommand = 0x10;

// ISP port strings.
constexpr uint8_t kSpiCommand = 0x10, kSpiDataRead = 0x11, kSpiEnd = 0x12, kLeaveIsp = 0x24;

// DDC/CI.
constexpr uint8_t kHostAddress = 0x51;
constexpr uint8_t kReplyChecksumSeed = 0x50;
constexpr uint8_t kPartNumberQuery[] = {0xC0, 0x99, 0xEE, 0x0F};
constexpr size_t kPartNumberBytes = 14;

bool Same(std::span<const uint8_t> a, std::span<const uint8_t> b) { return std::ranges::equal(a, b); }

uint32_t Address24(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
}

void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
uint32_t Le32(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

SpiFlashPart FlashPart(const MStarScalerConfig& config) {
  SpiFlashPart part = SpiFlashCatalogue::W25Q80DV();
  part.name = "scaler flash";
  part.size = config.flashSize;
  part.jedecId = config.jedecId;
  part.remsId = 0;
  part.resId.clear();
  return part;
}

}  // namespace

const char* MStarFamilyName(MStarFamily family) { return Row(family).name; }

std::optional<MStarFamily> MStarFamilyFromName(const std::string& name) {
  for (const FamilyRow& row : kFamilies)
    if (name == row.name) return row.family;
  return std::nullopt;
}

// One I2C face of the scaler: its own write and read under the model's lock.
class MStarScaler::Port : public I2cDevice {
 public:
  using WriteFn = bool (MStarScaler::*)(std::span<const uint8_t>);
  using ReadFn = bool (MStarScaler::*)(std::span<uint8_t>);
  Port(std::shared_ptr<MStarScaler> owner, WriteFn write, ReadFn read)
      : owner_(std::move(owner)), write_(write), read_(read) {}
  bool Write(std::span<const uint8_t> data) override {
    return owner_->Locked([&] { return (owner_.get()->*write_)(data); });
  }
  bool Read(std::span<uint8_t> data) override {
    std::fill(data.begin(), data.end(), 0xFF);  // what a NAKed read leaves
    return owner_->Locked([&] { return (owner_.get()->*read_)(data); });
  }
  const std::shared_ptr<MStarScaler>& owner() const { return owner_; }

 private:
  std::shared_ptr<MStarScaler> owner_;
  WriteFn write_;
  ReadFn read_;
};

MStarScaler::MStarScaler(MStarScalerConfig config) : config_(std::move(config)), flash_(FlashPart(config_)) {
  PowerOn();
}

uint64_t MStarScaler::NowUs() const { return Machine::Get().clock().NowUs(); }

std::shared_ptr<I2cDevice> MStarScaler::debugPort() {
  return std::make_shared<Port>(shared_from_this(), &MStarScaler::DebugWrite, &MStarScaler::DebugRead);
}
std::shared_ptr<I2cDevice> MStarScaler::ispPort() {
  return std::make_shared<Port>(shared_from_this(), &MStarScaler::IspWrite, &MStarScaler::IspRead);
}
std::shared_ptr<I2cDevice> MStarScaler::ddcPort() {
  return std::make_shared<Port>(shared_from_this(), &MStarScaler::DdcWrite, &MStarScaler::DdcRead);
}

void MStarScaler::SetBankPointer(uint32_t address, uint32_t value) {
  const uint8_t bytes[] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16)};
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.Load(address, bytes);
}

void MStarScaler::SetStuckStatusBits(uint8_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.stuckStatusBits = bits;
}

void MStarScaler::PowerOn() {
  const FamilyRow& row = Row(config_.family);
  registers_.clear();
  wideRegisters_.clear();
  registers_[row.bank << 8 | row.outputReg] = 0x00;
  registers_[row.bank << 8 | row.enableReg] = 0xFF;  // an input: /WP pulled low
  if (row.ispLock)
    for (uint32_t reg : kLockRegisters) registers_[reg] = config_.ispLocked ? kLockBit : 0;
  if (row.r2) wideRegisters_[kR2Control] = 0x00;
  for (auto [address, value] : config_.registers) (address > 0xFFFF ? wideRegisters_ : registers_)[address] = value;
  debugOpen_ = debugWoken_ = false;
  singleStep1_ = singleStep_ = debugMode_ = false;
  busArmed_ = busControl_ = false;
  channelBits_ = 0;
  channel_.reset();
  pointer_.reset();
  isp_ = false;
  command_.reset();
  dataMode_ = false;
  clocked_ = 0;
}

void MStarScaler::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  PowerOn();
}

bool MStarScaler::TakeFault(FaultKind kind, std::optional<uint32_t> address, size_t unit) {
  for (Fault& f : faults_) {
    if (f.kind != kind || f.times == 0) continue;
    if (f.address && (!address || *address / unit != *f.address / unit)) continue;
    if (f.times != kForever) --f.times;
    return true;
  }
  return false;
}

// ---- serial-debug port

bool MStarScaler::DebugWrite(std::span<const uint8_t> data) {
  if (!debugOpen_) {
    if (!Same(data, config_.debugKey) || TakeFault(FaultKind::RefuseDebugKey)) return false;
    if (config_.debugKeyWakes && !debugWoken_) {
      debugWoken_ = true;  // the port wakes on this one and answers the next
      return false;
    }
    debugOpen_ = true;
    return true;
  }
  if (Same(data, config_.debugKey)) return true;
  if (Same(data, kSingleStep1)) {
    singleStep1_ = true;
    return true;
  }
  if (Same(data, kSingleStep2)) {
    singleStep_ = singleStep1_;
    return true;
  }
  if (Same(data, kDebugMode)) {
    debugMode_ = true;
    return true;
  }
  if (Same(data, kLeaveSingleStep)) {
    singleStep1_ = singleStep_ = false;
    return true;
  }
  if (data.size() == 1) {
    if (data[0] != kLeaveDebug) return BusByte(data[0]);
    debugMode_ = busArmed_ = busControl_ = false;
    channel_.reset();
    channelBits_ = 0;
    pointer_.reset();
    return true;  // the key stays until the monitor restarts
  }
  if (data[0] != kRegisterCommand) return false;
  const bool wide = data.size() == 5 || data.size() == 6;
  if (data.size() < 3 || data.size() > 6 || !RegisterReachable(wide)) return false;
  const uint32_t address = wide ? uint32_t{data[1]} << 24 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 8 | data[4]
                                : uint32_t{data[1]} << 8 | data[2];
  if (data.size() == 3 || data.size() == 5) {
    pointer_ = {address, wide};
    return true;
  }
  WriteRegister(address, wide, data.back());
  return true;
}

bool MStarScaler::BusByte(uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x85) {
    const uint8_t bit = static_cast<uint8_t>(1u << ((byte - 0x80) / 2));
    channelBits_ = static_cast<uint8_t>(byte & 1 ? channelBits_ | bit : channelBits_ & ~bit);
    return true;
  }
  switch (byte) {
    case 0x7F:  // the channel takes effect; the register bus has to be handed over again
      channel_ = channelBits_;
      busArmed_ = busControl_ = false;
      return true;
    case 0x35:
      busArmed_ = true;
      return true;
    case 0x71:
      busControl_ = busArmed_;
      return true;
    case 0x51:
    case 0x53:
    case 0x37:
    case 0x61:
      return true;
  }
  return false;
}

bool MStarScaler::RegisterReachable(bool wide) const {
  if (!singleStep_ || !debugMode_ || !busControl_) return false;
  const FamilyRow& row = Row(config_.family);
  if (wide) return row.r2 && channel_ == kR2Channel;
  return !row.channel || channel_ == row.channel;
}

bool MStarScaler::DebugRead(std::span<uint8_t> data) {
  if (!debugOpen_ || !pointer_ || !RegisterReachable(pointer_->second)) return false;
  auto& file = pointer_->second ? wideRegisters_ : registers_;
  for (uint8_t& b : data) {
    auto it = file.find(pointer_->first);
    b = it == file.end() ? 0 : it->second;
    ++pointer_->first;
  }
  return true;
}

void MStarScaler::WriteRegister(uint32_t address, bool wide, uint8_t value) {
  (wide ? wideRegisters_ : registers_)[address] = value;
  registerWrites_.push_back({address, wide, value});
}

// ---- ISP port and its SPI engine

bool MStarScaler::IspWrite(std::span<const uint8_t> data) {
  if (!isp_) {
    if (!Same(data, config_.ispKey) || TakeFault(FaultKind::RefuseIspKey)) return false;
    const bool running = Row(config_.family).r2 && !(wideRegisters_[kR2Control] & kR2Pause);
    if (IspPathLockedLocked() || running) return false;
    isp_ = true;
    return true;
  }
  if (data.empty()) return false;
  if (Same(data, config_.ispKey)) return true;
  if (data[0] == kSpiCommand && data.size() >= 2) {
    std::span<const uint8_t> command = data.subspan(1);
    const uint8_t opcode = command[0];
    std::optional<uint32_t> address;
    if (command.size() >= 4) address = Address24(command.subspan(1));
    if (opcode == spi::kPageProgram && TakeFault(FaultKind::NakProgram, address, 256)) return false;
    if (flash_.part().eraseOpcodes.count(opcode) && TakeFault(FaultKind::NakErase, address, 4096)) return false;
    EndCommand();
    command_.emplace(command.begin(), command.end());
    return true;
  }
  if (data.size() != 1) return false;
  switch (data[0]) {
    case kSpiDataRead:
      if (!command_) return false;
      dataMode_ = true;
      return true;
    case kSpiEnd:
      EndCommand();
      return true;
    case kLeaveIsp:
      EndCommand();
      ++ispExits_;
      ReadTrailer();
      PowerOn();  // the monitor restarts on its new firmware
      return true;
  }
  return false;
}

void MStarScaler::EndCommand() {
  if (!command_) return;
  std::vector<uint8_t> command = std::move(*command_);
  command_.reset();
  dataMode_ = false;
  const size_t clocked = std::exchange(clocked_, 0);
  spiCommands_.push_back(command);
  if (clocked) return;  // a read command: the flash answered as it was clocked
  const uint8_t opcode = command[0];
  const bool writes =
      opcode == spi::kWriteStatus || opcode == spi::kPageProgram || flash_.part().eraseOpcodes.count(opcode);
  if (writes && WriteProtectedLocked()) {
    ++blocked_;
    return;
  }
  if (opcode == spi::kPageProgram && command.size() > 4 &&
      TakeFault(FaultKind::CorruptProgram, Address24(std::span<const uint8_t>(command).subspan(1)), 256))
    command[4] ^= 0x01;
  flash_.Transfer(command, {}, NowUs());
}

bool MStarScaler::IspRead(std::span<uint8_t> data) {
  if (!isp_ || !command_ || !dataMode_) return false;
  const std::vector<uint8_t>& command = *command_;
  if (command[0] == spi::kRead && command.size() >= 4) {
    const uint32_t start = Address24(std::span<const uint8_t>(command).subspan(1));
    if (TakeFault(FaultKind::NakRead, start, 4096)) return false;
    const uint32_t at = static_cast<uint32_t>((start + clocked_) % flash_.size());
    const uint8_t header[] = {spi::kRead, static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8),
                              static_cast<uint8_t>(at)};
    flash_.Transfer(header, data, NowUs());
    if (clocked_ == 0 && !data.empty() && TakeFault(FaultKind::CorruptRead, start, 4096)) data[0] ^= 0x01;
  } else {
    // Other commands answer from their start: clock them again to where this read begins.
    std::vector<uint8_t> answer(clocked_ + data.size());
    flash_.Transfer(command, answer, NowUs());
    if (command[0] == spi::kReadStatus1)
      for (uint8_t& b : answer) b |= config_.stuckStatusBits;
    std::copy(answer.begin() + static_cast<std::ptrdiff_t>(clocked_), answer.end(), data.begin());
  }
  clocked_ += data.size();
  return true;
}

void MStarScaler::ReadTrailer() {
  if (!config_.monitor.trailerAddress) return;
  const size_t at = *config_.monitor.trailerAddress;
  if (at > flash_.size() || flash_.size() - at < kMStarTrailerBytes) return;
  std::span<const uint8_t> block(flash_.bytes().data() + at, kMStarTrailerBytes);
  if (auto version = MStarTrailerVersion(block, config_.trailerKey)) config_.monitor.packageVersion = *version;
}

// ---- DDC/CI

namespace {
std::vector<uint8_t> Frame(std::vector<uint8_t> data, bool withLength = true) {
  std::vector<uint8_t> frame = {MStarScaler::kDdcAddress};
  if (withLength) frame.push_back(static_cast<uint8_t>(0x80 | data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  uint8_t check = kReplyChecksumSeed;
  for (uint8_t b : frame) check ^= b;
  frame.push_back(check);
  return frame;
}
std::vector<uint8_t> Text(std::vector<uint8_t> head, const std::string& text) {
  head.insert(head.end(), text.begin(), text.end());
  return head;
}
}  // namespace

bool MStarScaler::DdcWrite(std::span<const uint8_t> data) {
  // The hub sends the packet after the address phase (6E): 51 80|n payload checksum.
  if (data.size() < 3 || data[0] != kHostAddress || !(data[1] & 0x80) || (data[1] & 0x7Fu) + 3u != data.size())
    return true;  // not a packet for us: taken and ignored, as a display does
  uint8_t check = kDdcAddress;
  for (uint8_t b : data.first(data.size() - 1)) check ^= b;
  if (check != data.back()) return true;
  std::span<const uint8_t> payload = data.subspan(2, data.size() - 3);
  ddcRequests_.emplace_back(payload.begin(), payload.end());
  reply_ = Same(payload, kPartNumberQuery) ? DdcAnswer(payload) : Frame(DdcAnswer(payload));
  replyReadyUs_ = NowUs() + config_.monitor.replyLatencyMs * 1000;
  return true;
}

std::vector<uint8_t> MStarScaler::DdcAnswer(std::span<const uint8_t> p) {
  MStarMonitorInfo& m = config_.monitor;
  if (Same(p, kPartNumberQuery)) {
    std::string number = m.partNumber;
    number.resize(kPartNumberBytes, '\0');
    return Frame({number.begin(), number.end()}, false);
  }
  if (p.size() < 3 || p[0] != 0xCD) return {};
  const std::vector<uint8_t> echo = {p[0], p[1], p[2], 0x00};
  std::vector<uint8_t> out = echo;
  if (p[1] == 0x01 && p.size() == 3) {
    switch (p[2]) {
      case 0x07:
        out.insert(out.end(), m.state.begin(), m.state.end());
        return out;
      case 0x0B:
        return Text(echo, m.modelName);
      case 0x80:
        return Text(echo, m.extendedModelName);
      case 0x20:
        PutLe32(out, m.combinationId);
        return out;
      case 0xE2:
        return Text(echo, m.serialNumber);
      case 0x06:
        PutBe32(out, m.packageVersion);
        return out;
      case 0x22:
        PutBe32(out, m.monitorPackageVersion);
        return out;
    }
    return {};
  }
  if (p[1] == 0x03 && p[2] == 0x22 && p.size() == 7) {
    m.monitorPackageVersion = uint32_t{p[3]} << 24 | uint32_t{p[4]} << 16 | uint32_t{p[5]} << 8 | p[6];
    return {};
  }
  if (p[1] == 0x03 && p[2] == 0x30 && p.size() == 7) {
    scheduleConfig_.assign(p.begin() + 3, p.end());
    return {};
  }
  if (p[1] == 0x99 && p.size() == 3) {
    switch (p[2]) {
      case 0xCA:
        return Text({}, m.ladmFwVersion);
      case 0xC9:
        return Text({}, m.ladmModelName);
      case 0xCC:
        return Text({}, m.ladmSerialNumber);
      case 0xCE:
        return {m.ladmHardwareType};
      case 0xD3:
        return {static_cast<uint8_t>(m.osd[1]), 0x00, static_cast<uint8_t>(m.osd[0]), 0x00};
    }
    return {};
  }
  if (p[1] == 0x99 && p[2] == 0xD4 && p.size() == 11) {
    m.osd = {Le32(p.subspan(7, 4)), Le32(p.subspan(3, 4))};
    return {};
  }
  return {};
}

bool MStarScaler::DdcRead(std::span<uint8_t> data) {
  if (NowUs() < replyReadyUs_) return false;  // still working on it
  std::vector<uint8_t> reply = reply_.empty() ? Frame({}) : reply_;
  if (!ddcFaults_.empty()) {
    DdcFault& f = ddcFaults_.front();
    switch (f.kind) {
      case DdcFaultKind::BadChecksum:
        reply.back() ^= 0x01;
        break;
      case DdcFaultKind::WrongAddress:
        reply[0] = 0x6C;
        break;
      case DdcFaultKind::Length61:
        if (reply.size() > 1) reply[1] = 0xBD;
        break;
      case DdcFaultKind::Raw:
        reply = f.raw;
        break;
    }
    if (f.times != kForever && --f.times == 0) ddcFaults_.pop_front();
  }
  std::fill(data.begin(), data.end(), 0x00);
  std::copy_n(reply.begin(), std::min(reply.size(), data.size()), data.begin());
  return true;
}

// ---- state

uint8_t MStarScaler::Value(uint32_t address) const {
  auto it = registers_.find(address);
  return it == registers_.end() ? uint8_t{0} : it->second;
}

bool MStarScaler::WriteProtectedLocked() const {
  const FamilyRow& row = Row(config_.family);
  const uint32_t bank = uint32_t{row.bank} << 8;
  return (Value(bank | row.outputReg) & row.wpPin) != row.wpPin || (Value(bank | row.enableReg) & row.wpPin) != 0;
}

bool MStarScaler::IspPathLockedLocked() const {
  return Row(config_.family).ispLock && ((Value(kLockRegisters[0]) | Value(kLockRegisters[1])) & kLockBit);
}

bool MStarScaler::debugOpen() const {
  return Locked([&] { return debugOpen_; });
}
bool MStarScaler::singleStep() const {
  return Locked([&] { return singleStep_; });
}
bool MStarScaler::debugMode() const {
  return Locked([&] { return debugMode_; });
}
bool MStarScaler::busControl() const {
  return Locked([&] { return busControl_; });
}
std::optional<uint8_t> MStarScaler::channel() const {
  return Locked([&] { return channel_; });
}
bool MStarScaler::inIsp() const {
  return Locked([&] { return isp_; });
}
bool MStarScaler::writeProtected() const {
  return Locked([&] { return WriteProtectedLocked(); });
}
bool MStarScaler::ispPathLocked() const {
  return Locked([&] { return IspPathLockedLocked(); });
}
bool MStarScaler::r2Paused() const {
  return Locked([&] {
    auto it = wideRegisters_.find(kR2Control);
    return Row(config_.family).r2 && it != wideRegisters_.end() && (it->second & kR2Pause);
  });
}
uint8_t MStarScaler::Register(uint32_t address) const {
  return Locked([&] {
    const auto& file = address > 0xFFFF ? wideRegisters_ : registers_;
    auto it = file.find(address);
    return it == file.end() ? uint8_t{0} : it->second;
  });
}
void MStarScaler::SetRegister(uint32_t address, uint8_t value) {
  Locked([&] { (address > 0xFFFF ? wideRegisters_ : registers_)[address] = value; });
}
std::vector<MStarRegisterWrite> MStarScaler::RegisterWrites() const {
  return Locked([&] { return registerWrites_; });
}
int MStarScaler::ispExits() const {
  return Locked([&] { return ispExits_; });
}
std::vector<std::vector<uint8_t>> MStarScaler::SpiCommands() const {
  return Locked([&] { return spiCommands_; });
}
size_t MStarScaler::blockedByWriteProtect() const {
  return Locked([&] { return blocked_; });
}
std::vector<std::vector<uint8_t>> MStarScaler::DdcRequests() const {
  return Locked([&] { return ddcRequests_; });
}
std::vector<uint8_t> MStarScaler::scheduleConfig() const {
  return Locked([&] { return scheduleConfig_; });
}
void MStarScaler::ClearLogs() {
  Locked([&] {
    registerWrites_.clear();
    spiCommands_.clear();
    ddcRequests_.clear();
  });
}

void MStarScaler::Inject(FaultKind kind, uint64_t times, std::optional<uint32_t> address) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({kind, times, address});
}
void MStarScaler::InjectDdc(DdcFaultKind kind, uint64_t times, std::vector<uint8_t> raw) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (times) ddcFaults_.push_back({kind, times, std::move(raw)});
}
void MStarScaler::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  ddcFaults_.clear();
}

std::shared_ptr<MStarScaler> AttachMStarScaler(HubVendor& hub, MStarScalerConfig config) {
  auto scaler = std::make_shared<MStarScaler>(std::move(config));
  const MStarScalerConfig& c = scaler->config();
  hub.i2c().Attach(c.debugAddress, scaler->debugPort());
  hub.i2c().Attach(c.ispAddress, scaler->ispPort());
  if (c.ddcci) hub.i2c().Attach(MStarScaler::kDdcAddress, scaler->ddcPort());
  if (c.wireRelay) {
    hub.WireRelayPort(0, c.ispAddress);
    hub.WireRelayPort(1, c.debugAddress);
    hub.WireRelayPort(3, c.debugAddress);
  }
  return scaler;
}

std::shared_ptr<MStarScaler> FindMStarScaler(const std::string& chipName, uint8_t debugAddress) {
  HubVendor* hub = FindHubVendor(chipName);
  if (!hub) return nullptr;
  auto port = std::dynamic_pointer_cast<MStarScaler::Port>(hub->i2c().Find(debugAddress));
  return port ? port->owner() : nullptr;
}

}  // namespace sim

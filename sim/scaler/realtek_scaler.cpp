// The Realtek scaler of a monitor behind the hub, as the chip answers: its ISP register window
// over an SPI flash, its debug channel with the two banks and DDC/CI. What the model decides
// where the host's side leaves it open is listed in sim/include/sim/realtek_scaler.h.
#include "sim/realtek_scaler.h"

#include <algorithm>
#include <array>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/realtek_scaler_image.h"

namespace sim {

namespace {

// ISP window registers.
enum : uint8_t {
  kControl = 0x60,
  kOpcode = 0x61,
  kWriteEnableOpcode = 0x62,
  kAddress2 = 0x64,
  kAddress1 = 0x65,
  kAddress0 = 0x66,
  kResult = 0x67,
  kReadOpcode = 0x6A,
  kProgramOpcode = 0x6D,
  kStatus = 0x6F,
  kData = 0x70,
  kLength = 0x71,
  kEnd2 = 0x72,
  kEnd1 = 0x73,
  kEnd0 = 0x74,
  kCrc = 0x75,
  kMcu = 0xEE,
  kPortIndex = 0xF4,
  kPortData = 0xF5,
};
// Arming values have bit 0 clear. The host writes one to kControl and then the same value with bit
// 0 set to start: 0x46 then 0x47 runs a read instruction.
constexpr uint8_t kArmRead = 0x46, kArmWrite = 0x68, kArmErase = 0xB8;
// In kStatus the program and CRC bits are orders when written and busy flags when read. kFifoReady
// is only ever reported.
constexpr uint8_t kIspMode = 0x80, kProgramBit = 0x20, kFifoReady = 0x10, kCrcBit = 0x04;
constexpr uint8_t kRestartBit = 0x02;
constexpr uint8_t kPortSelect = 0x9F;
// Matches the reach of kLength, one byte holding the length minus one: 0 to 255 stand for 1 to 256
// bytes.
constexpr size_t kFifoSize = 256;
constexpr uint64_t kStretchLimitUs = 100000;  // the longest the scaler holds the clock
constexpr uint8_t kSrp0 = 0x80;

// Debug channel and mode registers.
constexpr uint8_t kProbe = 0x23, kModeRegister = 0x71, kCommandRegister = 0xCA;
constexpr uint8_t kSource = 0x51;

// DDC/CI opcodes.
constexpr uint8_t kGetVcp = 0x01, kVcpReply = 0x02, kSetVcp = 0x03, kPacketVersion = 0x53, kVendorQuery = 0xCB,
                  kPartNumberQuery = 0xC0;
// The text and number codes are read in two steps: Set VCP stores a selector and an index, then
// Get VCP fetches the four bytes they point at.
constexpr uint8_t kTextVcp = 0xF5, kNumberVcp = 0xF8, kScheduleVcp = 0xF2;
constexpr uint8_t kModelName = 0x8D, kSerialNumber = 0x8C, kFwPacketVersion = 0x9D, kMonitorPacketVersion = 0x9C,
                  kCombinationId = 0x8E;
constexpr size_t kPartNumberBytes = 14;

std::string Dotted(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
         "." + std::to_string(v & 0xFF);
}

// Takes one use from a fault counter and tells whether the fault strikes now. A count of 2 gives
// true, true, false; kForever is not counted down. Calling it spends a use, so callers test their
// other conditions first.
bool Consume(uint64_t& count) {
  if (count == 0) return false;
  if (count != RealtekScaler::kForever) --count;
  return true;
}

}  // namespace

// CRC-8 with polynomial 0x07, start value 0, no bit reflection and no final XOR. Empty data gives
// 0 and the single byte 0x01 gives 0x07.
uint8_t RealtekScalerCrc8(std::span<const uint8_t> data) {
  // Built once, on the first call; initialisation of a function-local static is thread-safe.
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint8_t c = static_cast<uint8_t>(i);
      for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
      t[i] = c;
    }
    return t;
  }();
  uint8_t crc = 0;
  for (uint8_t b : data) crc = table[crc ^ b];
  return crc;
}

// Copies the W25Q80DV entry and replaces identity and size, so whatever else the catalogue
// describes stays as for that part. The last JEDEC byte, 0x16, agrees with the size: 2^22 bytes
// are 4 MiB.
SpiFlashPart RealtekScalerConfig::DefaultFlash() {
  SpiFlashPart part = SpiFlashCatalogue::W25Q80DV();
  part.name = "W25Q32JV";
  part.jedecId = 0xEF4016;
  part.remsId = 0xEF15;
  part.resId = {0x15};
  part.size = 4u << 20;
  return part;
}

// The initialisers read config_, since the parameter has been moved from; config_ must therefore
// stay declared ahead of the members that use it. The & 1 keeps running_ a valid index into the
// two banks.
RealtekScaler::RealtekScaler(RealtekScalerConfig config)
    : config_(std::move(config)),
      flash_(config_.flash),
      debug_(config_.debugMode),
      running_(config_.runningBank & 1),
      fifo_(kFifoSize, 0xFF),
      vcp_(config_.vcp),
      monitorVersion_(config_.monitorPacketVersion) {}

// Time is that of the simulated machine, so busy periods and signing end only when its clock moves
// on.
uint64_t RealtekScaler::NowUs() const { return Machine::Get().clock().NowUs(); }

void RealtekScaler::Note(std::string what) { notes_.push_back(std::move(what)); }

// --- the three faces -----------------------------------------------------------------------

bool RealtekScaler::Write(uint8_t address, std::span<const uint8_t> data) {
  // The public entry points take the mutex and the private helpers expect it held. It is not
  // recursive, so a helper must not call a public method.
  std::lock_guard<std::mutex> lock(mutex_);
  switch (address & 0xFE) {
    case kIspAddress:
      return IspWrite(data);
    case kDdcAddress:
      // The order matters: in debug mode the address does not answer anyway, and testing debug_
      // first keeps such a write from using up an injected NACK.
      return !debug_ && !Consume(ddcNacks_) && DdcWrite(data);
    case kDebugAddress:
      return debug_ && DebugWrite(data);
  }
  return false;
}

bool RealtekScaler::Read(uint8_t address, std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (address & 0xFE) {
    case kIspAddress:
      IspRead(ispPointer_, data);  // a read without a register byte goes on where the last left
      return true;
    case kDdcAddress:
      if (debug_ || Consume(ddcNacks_)) return false;
      DdcRead(data);
      return true;
    case kDebugAddress:
      if (!debug_) return false;
      // A read that names no register gets the command register, where most command answers wait;
      // commands 1 and 6 answer at kModeRegister instead.
      DebugRead(kCommandRegister, data);
      return true;
  }
  return false;
}

bool RealtekScaler::WriteRead(uint8_t address, std::span<const uint8_t> out, std::span<uint8_t> in) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t face = address & 0xFE;
    // DDC/CI and the debug channel exclude each other: debug_ decides which of the two addresses
    // acknowledges. The ISP address answers in both modes.
    if ((face == kDdcAddress && debug_) || (face == kDebugAddress && !debug_)) return false;
    if (out.size() == 1) {
      if (face == kIspAddress) {
        IspRead(out[0], in);
        return true;
      }
      if (face == kDebugAddress) {
        DebugRead(out[0], in);
        return true;
      }
    }
    if (face == kDdcAddress) {
      // One transaction: a register byte alone is ignored and the reply is read.
      if (Consume(ddcNacks_)) return false;
      // The request is handled before the read half, so its reply goes out in the same
      // transaction.
      DdcWrite(out);
      DdcRead(in);
      return true;
    }
  }
  // Reached by the ISP and debug faces when the write part is not exactly one byte, and by unknown
  // addresses. The block above has released the mutex by now, which it must, as Write and Read
  // lock it themselves.
  return Write(address, out) && Read(address, in);
}

// --- ISP window ----------------------------------------------------------------------------

uint32_t RealtekScaler::Address() const {
  // Big-endian 24 bits: 0x01, 0x02, 0x03 in the three registers give 0x010203.
  return static_cast<uint32_t>(regs_[kAddress2]) << 16 | regs_[kAddress1] << 8 | regs_[kAddress0];
}

void RealtekScaler::Spi(std::span<const uint8_t> out, std::span<uint8_t> in) {
  // The flash refuses a status write while SRP0 is set and /WP is held low.
  if (!out.empty() && out[0] == spi::kWriteStatus && (flash_.ReadStatus(spi::kReadStatus1, NowUs()) & kSrp0) &&
      WpAssertedLocked()) {
    // The host sees no error, as on the real bus; only the note and the unchanged status tell. The
    // in buffer is left as it was.
    Note("status write refused: SRP0 with /WP asserted");
    return;
  }
  flash_.Transfer(out, in, NowUs());
}

void RealtekScaler::WriteEnable() {
  // A zero in the opcode register means that no write enable is sent, and the flash then decides
  // what becomes of the write that follows.
  if (regs_[kWriteEnableOpcode]) {
    const uint8_t op[] = {regs_[kWriteEnableOpcode]};
    Spi(op);
  }
}

// Models clock stretching by moving the simulated clock instead of waiting. A flash busy for 3000
// us costs 3000 us here; one busy for 400000 us costs 100000, and the host has to poll through the
// other 300000.
void RealtekScaler::Stretch() {
  uint64_t now = NowUs(), until = flash_.busyUntilUs();
  if (until > now) Machine::Get().clock().AdvanceUs(std::min(until - now, kStretchLimitUs));
}

// The first byte names the register and the values go to it and its successors: {0x64, 1, 2, 3}
// fills 0x64 to 0x66. kData does not advance, so a long write streams into the FIFO. The pointer
// is kept for a later read without a register byte.
bool RealtekScaler::IspWrite(std::span<const uint8_t> data) {
  if (data.empty()) return true;
  uint8_t reg = data[0];
  ispPointer_ = reg;
  for (uint8_t value : data.subspan(1)) {
    if (reg == kMcu && (value & kRestartBit)) {
      regs_[kMcu] = value;
      // The restart takes place even when the write is reported as not acknowledged, so a host
      // that sees the NACK must not conclude that the chip kept running. A plain restart write
      // continues with the next byte at the same register.
      bool nack = Consume(nackRestarts_);
      Restart();
      if (nack) return false;
      continue;
    }
    IspRegisterWrite(reg, value);
    if (reg != kData) ispPointer_ = ++reg;
  }
  return true;
}

void RealtekScaler::IspRegisterWrite(uint8_t reg, uint8_t value) {
  switch (reg) {
    case kControl:
      // Bit 0 clear only arms; bit 0 set starts, and Instruction compares the value with what was
      // armed before.
      if ((value & 1) == 0) {
        armed_ = value;
        regs_[kControl] = value;
        return;
      }
      regs_[kControl] = value;
      Instruction(value);
      return;
    case kStatus:
      // The mode bit is taken over first, and by every write, so an order has to carry it too:
      // 0xA0 programs and 0x84 starts a CRC, while a bare 0x20 leaves ISP mode and Program then
      // refuses. The value is not kept in regs_; reads compose the status anew.
      isp_ = (value & kIspMode) != 0;
      if (value & kProgramBit) Program();
      if (value & kCrcBit) StartCrc();
      return;
    case kData:
      if (!isp_) {
        Note("FIFO write outside ISP mode");
        return;
      }
      // Past 256 bytes the buffer wraps and overwrites its start, while fifoCount_ goes on
      // counting until Program resets it.
      fifo_[fifoCount_ % kFifoSize] = value;
      ++fifoCount_;
      return;
    case kReadOpcode:
      regs_[reg] = value;
      // Writing the read opcode latches the address, so the address registers must be set first.
      // Changing them afterwards does not move the open port until the opcode is written again.
      portAddress_ = Address();
      portOpen_ = true;
      return;
    case kPortIndex:
      // A 16-bit register is reached in four writes: index 0x9F, data high byte, index low byte,
      // data value. 0x9F, 0x12, 0x34, 0xAB stores 0xAB in register 0x1234. While the low byte is
      // awaited, 0x9F counts as that byte and not as a new selection, hence the test for
      // Port::Low.
      if (value == kPortSelect && port_ != Port::Low) {
        port_ = Port::High;
      } else if (port_ == Port::Low) {
        portRegister_ = static_cast<uint16_t>(portRegister_ | value);
        port_ = Port::Ready;
      } else {
        Note("16-bit port index out of turn");
      }
      return;
    case kPortData:
      if (port_ == Port::High) {
        portRegister_ = static_cast<uint16_t>(value << 8);
        port_ = Port::Low;
      } else if (port_ == Port::Ready) {
        // The port stays Ready, so the same register can be written or read again without a new
        // selection.
        regs16_[portRegister_] = value;
      } else {
        Note("16-bit port data out of turn");
      }
      return;
  }
  regs_[reg] = value;
}

void RealtekScaler::IspRead(uint8_t reg, std::span<uint8_t> data) {
  // Successive registers are read, but kData repeats, each time yielding the next flash byte. An
  // empty read merely sets the pointer.
  for (uint8_t& b : data) {
    b = IspRegisterRead(reg);
    if (reg != kData) ++reg;
  }
  ispPointer_ = reg;
}

uint8_t RealtekScaler::IspRegisterRead(uint8_t reg) {
  const uint64_t now = NowUs();
  switch (reg) {
    case kControl:
      // Nothing runs in the background: the busy flags are cleared when the host looks and the
      // flash has finished by the simulated clock.
      if (engineBusy_ && !flash_.Busy(now)) engineBusy_ = false;
      return static_cast<uint8_t>((regs_[kControl] & 0xFE) | (engineBusy_ ? 1 : 0));
    case kStatus: {
      if (programming_ && !flash_.Busy(now)) programming_ = false;
      // Has to come before the bits are put together, so that a CRC whose flash has become idle
      // shows as done in this very read.
      if (crcRunning_ && !flash_.Busy(now)) FinishCrc();
      uint8_t v = isp_ ? kIspMode : 0;
      if (programming_) v |= kProgramBit;
      if (!programming_ && !flash_.Busy(now)) v |= kFifoReady;
      if (crcRunning_) v |= kCrcBit;
      return v;
    }
    case kData: {
      if (!isp_ || !portOpen_) {
        Note("data port read outside ISP mode or before its opcode");
        return 0xFF;
      }
      // Each byte is a flash transaction of its own with opcode and full address, so the address
      // is advanced here, wrapping at 24 bits.
      const uint8_t op[] = {regs_[kReadOpcode], static_cast<uint8_t>(portAddress_ >> 16),
                            static_cast<uint8_t>(portAddress_ >> 8), static_cast<uint8_t>(portAddress_)};
      uint8_t byte[1];
      Spi(op, byte);
      portAddress_ = (portAddress_ + 1) & 0xFFFFFF;
      return byte[0];
    }
    case kCrc:
      // The result register can be read without polling the status first; while the flash is still
      // busy it returns the previous CRC.
      if (crcRunning_ && !flash_.Busy(now)) FinishCrc();
      return crc_;
    case kPortData:
      if (port_ != Port::Ready) {
        Note("16-bit port read out of turn");
        return 0;
      }
      return static_cast<uint8_t>(regs16_[portRegister_]);
  }
  return regs_[reg];
}

// Runs one flash instruction if the start value matches the arming value, for example 0xB8
// followed by 0xB9 for an erase. An accepted start uses up the arming, so the next one must be
// armed again, even if this one fails for want of ISP mode.
void RealtekScaler::Instruction(uint8_t control) {
  const uint8_t arm = control & 0xFE;
  if (armed_ != arm || (arm != kArmRead && arm != kArmWrite && arm != kArmErase)) {
    Note("instruction start without its arming value");
    return;
  }
  armed_ = 0;
  if (!isp_) {
    Note("instruction outside ISP mode");
    return;
  }
  const uint8_t opcode = regs_[kOpcode];
  if (arm == kArmRead) {
    const uint8_t op[] = {opcode};
    // The three answer bytes land in 0x67 to 0x69, right below kReadOpcode; a longer span would
    // overwrite that register.
    Spi(op, std::span<uint8_t>(regs_ + kResult, 3));
    return;
  }
  WriteEnable();
  if (arm == kArmWrite) {
    // The write instruction carries one data byte, taken from the highest address register rather
    // than from the FIFO.
    const uint8_t op[] = {opcode, regs_[kAddress2]};
    Spi(op);
    Stretch();
  } else {
    // An erase does not stretch the clock, unlike the write above; the host watches bit 0 of
    // kControl until the flash is idle.
    const uint8_t op[] = {opcode, regs_[kAddress2], regs_[kAddress1], regs_[kAddress0]};
    Spi(op);
  }
  engineBusy_ = true;
}

void RealtekScaler::Program() {
  if (!isp_) {
    Note("program outside ISP mode");
    return;
  }
  const size_t length = size_t{regs_[kLength]} + 1;
  if (fifoCount_ < length) Note("program of more bytes than the FIFO holds");
  std::vector<uint8_t> op = {regs_[kProgramOpcode], regs_[kAddress2], regs_[kAddress1], regs_[kAddress0]};
  // Bytes the host did not supply go out as 0xFF, which leaves flash cells as they are. The FIFO
  // is then emptied, so each program needs its own data.
  for (size_t i = 0; i < length; ++i) op.push_back(i < fifoCount_ ? fifo_[i % kFifoSize] : 0xFF);
  fifoCount_ = 0;
  if (Consume(corruptPrograms_)) {
    // The search skips the four opcode and address bytes, so only data is damaged: a first
    // non-zero byte of 0x0C becomes 0x08. Data of nothing but zeros stays intact, though the fault
    // is spent.
    auto bit = std::find_if(op.begin() + 4, op.end(), [](uint8_t b) { return b != 0; });
    if (bit != op.end()) *bit = static_cast<uint8_t>(*bit & (*bit - 1));  // its lowest 1 bit lost
  }
  // The write enable goes right before the program, because a flash drops its write-enable latch
  // after each one.
  WriteEnable();
  Spi(op);
  Stretch();
  programming_ = true;
  // Makes the next Restart begin a signing period.
  programmedSinceRestart_ = true;
}

void RealtekScaler::StartCrc() {
  if (!isp_) {
    Note("CRC outside ISP mode");
    return;
  }
  crcRunning_ = true;
  // With an idle flash the result is there at once. Otherwise a later read of kStatus or kCrc
  // finishes it, so the CRC covers the bytes of a program still under way.
  if (!flash_.Busy(NowUs())) FinishCrc();
}

void RealtekScaler::FinishCrc() {
  crcRunning_ = false;
  const uint32_t start = Address();
  // Both ends are taken when the CRC finishes, not when it is ordered. The end is inclusive:
  // 0x1000 to 0x1FFF covers 4096 bytes, and the check below keeps the span inside the flash.
  const uint32_t end = static_cast<uint32_t>(regs_[kEnd2]) << 16 | regs_[kEnd1] << 8 | regs_[kEnd0];
  if (end < start || end >= flash_.size()) {
    Note("CRC range ends before its start or past the flash");
    crc_ = 0;
    return;
  }
  const auto& bytes = flash_.bytes();
  crc_ = RealtekScalerCrc8(std::span<const uint8_t>(bytes.data() + start, end - start + 1));
}

// --- restart and boot ----------------------------------------------------------------------

void RealtekScaler::Restart() {
  // Clears what the chip holds in registers and buffers, but not the flash, the VCP values, the
  // schedule or the records for tests. As regs16_ is emptied too, the GPIO writes that released
  // /WP are lost and have to be repeated.
  ++restarts_;
  isp_ = false;
  std::fill(std::begin(regs_), std::end(regs_), 0);
  regs16_.clear();
  port_ = Port::Idle;
  armed_ = 0;
  engineBusy_ = programming_ = crcRunning_ = portOpen_ = false;
  fifoCount_ = 0;
  answer_.reset();
  ddcReply_.clear();
  std::fill(std::begin(vcpSelector_), std::end(vcpSelector_), 0);
  std::fill(std::begin(vcpIndex_), std::end(vcpIndex_), 0);
  // A restart signs only if something was programmed since the last one. A signMs of 500 ends
  // signing 500000 us from now. signDoneUs_ stays set afterwards, which is how command 6 tells
  // "signed" from "nothing to sign".
  if (programmedSinceRestart_) signDoneUs_ = NowUs() + config_.signMs * 1000;
  programmedSinceRestart_ = false;
  if (config_.bootRule == RealtekScalerConfig::BootRule::Command7) {
    debug_ = true;  // this firmware keeps its debug channel until command 7
    return;
  }
  debug_ = false;
  Boot();
}

bool RealtekScaler::Signing() const { return signDoneUs_ && NowUs() < *signDoneUs_; }

bool RealtekScaler::Blank(uint32_t address, size_t length) const {
  const auto& bytes = flash_.bytes();
  // A bank outside the flash counts as blank, and one that reaches past the end is judged by the
  // part inside, so callers need no range check of their own.
  if (address >= bytes.size()) return true;
  length = std::min(length, bytes.size() - address);
  return std::all_of(bytes.begin() + address, bytes.begin() + address + length, [](uint8_t b) { return b == 0xFF; });
}

// Changes banks only if the other bank carries the complete user flag and its first 4 KiB are not
// blank; otherwise the running bank stays. An empty configured flag turns the change off.
void RealtekScaler::Boot() {
  const RealtekScalerBank& next = config_.banks[Other()];
  auto& bytes = flash_.bytes();
  const auto& flag = config_.userFlag;
  if (flag.empty() || next.userFlag + flag.size() > bytes.size()) return;
  if (!std::equal(flag.begin(), flag.end(), bytes.begin() + next.userFlag)) return;
  if (Blank(next.code, 0x1000)) return;
  // The firmware takes the new bank and clears the old bank's flag sector.
  const uint32_t old = config_.banks[running_].userFlag & ~0xFFFu;
  // The whole 4 KiB sector around the flag goes, so a flag at 0x1FF120 clears from 0x1FF000.
  // Without this the next Boot would find the old bank's flag and change back. The bytes are set
  // directly, with no flash command and no busy time.
  if (old + 0x1000 <= bytes.size()) std::fill_n(bytes.begin() + old, 0x1000, 0xFF);
  running_ = Other();
}

// --- debug channel -------------------------------------------------------------------------

bool RealtekScaler::DebugWrite(std::span<const uint8_t> data) {
  if (data.size() < 2) return true;  // a register byte alone points a read
  if (data[0] == kModeRegister) {
    // Writing exactly {0x71, 1} leaves debug mode; from then on DDC/CI answers again and this
    // address does not.
    if (data[1] == 1 && data.size() == 2)
      debug_ = false;
    else
      Note("debug mode register: unknown value");
    return true;
  }
  if (data[0] == kCommandRegister && data.size() == 2) {
    Command(data[1]);
    return true;
  }
  Note("debug channel: write to an unknown register");
  return true;
}

void RealtekScaler::Command(uint8_t command) {
  // Recorded before any check, so tests see unknown commands as well. Dropping the old answer
  // first makes a command that is not ready read as zeros instead of as its predecessor's result.
  commands_.push_back(command);
  answer_.reset();
  if (command < 1 || command > 8) {
    Note("debug channel: unknown command");
    return;
  }
  auto& wait = notReady_[command];
  const bool notReady = Consume(wait);
  const RealtekScalerBank& next = config_.banks[Other()];
  // Answers repeat the command register and then give the address big-endian: 0x001FE000 becomes
  // CA 00 1F E0 00.
  auto address = [](uint32_t a) {
    return std::vector<uint8_t>{kCommandRegister, static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                                static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
  };
  switch (command) {
    case 1:
      // The one command that answers while not ready: its second byte is 1 for not ready and 0 for
      // ready.
      answer_ = Answer{kModeRegister, {kCommandRegister, static_cast<uint8_t>(notReady ? 1 : 0)}};
      return;
    case 2:
      // Just bits 16 to 23 of the code address are sent: a bank at 0x100000 answers CA 10 00 00.
      if (!notReady)
        answer_ = Answer{kCommandRegister, {kCommandRegister, static_cast<uint8_t>(next.code >> 16), 0, 0}};
      return;
    case 3:
      if (!notReady) answer_ = Answer{kCommandRegister, address(next.verifyKey)};
      return;
    case 4:
      if (!notReady) answer_ = Answer{kCommandRegister, address(next.userFlag)};
      return;
    case 5:
      if (!notReady) answer_ = Answer{kCommandRegister, address(next.signature)};
      return;
    case 6: {
      // While signing runs there is no answer and the host reads zeros. Afterwards it gets
      // signState, or 0 if no signing was ever started.
      if (!notReady && !Signing())
        answer_ = Answer{kModeRegister, {kCommandRegister, static_cast<uint8_t>(signDoneUs_ ? config_.signState : 0)}};
      return;
    }
    case 7:
      if (notReady) return;
      if (Blank(next.code, 0x1000)) {
        Note("command 7: the other bank holds no code");
        return;
      }
      {
        // The target is fixed before Restart, which may change running_ itself through Boot.
        // Setting running_ and debug_ afterwards overrides whatever the boot rule chose.
        const unsigned target = Other();
        Restart();
        running_ = target;
        debug_ = false;
      }
      return;
    case 8:
      if (!notReady) answer_ = Answer{kCommandRegister, address(config_.banks[running_].verifyKey)};
      return;
  }
}

void RealtekScaler::DebugRead(uint8_t reg, std::span<uint8_t> data) {
  // Zeros stand for "no answer", be it a wrong register, a command not ready or a read longer than
  // the answer.
  std::fill(data.begin(), data.end(), 0);
  if (reg == kProbe) {
    if (!data.empty()) data[0] = kProbe;
    return;
  }
  if (!answer_ || answer_->reg != reg) return;
  std::copy_n(answer_->bytes.begin(), std::min(answer_->bytes.size(), data.size()), data.begin());
}

// --- DDC/CI --------------------------------------------------------------------------------

bool RealtekScaler::DdcWrite(std::span<const uint8_t> data) {
  if (data.size() < 2) return true;  // a register byte alone (the first half of a read)
  if (data[0] == kModeRegister) {
    // Every byte after the register must match the configured switch, in length too.
    if (std::equal(data.begin() + 1, data.end(), config_.debugSwitch.begin(), config_.debugSwitch.end())) {
      debug_ = true;
      answer_.reset();
    } else {
      Note("DDC/CI: a wrong debug-mode switch");
    }
    return true;
  }
  if (data[0] != kSource) {
    Note("DDC/CI: a write that is no request");
    return true;
  }
  // The checksum is the XOR of the destination address and all bytes before the last. For 51 82 01
  // 10 AC: 6E ^ 51 ^ 82 ^ 01 ^ 10 = AC. The length byte 82 means two payload bytes, so the message
  // has 2 + 3 = 5.
  uint8_t sum = kDdcAddress;
  for (uint8_t b : data.first(data.size() - 1)) sum ^= b;
  const size_t n = data[1] & 0x7F;
  const bool valid = (data[1] & 0x80) && data.size() == n + 3 && sum == data.back();
  // Clipped to what arrived, so a request with a false length can still be recorded without
  // reading past its end.
  std::span<const uint8_t> payload = data.subspan(2, std::min(n, data.size() - 2));
  ddc_.push_back({{payload.begin(), payload.end()}, valid});
  if (!valid) {
    Note("DDC/CI: a request with a wrong length or checksum");
    return true;
  }
  // From here on a request without an answer leads to the null message. An invalid request returns
  // above and leaves the previous reply in place.
  ddcReply_.clear();
  // A null message from the host asks nothing; while it signs the firmware answers nothing.
  if (payload.empty() || Signing()) return true;
  DdcRequest(payload);
  return true;
}

void RealtekScaler::DdcRead(std::span<uint8_t> data) {
  static constexpr uint8_t kNull[] = {kDdcAddress, 0x80, 0xBE};
  // The waiting reply is kept, so a host that retries after the busy reads still gets it.
  if (Consume(ddcBusyReads_)) {
    std::fill(data.begin(), data.end(), 0xFF);  // the reply is not ready
    return;
  }
  std::fill(data.begin(), data.end(), 0);
  // Reading does not consume the reply; it can be fetched again until a valid request or a restart
  // clears it.
  std::span<const uint8_t> reply = ddcReply_.empty() ? std::span<const uint8_t>(kNull) : ddcReply_;
  std::copy_n(reply.begin(), std::min(reply.size(), data.size()), data.begin());
}

void RealtekScaler::DdcReply(std::vector<uint8_t> data) {
  ddcReply_ = {kDdcAddress, static_cast<uint8_t>(0x80 | data.size())};
  ddcReply_.insert(ddcReply_.end(), data.begin(), data.end());
  // Replies are summed as if sent to 0x50, not to the host's real address. The null message shows
  // it: 50 ^ 6E ^ 80 = BE.
  uint8_t sum = 0x50;
  for (uint8_t b : ddcReply_) sum ^= b;
  ddcReply_.push_back(sum);
}

// In a plain VCP reply the high half of value is the maximum and the low half the current setting;
// the text and number codes use all four bytes for their own data.
void RealtekScaler::VcpReply(uint8_t result, uint8_t code, uint8_t type, uint32_t value) {
  DdcReply({kVcpReply, result, code, type, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

std::string RealtekScaler::ItemText(uint8_t selector) const {
  switch (selector) {
    case kModelName:
      return config_.modelName;
    case kSerialNumber:
      return config_.serialNumber;
    case kFwPacketVersion: {
      const auto& bytes = flash_.bytes();
      // Read from the flash of the running bank, so programming the other bank does not alter the
      // version until that bank runs. Bytes past the end of the flash count as 0xFF.
      const size_t at = config_.banks[running_].code + config_.versionOffset;
      uint32_t v = 0;
      for (size_t i = 0; i < 4; ++i) v = v << 8 | (at + i < bytes.size() ? bytes[at + i] : 0xFF);
      return Dotted(v);
    }
    case kMonitorPacketVersion:
      return Dotted(monitorVersion_);
  }
  return {};
}

uint32_t RealtekScaler::SubVcp(uint8_t code) const {
  const uint8_t selector = vcpSelector_[code], index = vcpIndex_[code];
  // The number code knows a single item at index 0; anything else reads as 0.
  if (code == kNumberVcp) return selector == kCombinationId && index == 0 ? config_.combinationId : 0;
  const std::string text = ItemText(selector);
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    // The index counts groups of four characters, padded with zeros: for "ABCDEFG" index 1 gives
    // 0x45464700. An unknown selector yields an empty text and therefore zeros.
    size_t at = size_t{index} * 4 + i;
    v = v << 8 | (at < text.size() ? static_cast<uint8_t>(text[at]) : 0);
  }
  return v;
}

void RealtekScaler::DdcRequest(std::span<const uint8_t> p) {
  // Needs a non-empty payload, which DdcWrite ensures. Each form is matched by its exact length,
  // so an overlong request falls through to the note at the end.
  const uint8_t op = p[0];
  if (op == kGetVcp && p.size() == 2) {
    const uint8_t code = p[1];
    if (code == kTextVcp || code == kNumberVcp) return VcpReply(0, code, 0, SubVcp(code));
    auto it = vcp_.find(code);
    // Result 1 tells the host that the code is not supported; it gets this reply rather than the
    // null message.
    if (it == vcp_.end()) return VcpReply(1, code, 0, 0);
    // A maximum of 100 with a current value of 50 is sent as 0x00640032.
    return VcpReply(0, code, 0, uint32_t{it->second.first} << 16 | it->second.second);
  }
  if (op == kSetVcp && p.size() == 4) {
    const uint8_t code = p[1];
    if (code == kTextVcp || code == kNumberVcp) {
      vcpSelector_[code] = p[2];
      vcpIndex_[code] = p[3];
    } else if (code == kScheduleVcp) {
      schedule_[p[2]] = p[3];
    } else if (auto it = vcp_.find(code); it != vcp_.end()) {
      // Changes the current value alone; the maximum stays as configured.
      it->second.second = static_cast<uint16_t>(p[2] << 8 | p[3]);
    } else {
      Note("DDC/CI: Set VCP of a code the monitor does not have");
    }
    return;
  }
  if (op == kPacketVersion && p.size() == 6 && p[1] == 0x01) {
    // The new version is kept over a restart and is what the text item for the monitor packet
    // reports from now on.
    monitorVersion_ = static_cast<uint32_t>(p[2]) << 24 | p[3] << 16 | p[4] << 8 | p[5];
    return;
  }
  if (op == kVendorQuery && p.size() == 3 && p[1] == 0x01) {
    const std::string* text = p[2] == 0x04   ? &config_.panelType
                              : p[2] == 0x02 ? &config_.packageVersion
                              : p[2] == 0x03 ? &config_.packageDate
                                             : nullptr;
    if (!text) return Note("DDC/CI: unknown vendor query");
    // A configured raw reply takes the place of the one built from the text, but only for the
    // three selectors accepted above.
    if (auto raw = config_.vendorReplies.find(p[2]); raw != config_.vendorReplies.end()) return DdcReply(raw->second);
    std::vector<uint8_t> data = {kVendorQuery, 0x01, p[2], 0x00};
    data.insert(data.end(), text->begin(), text->end());
    return DdcReply(std::move(data));
  }
  if (op == kPartNumberQuery && p.size() == 4 && p[1] == 0x99 && p[2] == 0xEE && p[3] == 0x0F) {
    std::vector<uint8_t> data = {kPartNumberQuery, 0x99};
    // The field has a fixed width: shorter part numbers are padded with zeros and longer ones cut
    // at 14 characters.
    for (size_t i = 0; i < kPartNumberBytes; ++i)
      data.push_back(i < config_.partNumber.size() ? static_cast<uint8_t>(config_.partNumber[i]) : 0);
    return DdcReply(std::move(data));
  }
  static constexpr uint8_t kCustomer[] = {0x01, 0xFE, 0xE1, 0xA1, 0x01};
  // The first five bytes must match and the sixth chooses: 0x00 asks for the other bank's code
  // address bits 16 to 23, 0x01 for its full user flag address. Other values end in the note
  // below.
  if (config_.customer && p.size() == 6 && std::equal(std::begin(kCustomer), std::end(kCustomer), p.begin())) {
    const RealtekScalerBank& next = config_.banks[Other()];
    if (p[5] == 0x00) return DdcReply({0x02, 0xFE, 0xE1, 0xA1, 0x00, static_cast<uint8_t>(next.code >> 16)});
    if (p[5] == 0x01)
      return DdcReply({0x02, 0xFE, 0xE1, 0xA1, static_cast<uint8_t>(next.userFlag >> 24),
                       static_cast<uint8_t>(next.userFlag >> 16), static_cast<uint8_t>(next.userFlag >> 8),
                       static_cast<uint8_t>(next.userFlag)});
  }
  Note("DDC/CI: a request the monitor does not answer");
}

// --- state for tests -----------------------------------------------------------------------

bool RealtekScaler::debugMode() const { return Locked(debug_); }
bool RealtekScaler::inIsp() const { return Locked(isp_); }
unsigned RealtekScaler::runningBank() const { return Locked(running_); }
bool RealtekScaler::wpAsserted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return WpAssertedLocked();
}
// Expects the mutex to be held, since Spi asks in the middle of a transfer; wpAsserted is the
// locking form for callers outside.
bool RealtekScaler::WpAssertedLocked() const {
  auto released = [this](const RealtekScalerGpio& g) {
    // A register that was not written counts as 0. With mask 1 and value 1, /WP is therefore
    // asserted until the host writes that bit. If a second pin is configured, both must be
    // released.
    auto it = regs16_.find(g.reg);
    return ((it == regs16_.end() ? 0 : it->second) & g.mask) == g.value;
  };
  return !(released(config_.wpGpio) && (!config_.wpPin || released(*config_.wpPin)));
}
int RealtekScaler::restarts() const { return Locked(restarts_); }
uint8_t RealtekScaler::Register(uint8_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Gives the stored byte without the side effects of a read over the bus. Registers with live
  // state, such as kStatus, are not reflected here.
  return regs_[reg];
}
uint16_t RealtekScaler::Register16(uint16_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Uses find because operator[] would insert an entry and is not available in a const method.
  auto it = regs16_.find(reg);
  return it == regs16_.end() ? 0 : it->second;
}
std::vector<uint8_t> RealtekScaler::debugCommands() const { return Locked(commands_); }
std::vector<RealtekScalerDdcRequest> RealtekScaler::ddcRequests() const { return Locked(ddc_); }
std::map<uint8_t, uint8_t> RealtekScaler::scheduleConfig() const { return Locked(schedule_); }
uint32_t RealtekScaler::monitorPacketVersion() const { return Locked(monitorVersion_); }
std::vector<std::string> RealtekScaler::notes() const { return Locked(notes_); }
std::string RealtekScaler::FwPacketVersionText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ItemText(kFwPacketVersion);
}

void RealtekScaler::HoldKey(std::span<const uint8_t> key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Loads the record straight into the flash at the address command 8 reports, without the ISP
  // window, write enable or busy time.
  flash_.Load(config_.banks[running_].verifyKey, realtek::KeyRecord(key));
}

void RealtekScaler::NotReady(uint8_t command, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces what was left of an earlier count for this command; 0 makes it ready again.
  notReady_[command] = count;
}
void RealtekScaler::NackRestarts(uint64_t count) { Set(nackRestarts_, count); }
void RealtekScaler::NackDdc(uint64_t count) { Set(ddcNacks_, count); }
void RealtekScaler::BusyDdcReads(uint64_t count) { Set(ddcBusyReads_, count); }
void RealtekScaler::CorruptPrograms(uint64_t count) { Set(corruptPrograms_, count); }
void RealtekScaler::SetSignState(uint8_t state) { Set(config_.signState, state); }
void RealtekScaler::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  notReady_.clear();
  // The sign state set by SetSignState is a setting and not a fault, so it stays.
  nackRestarts_ = corruptPrograms_ = ddcNacks_ = ddcBusyReads_ = 0;
  flash_.ClearFaults();
}

// --- on the bus ----------------------------------------------------------------------------

namespace {

// One of the scaler's addresses on the bus.
class ScalerFace : public I2cDevice {
 public:
  // Three such devices share one scaler, each adding its own address to the calls. That shared
  // state lets a write at one address change how another answers.
  ScalerFace(std::shared_ptr<RealtekScaler> scaler, uint8_t address) : scaler_(std::move(scaler)), address_(address) {}
  bool Write(std::span<const uint8_t> data) override { return scaler_->Write(address_, data); }
  bool Read(std::span<uint8_t> data) override { return scaler_->Read(address_, data); }
  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override {
    return scaler_->WriteRead(address_, out, in);
  }
  const std::shared_ptr<RealtekScaler>& scaler() const { return scaler_; }

 private:
  std::shared_ptr<RealtekScaler> scaler_;
  uint8_t address_;
};

}  // namespace

std::shared_ptr<RealtekScaler> AttachRealtekScaler(HubVendor& hub, RealtekScalerConfig config) {
  // The attached faces hold the scaler too, so it lives on with the bus even if the caller drops
  // the returned pointer.
  auto scaler = std::make_shared<RealtekScaler>(std::move(config));
  for (uint8_t address : {RealtekScaler::kIspAddress, RealtekScaler::kDdcAddress, RealtekScaler::kDebugAddress})
    hub.i2c().Attach(address, std::make_shared<ScalerFace>(scaler, address));
  return scaler;
}

std::shared_ptr<RealtekScaler> FindRealtekScaler(const std::string& chipName) {
  HubVendor* hub = FindHubVendor(chipName);
  if (!hub) return nullptr;
  // Any of the three faces would lead to the scaler; the ISP one is asked. The result is null if
  // there is no device at that address or if it is of another type.
  auto face = std::dynamic_pointer_cast<ScalerFace>(hub->i2c().Find(RealtekScaler::kIspAddress));
  return face ? face->scaler() : nullptr;
}

}  // namespace sim

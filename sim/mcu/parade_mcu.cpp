// The dock's Parade MCUs behind the hub's 16-bit register relay (sim/include/sim/parade_mcu.h).
// Written from the chip's side: its register map, the FIFO blocks' flag decoding, its busy
// counting and its boot rule are the model's own.
#include "sim/parade_mcu.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/parade_image.h"

namespace sim {

namespace {

// Models an MCU that puts a SPI flash behind 16-bit registers on an I2C bus. Write, Read and
// WriteRead take the lock, count the transaction against the fault window and pass acknowledged
// bytes to WriteLocked and ReadLocked, which walk the registers byte by byte. The host first asks
// for a FIFO block through the request registers and polls the owner register. Once it owns the
// block, writing 1 to the trigger makes Trigger build a SPI transfer from the block's registers
// and run it on the flash. ResetLocked ends ownership and takes the boot state from the flash
// again.
uint64_t NowUs() { return Machine::Get().clock().NowUs(); }

// The MCU's own register map.
enum : uint16_t {
  kReset = 0x0E15,
  kWriteEnable = 0x0E42,
  kProtect = 0x0E46,
  kVersion = 0x0E94,  // 3 bytes
  kBootBank = 0x0EDD,
  kLoaderVersion = 0x0EDE,  // 2 bytes, high first
  kRequest1 = 0x1230,
  kRequest3 = 0x3C05,
  kOwner = 0x3C0D,
  kRequest2 = 0x44E4,
};
constexpr uint8_t kResetValue = 0x80, kRequestValue1 = 0x12, kRequestValue2 = 0x21, kRequestValue3 = 0x0D;
// Read with opposite senses: set in kProtect it protects the flash, set in kWriteEnable it allows
// changes.
constexpr uint8_t kTopBit = 0x40;

// Start addresses of one block's registers. At command lie the opcode and three flag bytes; length
// and address are three bytes each, low byte first; data opens a window of kWindow bytes.
struct Block {
  uint16_t init, setup, mode, command, length, address, trigger, data, busy;
};
// The index is the block number. owner_ holds that index plus one, so that 0 can mean no owner.
constexpr Block kBlocks[2] = {
    {0x3C10, 0x3C14, 0x3C18, 0x3C1C, 0x3C20, 0x3C24, 0x3C28, 0x3C30, 0x4070},
    {0x407C, 0x4080, 0x4084, 0x4088, 0x408C, 0x4090, 0x4094, 0x4098, 0x44D8},
};
constexpr unsigned kWindow = 256;

// flags1 / flags2 bits the model acts on.
constexpr uint8_t kOpcodePhase = 0x01;   // flags1: the command register goes first
constexpr uint8_t kAddressBytes = 0x03;  // flags2: address bytes from the address register
constexpr uint8_t kDataOut = 0x08;       // flags2: the data phase sends the buffer
// The (flags1, flags2) pairs of the host's operations.
const std::set<std::pair<uint8_t, uint8_t>> kListed = {{0xC1, 0x00}, {0xC0, 0x58}, {0xC1, 0x58},
                                                       {0xC1, 0x40}, {0x81, 0x5B}, {0x01, 0x03}};

bool InRange(uint16_t reg, uint16_t start, unsigned count) { return reg >= start && reg < start + count; }

// Zero comes out as plain "0", since %#x puts the 0x prefix on nonzero values only.
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", value);
  return text;
}

}  // namespace

// Opcodes, timings and whatever else is not overridden here come from the catalogue entry.
SpiFlashPart ParadeMcuConfig::DefaultFlash() {
  SpiFlashPart part = SpiFlashCatalogue::W25Q80DV();
  part.name = "W25Q40";
  part.jedecId = 0xEF4013;
  part.remsId = 0xEF12;
  part.resId = {0x12};
  part.size = ParadeFlashLayout::kFlashBytes;
  return part;
}

// The flash gets the layout's size whatever part is configured, because the boot reads versions at
// the layout's fixed bank addresses. The initialiser of flash_ reads config_, so config_ has to
// stay declared before it.
ParadeMcu::ParadeMcu(ParadeMcuConfig config)
    : config_(std::move(config)),
      flash_([&] {
        SpiFlashPart part = config_.flash;
        part.size = ParadeFlashLayout::kFlashBytes;
        return part;
      }()),
      registers_(0x10000, 0) {
  ResetLocked();
  // ResetLocked counts itself; putting the count back keeps the first boot out of resets().
  resets_ = 0;
}

void ParadeMcu::Note(std::string what) { notes_.push_back(std::move(what)); }

// Expects the mutex held, except from the constructor. Flash contents, logs, injected faults and
// the transaction count survive it.
void ParadeMcu::ResetLocked() {
  std::fill(registers_.begin(), registers_.end(), uint8_t{0});
  for (auto& buffer : buffers_) std::fill(std::begin(buffer), std::end(buffer), uint8_t{0});
  // With this bit set and kWriteEnable at zero, the flash starts out protected; the host must
  // change both registers before a program or erase goes through.
  registers_[kProtect] = kTopBit;
  requested_ = false;
  owner_ = 0;
  ownerReadsLeft_ = 0;
  busyReadsLeft_[0] = busyReadsLeft_[1] = 0;
  pointer_ = 0;
  // The boot: the bank the word at 0 names, else the configured one.
  const auto& bytes = flash_.bytes();
  // The bytes 00 00 00 02 give 2 and boot bank 2. An erased word reads 0xFFFFFFFF and falls back
  // to config_.bootBank.
  const uint32_t word = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  const uint8_t bank = word == 1 || word == 2 ? static_cast<uint8_t>(word) : config_.bootBank;
  registers_[kBootBank] = bank;
  // Any other bank number leaves the version registers at zero.
  if (bank == 1 || bank == 2) {
    const size_t at =
        (bank == 1 ? ParadeFlashLayout::kBank1 : ParadeFlashLayout::kBank2) + ParadeFlashLayout::kVersionOffset;
    for (int i = 0; i < 3; ++i) registers_[kVersion + i] = bytes[at + i];
  }
  registers_[kLoaderVersion] = static_cast<uint8_t>(config_.loaderVersion >> 8);
  registers_[kLoaderVersion + 1] = static_cast<uint8_t>(config_.loaderVersion);
  ++resets_;
}

// Gives the block a register belongs to, or -1. Gaps between a block's registers count as outside:
// 0x3C23, between length and address, is an ordinary register.
int ParadeMcu::BlockOf(uint16_t reg) const {
  for (int i = 0; i < 2; ++i) {
    const Block& b = kBlocks[i];
    if (reg == b.init || InRange(reg, b.setup, 2) || InRange(reg, b.mode, 2) || InRange(reg, b.command, 4) ||
        InRange(reg, b.length, 3) || InRange(reg, b.address, 3) || reg == b.trigger || InRange(reg, b.data, kWindow) ||
        reg == b.busy)
      return i;
  }
  return -1;
}

// Data window addresses are stored in buffers_, not registers_: 0x3C35 is buffers_[0][5].
uint8_t& ParadeMcu::Cell(uint16_t reg) {
  for (int i = 0; i < 2; ++i)
    if (InRange(reg, kBlocks[i].data, kWindow)) return buffers_[i][reg - kBlocks[i].data];
  return registers_[reg];
}

bool ParadeMcu::protectedFlash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (registers_[kProtect] & kTopBit) || !(registers_[kWriteEnable] & kTopBit);
}

// Sends opcode, address, dummies and data in that order, leaving out the parts the flags and mode
// do not ask for. A read puts what it received at the start of the block's buffer. WriteRegister
// has checked ownership by then.
void ParadeMcu::Trigger(int block) {
  const Block& b = kBlocks[block];
  auto reg = [&](uint16_t r) { return registers_[r]; };
  ParadeSpiTransaction t{};
  t.fifo = static_cast<uint8_t>(block);
  t.command = reg(b.command);
  for (int i = 0; i < 3; ++i) t.flags[i] = reg(b.command + 1 + i);
  t.length = reg(b.length) | reg(b.length + 1) << 8 | reg(b.length + 2) << 16;
  t.mode = reg(b.mode);
  t.listed = kListed.count({t.flags[0], t.flags[1]}) > 0;
  if (!t.listed)
    Note("fifo " + std::to_string(block) + ": flags " + Hex(t.flags[0]) + "/" + Hex(t.flags[1]) +
         " are none of the host's set");
  // Unexpected set-up values, like unlisted flags, are only noted; the transfer still runs.
  if (reg(b.init) != 0x2C || reg(b.setup) != 2 || reg(b.setup + 1) != 2 || reg(b.mode + 1) != 0x81 ||
      (t.mode != 0 && t.mode != 8))
    Note("fifo " + std::to_string(block) + ": set-up values init " + Hex(reg(b.init)) + " setup " + Hex(reg(b.setup)) +
         "/" + Hex(reg(b.setup + 1)) + " mode " + Hex(t.mode) + "/" + Hex(reg(b.mode + 1)));

  if (t.flags[0] & kOpcodePhase) t.out.push_back(t.command);
  const unsigned addressBytes = t.flags[1] & kAddressBytes;
  const uint32_t address = reg(b.address) | reg(b.address + 1) << 8 | reg(b.address + 2) << 16;
  // High byte first, from the low end of the address: two address bytes of 0x012345 go out as 23
  // 45.
  for (unsigned i = addressBytes; i-- > 0;) t.out.push_back(static_cast<uint8_t>(address >> (8 * i)));
  // The mode counts clocks, eight to a byte: mode 8 gives one dummy byte, mode 0 none.
  const unsigned dummies = t.mode / 8;
  const bool dataOut = (t.flags[1] & kDataOut) != 0;
  if (dataOut) t.out.insert(t.out.end(), dummies, uint8_t{0});
  // The length register holds one less than the total, dummies included: length 0x100 in mode 8
  // gives 257 - 1 = 256 data bytes. More dummies than bytes gives zero rather than wrapping.
  uint64_t count = static_cast<uint64_t>(t.length) + 1;
  count = count > dummies ? count - dummies : 0;
  if (count > kWindow) {
    Note("fifo " + std::to_string(block) + ": a data phase of " + std::to_string(count) + " bytes, cut to 256");
    count = kWindow;
  }
  if (dataOut) t.out.insert(t.out.end(), buffers_[block], buffers_[block] + count);

  // The top-level protection holds back what would change the array.
  const auto& erases = flash_.part().eraseOpcodes;
  // Judged by the first byte sent, so without the opcode phase an address or data byte is what
  // gets compared. Other opcodes pass whatever the protection.
  const bool changes = !t.out.empty() && (t.out[0] == spi::kPageProgram || erases.count(t.out[0]) > 0);
  const bool held = changes && ((registers_[kProtect] & kTopBit) || !(registers_[kWriteEnable] & kTopBit));
  // Skipped is asked only when the transfer is not held back, so a protected erase does not use up
  // a planned skip.
  t.sent = !held && !Skipped(t.out);
  if (held) {
    Note("fifo " + std::to_string(block) + ": opcode " + Hex(t.out[0]) + " held back, the flash is protected");
  } else if (!t.sent) {
    Note("fifo " + std::to_string(block) + ": an erase skipped (fault)");
  } else if (!t.out.empty() || (!dataOut && count > 0)) {
    // Reading, the dummy clocks come first and what they clock in is dropped.
    std::vector<uint8_t> in(dataOut ? 0 : dummies + count);
    flash_.Transfer(t.out, in, NowUs());
    if (!dataOut) in.erase(in.begin(), in.begin() + dummies);
    // Buffer bytes past the received count keep their old values.
    std::copy(in.begin(), in.end(), buffers_[block]);
    t.in = std::move(in);
  }
  ++triggers_;
  // Held back and skipped transfers turn busy and are logged as well, so polling the busy register
  // does not tell them apart from ones that ran.
  busyReadsLeft_[block] = config_.busyReads;
  spiLog_.push_back(std::move(t));
}

// Matches an erase by the 4 KiB sector of its start address: 0x012345 looks up 0x012000. An erase
// sent without three address bytes is not skipped. A match uses up one count unless it is
// kForever.
bool ParadeMcu::Skipped(const std::vector<uint8_t>& out) {
  if (out.size() < 4 || flash_.part().eraseOpcodes.count(out[0]) == 0) return false;
  const uint32_t sector = (static_cast<uint32_t>(out[1]) << 16 | out[2] << 8 | out[3]) & ~0xFFFu;
  auto it = skipErases_.find(sector);
  if (it == skipErases_.end() || it->second == 0) return false;
  if (it->second != kForever) --it->second;
  return true;
}

// Sets stop when the rest of the burst must be dropped, and leaves it alone otherwise.
void ParadeMcu::WriteRegister(uint16_t reg, uint8_t value, bool& stop) {
  const int block = BlockOf(reg);
  if (block >= 0) {
    if (owner_ != block + 1) {
      stop = true;
      Note("write of " + Hex(reg) + " in fifo " + std::to_string(block) + ", which the host does not own, dropped");
      return;
    }
    const Block& b = kBlocks[block];
    if (reg == b.busy) return;
    if (reg == b.trigger) {
      if (value == 1)
        Trigger(block);
      else
        Note("trigger " + Hex(reg) + " <- " + Hex(value) + " runs nothing");
      return;
    }
    Cell(reg) = value;
    return;
  }
  switch (reg) {
    case kOwner:
    case kVersion:
    case kVersion + 1:
    case kVersion + 2:
    case kBootBank:
    case kLoaderVersion:
    case kLoaderVersion + 1:
      return;  // read-only
    case kReset:
      if (value == kResetValue) {
        // Returning here keeps the reset value from being stored in the freshly cleared registers;
        // stop keeps the remaining bytes out of them too.
        ResetLocked();
        stop = true;
        return;
      }
      break;
    case kRequest3:
      // The first two request registers must already hold their values, so this one has to be
      // written last. Once accepted, a request stays in force until a reset and repeating it does
      // not restart the count.
      if (value == kRequestValue3 && registers_[kRequest1] == kRequestValue1 &&
          registers_[kRequest2] == kRequestValue2 && !requested_ && owner_ == 0) {
        requested_ = true;
        ownerReadsLeft_ = config_.ownerAfterReads;
      }
      break;
  }
  registers_[reg] = value;
}

// Reads without side effects. Registers of a block the host does not own read as 0.
uint8_t ParadeMcu::PeekRegister(uint16_t reg) const {
  const int block = BlockOf(reg);
  if (block >= 0) {
    if (owner_ != block + 1) return 0;
    const Block& b = kBlocks[block];
    if (reg == b.busy) return busyStuck_ || busyReadsLeft_[block] > 0 ? 1 : 0;
    if (reg == b.trigger) return 0;
    if (InRange(reg, b.data, kWindow)) return buffers_[block][reg - b.data];
  }
  if (reg == kOwner) return owner_;
  return registers_[reg];
}

// The bus side of a read, where polling moves the state on. The busy value is taken before
// counting down, so busyReads of 2 reads 1, 1, 0.
uint8_t ParadeMcu::ReadRegister(uint16_t reg) {
  const int block = BlockOf(reg);
  if (block >= 0 && owner_ == block + 1 && reg == kBlocks[block].busy) {
    const uint8_t value = PeekRegister(reg);
    if (busyReadsLeft_[block] > 0 && busyReadsLeft_[block] != kForever) --busyReadsLeft_[block];
    return value;
  }
  if (reg == kOwner && owner_ == 0 && requested_ && !ownerNever_) {
    // With ownerAfterReads of 2, two reads return 0 and the third returns the FIFO number. A count
    // of kForever never runs down.
    if (ownerReadsLeft_ == 0) {
      owner_ = config_.fifo;
    } else if (ownerReadsLeft_ != kForever) {
      --ownerReadsLeft_;
    }
  }
  return PeekRegister(reg);
}

namespace {
// The register after `reg` in one access: a data window keeps it inside.
uint16_t Next(uint16_t start, uint16_t reg) {
  // Decided by where the access started: from inside the first window, 0x3D2F is followed by
  // 0x3C30, while an access started below the window runs into it and out at the far end.
  for (const Block& b : kBlocks)
    if (InRange(start, b.data, kWindow)) return static_cast<uint16_t>(b.data + (reg + 1 - b.data) % kWindow);
  return static_cast<uint16_t>(reg + 1);
}
}  // namespace

// Needs at least the two address bytes, which the callers check. pointer_ keeps the start address
// and does not follow the burst, so a later plain Read begins there.
void ParadeMcu::WriteLocked(std::span<const uint8_t> data) {
  const uint16_t start = static_cast<uint16_t>(data[0] << 8 | data[1]);
  pointer_ = start;
  uint16_t reg = start;
  bool stop = false;
  size_t i = 2;
  while (i < data.size() && !stop) {
    WriteRegister(reg, data[i++], stop);
    reg = Next(start, reg);
  }
  // A reset, or a block the host does not own, ends the write.
  if (i < data.size()) Note(std::to_string(data.size() - i) + " bytes after it dropped");
}

// Bytes go through ReadRegister, so a long read that passes the busy or owner register counts as a
// poll of it. pointer_ does not move.
void ParadeMcu::ReadLocked(uint16_t start, std::span<uint8_t> data) {
  uint16_t reg = start;
  for (uint8_t& byte : data) {
    byte = ReadRegister(reg);
    reg = Next(start, reg);
  }
}

bool ParadeMcu::OnBus() const { return present_ && flash_.powered(); }

// Call once per transaction, as the call itself advances the count, also while the MCU is off the
// bus. The refused range includes nackAt_ and excludes nackUntil_.
bool ParadeMcu::Faulted() {
  const uint64_t n = transactions_++;
  return !OnBus() || (n >= nackAt_ && n < nackUntil_);
}

bool ParadeMcu::Write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint16_t reg = data.size() >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  const bool acked = !Faulted();
  // Logged before it runs and also when refused, with the address bytes split off from the data.
  accesses_.push_back({reg, false,
                       data.size() > 2 ? std::vector<uint8_t>(data.begin() + 2, data.end()) : std::vector<uint8_t>{},
                       acked});
  if (!acked) return false;
  if (data.size() < 2) {
    Note("a write of " + std::to_string(data.size()) + " bytes names no register");
    return true;
  }
  WriteLocked(data);
  return true;
}

// A refused read leaves the caller's buffer as it was and logs it in that state.
bool ParadeMcu::Read(std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool acked = !Faulted();
  if (acked) ReadLocked(pointer_, data);
  accesses_.push_back({pointer_, true, std::vector<uint8_t>(data.begin(), data.end()), acked});
  return acked;
}

bool ParadeMcu::WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool acked = !Faulted();
  if (acked && out.size() >= 2) {
    WriteLocked(out);
    // Starts from the address just sent, not from pointer_, which a reset within the write puts
    // back to 0.
    ReadLocked(static_cast<uint16_t>(out[0] << 8 | out[1]), in);
  } else if (acked) {
    Note("a read whose write names no register");
    ReadLocked(pointer_, in);
  }
  accesses_.push_back({pointer_, true, std::vector<uint8_t>(in.begin(), in.end()), acked});
  return acked;
}

// Goes around the protection. The boot bank and version registers keep their old values until the
// next reset or power cycle.
void ParadeMcu::LoadFlash(size_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.Load(address, bytes);
}

// Peeks, so looking at busy or owner from outside uses up none of the host's polls.
uint8_t ParadeMcu::Register(uint16_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return PeekRegister(reg);
}
uint8_t ParadeMcu::owner() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_;
}
uint8_t ParadeMcu::bootBank() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_[kBootBank];
}
uint32_t ParadeMcu::version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_[kVersion] << 16 | registers_[kVersion + 1] << 8 | registers_[kVersion + 2];
}
int ParadeMcu::resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}
uint64_t ParadeMcu::triggers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return triggers_;
}
uint64_t ParadeMcu::transactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transactions_;
}
bool ParadeMcu::present() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return OnBus();
}
std::vector<ParadeSpiTransaction> ParadeMcu::SpiLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spiLog_;
}
std::vector<ParadeRegisterAccess> ParadeMcu::Accesses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accesses_;
}
std::vector<std::string> ParadeMcu::Notes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notes_;
}
// The reset, trigger and transaction counts are kept.
void ParadeMcu::ClearLogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  spiLog_.clear();
  accesses_.clear();
  notes_.clear();
}

void ParadeMcu::StickBusy() {
  std::lock_guard<std::mutex> lock(mutex_);
  busyStuck_ = true;
}
void ParadeMcu::NeverAssignOwner() {
  std::lock_guard<std::mutex> lock(mutex_);
  ownerNever_ = true;
}
// After 10 transactions, NackAfter(2, 3) refuses those with index 12, 13 and 14. An end that would
// overflow becomes kForever.
void ParadeMcu::NackAfter(uint64_t transactions, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  nackAt_ = transactions_ + transactions;
  nackUntil_ = count == kForever || kForever - nackAt_ < count ? kForever : nackAt_ + count;
}
// Any address in the sector will do. A second call for the same sector replaces the count, and 0
// turns the skip off.
void ParadeMcu::SkipErase(uint32_t address, uint64_t times) {
  std::lock_guard<std::mutex> lock(mutex_);
  skipErases_[address & ~0xFFFu] = times;
}
void ParadeMcu::SetPresent(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = present;
}
// Presence is not restored here; that takes SetPresent.
void ParadeMcu::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  busyStuck_ = ownerNever_ = false;
  skipErases_.clear();
  nackAt_ = kForever;
  nackUntil_ = 0;
}

// The flash must be powered again before ResetLocked boots from it.
void ParadeMcu::PowerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.PowerOff();
  flash_.PowerOn();
  ResetLocked();
}

std::shared_ptr<ParadeMcu> AttachParadeMcu(HubVendor& hub, ParadeMcuConfig config) {
  // Copied out first, because config is moved from on the next line.
  const uint8_t address = config.address;
  auto mcu = std::make_shared<ParadeMcu>(std::move(config));
  hub.i2c().Attach(address, mcu);
  return mcu;
}

// Null if there is no such hub or the device found is of another type.
std::shared_ptr<ParadeMcu> FindParadeMcu(const std::string& chipName, uint8_t address) {
  HubVendor* hub = FindHubVendor(chipName);
  return hub ? std::dynamic_pointer_cast<ParadeMcu>(hub->i2c().Find(address)) : nullptr;
}

}  // namespace sim

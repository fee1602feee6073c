// The Novatek scaler behind the hub, from the chip's side (sim/include/sim/novatek_scaler.h).
// Its command forms, registers and gateway banks are this model's own table; where the host's
// requests leave the chip's behaviour open the header says what the model decided.
#include "sim/novatek_scaler.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include "sim/hub_vendor.h"
#include "sim/machine.h"

namespace sim {

namespace {

constexpr size_t kMiB = 1u << 20;
constexpr size_t kBlockBytes = 0x1000;
constexpr size_t kPageBytes = 512;
constexpr size_t kProgramBytes = 256;  // one flash page program
// 16 page programs fill one 4 KiB block.
constexpr size_t kPrograms = kBlockBytes / kProgramBytes;
constexpr uint64_t kReadyWaitUs = 100000;

// Registers with a meaning.
constexpr uint16_t kVariant = 0xF049;
// The programmer takes its erase opcode from this register, so a host can change it with a
// register write.
constexpr uint16_t kEraseOpcode = 0xF067;
constexpr uint16_t kReadData = 0xF880;
// The custom command runs when this register holds kCustomArmed; otherwise it leaves a note and no
// SPI traffic.
constexpr uint16_t kCustomArm = 0xF0C0;
constexpr uint8_t kCustomArmed = 0x13;

// The commands of the channel: command byte, low byte of wValue, data bytes, answer wValue and
// answer bytes after the acknowledge.
struct CommandForm {
  uint8_t command;
  uint8_t low;
  size_t dataLength;
  uint8_t answerValue;
  size_t answerLength;
};
enum : uint8_t {
  kSetExtend = 0x0F,
  kGetPage = 0x4A,
  kSetReg = 0x78,
  kGetReg = 0x87,
  kPageChecksum = 0x36,
  kPins = 0x99,
  kSpiCommand = 0x53,
  kCustomCommand = 0x25,
};
// Read the register-read row like this: wValue 0x8707 with two data bytes, answered at wValue
// 0x0009 with 0x78, the complement of 0x87, and one register byte.
constexpr CommandForm kForms[] = {
    {kSetExtend, 0x0B, 1, 0x0D, 0}, {kGetPage, 0x05, 3, 0x07, 32},     {kSetReg, 0x06, 3, 0x08, 0},
    {kGetReg, 0x07, 2, 0x09, 1},    {kPageChecksum, 0x08, 3, 0x0A, 2},
};
constexpr uint8_t kPinsLow = 0x0A, kPinsIndexHigh = 0x02;
constexpr uint16_t kEngineValue = 0x0010;  // the SPI command and the custom command
constexpr uint8_t kEngineAnswer = 0x10;
// The nine bytes are the command byte, seven places for output bytes, and the count byte at index
// 8.
constexpr size_t kSpiCommandLength = 9, kSpiMaxBytes = 7;
constexpr uint16_t kIspEnter = 1, kIspLeave = 2;
constexpr uint8_t kIspAnswer = 2;
constexpr uint8_t kMcuId[] = {0xA5, 0x00};

// The gateway's banks and registers.
enum : uint8_t {
  kBankSelect = 0xFF,
  kBankTarget = 0xF2,
  kBankBuffer = 0xF3,
  kBankData = 0xD0,
  kBankCpu = 0x3D,
};
constexpr uint8_t kStatusOffset = 0x05;
constexpr uint8_t kTargetSize = 0x03, kBlockUnits = 0x10;  // 4 KiB in 256-byte units
constexpr uint8_t kArmOffset = 0xE2, kArmValue = 0x87;
constexpr uint8_t kCpuStage = 0x80, kCpuLaunch = 0x8C, kCpuGo = 0x80;
constexpr std::array<uint8_t, 8> kResetWord = {0x08, 0x00, 0x00, 0x9F, 0x00, 0x10, 0x00, 0x00};  // byte 2: value
constexpr uint8_t kCpuHeldBit = 0x02;
constexpr uint8_t kProgramCommand[] = {0x07, 0xB5, 0xF0, 0x0F, 0x6E, 0x91, 0x13, 0xEC, 0x23};
// Trigger refuses to start a block while any of these bits is set in status register 1.
constexpr uint8_t kProtectBits = 0x3C;  // BP0-BP3

// Tag bytes and blocks the boot ROM reads.
constexpr size_t kTag1 = 0x6FFF, kTag2 = 0x7FFF, kTagBlock1 = 0x6000, kTagBlock2 = 0x7000;
constexpr uint8_t kValidTag = 0xAA;

// Compares against the room left before adding, so the sum can't wrap: 5 added to kForever - 2
// gives kForever. This lets kForever be passed as a count.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > NovatekScaler::kForever - a ? NovatekScaler::kForever : a + b;
}
uint64_t NowUs() { return Machine::Get().clock().NowUs(); }
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", value);
  return text;
}

// Sizes are given in MiB. A part of exactly 16 MiB stays with three-byte addresses, since 24 bits
// reach its last byte; larger ones get the four-byte mode.
SpiFlashPart Part(std::string name, uint32_t id, size_t mib, uint8_t protectMask, SpiFlashTimes times) {
  SpiFlashPart p;
  p.name = std::move(name);
  p.jedecId = id;
  p.size = mib * kMiB;
  p.protectMask = protectMask;
  p.times = times;
  if (mib > 16) {  // 4-byte mode shown in the configuration register (bit 5)
    p.fourByteAddress = true;
    p.addressModeRegister = 0x15;
    p.addressModeBit = 5;
  }
  return p;
}

// The scaler on the hub's bus: the gateway and the trigger, each an address of its own.
class BusFace : public I2cDevice {
 public:
  BusFace(std::shared_ptr<NovatekScaler> scaler, bool gateway) : scaler_(std::move(scaler)), gateway_(gateway) {}
  bool Write(std::span<const uint8_t> data) override {
    return gateway_ ? scaler_->GatewayWrite(data) : scaler_->TriggerWrite(data);
  }
  bool Read(std::span<uint8_t> data) override {
    if (gateway_) return scaler_->GatewayRead(data);
    std::fill(data.begin(), data.end(), 0xFF);
    return false;  // the trigger takes writes only
  }
  const std::shared_ptr<NovatekScaler>& scaler() const { return scaler_; }

 private:
  std::shared_ptr<NovatekScaler> scaler_;
  bool gateway_;
};

// Scalers whose flash goes to a file at exit. Never destroyed, so the exit handler finds it.
struct FlashSavers {
  std::mutex mutex;
  // Plain pointers that own nothing, so a scaler has to leave the set before it is destroyed.
  std::set<const NovatekScaler*> scalers;
};
FlashSavers& Savers() {
  static auto* savers = new FlashSavers;
  return *savers;
}

// Takes the first catalogue entry of the right size when no name is given: 16 MiB alone yields
// W25Q128JV. A name must match together with the size. The result for no match is a part with an
// empty name, which the constructor tests for. The JEDEC ID override touches just the returned
// copy.
SpiFlashPart ChoosePart(const NovatekScalerConfig& config) {
  for (const SpiFlashPart& part : NovatekFlashParts()) {
    if (part.size != config.flashMiB * kMiB) continue;
    if (config.flashPart.empty() || config.flashPart == part.name) {
      SpiFlashPart chosen = part;
      if (config.jedecId) chosen.jedecId = *config.jedecId;
      return chosen;
    }
  }
  return {};
}

}  // namespace

// The order matters, because ChoosePart takes the first entry of a size as the default for that
// size.
std::vector<SpiFlashPart> NovatekFlashParts() {
  // Typical times of the datasheets: sector, 32 KiB, 64 KiB, chip erase (ms); page program,
  // first byte (µs), further bytes (ns), status write (µs).
  return {
      Part("MX25V1606F", 0xC22015, 2, 0x3C, {30, 150, 280, 12000, 500, 30, 2000, 5000}),
      Part("W25Q16JV", 0xEF4015, 2, 0x1C, {45, 120, 150, 5000, 400, 30, 2500, 10000}),
      Part("W25Q128JV", 0xEF4018, 16, 0x1C, {45, 120, 150, 40000, 700, 30, 2500, 10000}),
      Part("MX25L12833F", 0xC22018, 16, 0x3C, {30, 150, 280, 40000, 330, 30, 1500, 5000}),
      Part("GD25Q128E", 0xC84018, 16, 0x7C, {45, 150, 200, 40000, 600, 30, 2500, 5000}),
      SpiFlashCatalogue::W25Q256JV(),
      Part("MX25L25645G", 0xC22019, 32, 0x3C, {30, 150, 280, 80000, 330, 30, 1500, 5000}),
      Part("MX25L51245G", 0xC2201A, 64, 0x3C, {30, 150, 280, 150000, 330, 30, 1500, 5000}),
  };
}

// One 4 KiB block being written by the gateway's programmer. Step 0 is the erase and steps 1 to 16
// are the page programs; at step 17 everything is issued and the flash merely has to finish. A
// stuck job makes no progress, so its status stays busy.
struct NovatekScaler::Job {
  uint32_t address;
  size_t block;     // index in blocks_
  size_t step = 0;  // 0 the erase, then the page programs
  uint64_t nextUs;
  bool stuck;
};

// flash_ is chosen from config_, so config_ must be declared before it in the class. space_ covers
// the full range of a 16-bit address and the banks that of an 8-bit offset, which is why they are
// indexed without bounds checks.
NovatekScaler::NovatekScaler(NovatekScalerConfig config)
    : config_(std::move(config)),
      flash_(ChoosePart(config_)),
      space_(0x10000, 0),
      bankF2_(256, 0),
      bankF3_(256, 0),
      bank3D_(256, 0),
      buffer_(kBlockBytes, 0xFF) {
  if (flash_.part().name.empty())
    throw std::invalid_argument("novatekScaler: no " + std::to_string(config_.flashMiB) + " MiB part " +
                                config_.flashPart);
  // 0x20 is the usual 4 KiB sector erase of SPI NOR flash, in effect until a host writes another
  // opcode.
  space_[kEraseOpcode] = 0x20;
}

NovatekScaler::~NovatekScaler() {
  if (saveTo_.empty()) return;
  {
    // Leaving the set comes before the save and the end of the object, so the exit handler can't
    // pick up a scaler that is going away. The lock is released before the file is written.
    std::lock_guard<std::mutex> lock(Savers().mutex);
    Savers().scalers.erase(this);
  }
  SaveFlash();
}

// Counts requests and tells whether this one falls in the window from stallAt_ up to, but
// excluding, stallUntil_. The request handlers call it before anything else, so stalled requests
// and those outside ISP mode count as well. The caller holds mutex_.
bool NovatekScaler::StallDue() {
  uint64_t n = requests_++;
  return n >= stallAt_ && n < stallUntil_;
}

void NovatekScaler::Note(std::string what) { errors_.push_back(std::move(what)); }

// The two enforcement switches each add a condition to ISP mode. Host commands, engine reads and
// the block programmer all pass this test before they touch the flash.
bool NovatekScaler::FlashReachable() const {
  return isp_ && (!config_.enforceUnlock2 || (unlock2First_ && unlock2Second_)) &&
         (!config_.enforceLeon2Hold || leon2Held_);
}

// ---- the command channel ----

bool NovatekScaler::IspMode(const usb::Setup& setup) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (StallDue()) return false;
  const uint64_t now = NowUs();
  // There is no background thread: the programmer moves on when a request arrives. Catching up
  // first lets the request see the state that belongs to the current time.
  Advance(now);
  if (config_.strict && (setup.wIndex != 0 || setup.wLength != 0)) {
    Note("ISP mode request with wIndex or data");
    return true;
  }
  if (setup.wValue == kIspEnter) {
    ++ispRequests_;
    ++tries_;
    // With mcuIdAfterTries at 3, two requests are answered with zeros and the third enters ISP
    // mode. A value of 0 or less keeps the chip out of it. Repeated requests inside ISP mode leave
    // the unlocks and the address extension as they are.
    if (config_.mcuIdAfterTries > 0 && tries_ >= config_.mcuIdAfterTries && !isp_) {
      isp_ = true;
      unlock1First_ = unlock1Second_ = unlock2First_ = unlock2Second_ = false;
      leon2Held_ = false;
      ext_ = 0;
    }
    pending_ = Pending{kIspAnswer, isp_ ? usb::Bytes(std::begin(kMcuId), std::end(kMcuId)) : usb::Bytes{0, 0}};
    return true;
  }
  if (setup.wValue == kIspLeave) {
    pending_.reset();
    if (!isp_) return true;
    // The scaler restarts from its flash.
    isp_ = false;
    tries_ = 0;
    // A block in progress is abandoned here, and the flash keeps whatever was erased or programmed
    // so far. The unlock flags stay set until the next entry into ISP mode clears them.
    job_.reset();
    leon2Held_ = false;
    ext_ = 0;
    // The restarted chip begins with three-byte addressing.
    if (flash_.fourByteMode()) flash_.Transfer(std::array<uint8_t, 1>{spi::kExit4Byte}, {}, now);
    ++boots_;
    return true;
  }
  Note("ISP mode request " + Hex(setup.wValue));
  return true;
}

// Returns false for a stall alone. A malformed command is accepted on the wire, noted as an error
// and leaves no answer pending, so the host's next answer request reads 0xFF bytes.
bool NovatekScaler::Command(const usb::Setup& setup, std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (StallDue()) return false;
  const uint64_t now = NowUs();
  Advance(now);
  // The answer to the previous command is lost here, even when the new command turns out to be
  // malformed.
  pending_.reset();
  auto drop = [&](const std::string& why) {
    Note("command " + Hex(setup.wValue) + ": " + why);
    return true;
  };
  if (!isp_) return drop("outside ISP mode");
  if (setup.wValue == kEngineValue) {
    if (data.empty()) return drop("no command byte");
    if (config_.strict && setup.wIndex != 0) return drop("wIndex " + Hex(setup.wIndex));
    if (data[0] == kSpiCommand) {
      if (data.size() < kSpiCommandLength || (config_.strict && data.size() != kSpiCommandLength))
        return drop("SPI command of " + std::to_string(data.size()) + " bytes");
      // The low half of the count byte is the number of bytes to send, the high half the number to
      // read: 0x14 sends four and reads one.
      const size_t n = data[8] & 0x0F, r = data[8] >> 4;
      if (n > kSpiMaxBytes || r > 1) return drop("SPI command count " + Hex(data[8]));
      RunSpiCommand(data, now);
    } else if (data[0] == kCustomCommand) {
      if (config_.strict && data.size() != 1) return drop("custom command with operands");
      RunCustomCommand(now);
    } else {
      return drop("engine command " + Hex(data[0]));
    }
    // The answer is just the complement of the command byte, 0xAC for 0x53. Bytes read from the
    // flash are left in registers or RAM for the host to fetch. An unarmed custom command is
    // answered the same way.
    pending_ = Pending{kEngineAnswer, {static_cast<uint8_t>(~data[0])}};
    return true;
  }
  const uint8_t command = setup.wValue >> 8, low = setup.wValue & 0xFF;
  if (command == kPins) {
    if (config_.strict && (low != kPinsLow || (setup.wIndex >> 8) != kPinsIndexHigh || !data.empty()))
      return drop("pin request form");
    // The pin state comes from the low byte of wIndex, and no answer is prepared for it.
    pins_ = static_cast<uint8_t>(setup.wIndex);
    return true;
  }
  const CommandForm* form = nullptr;
  for (const CommandForm& f : kForms)
    if (f.command == command) form = &f;
  if (!form) return drop("unknown command");
  // Applies without strict mode too, because the code below indexes these data bytes.
  if (data.size() < form->dataLength) return drop("short data");
  if (config_.strict) {
    if (low != form->low) return drop("low byte");
    // The high byte of wIndex counts the command byte along with the data, so three data bytes
    // require 4 there.
    if ((setup.wIndex >> 8) != form->dataLength + 1) return drop("wIndex " + Hex(setup.wIndex));
    if (data.size() != form->dataLength) return drop("data length " + std::to_string(data.size()));
  }
  usb::Bytes answer{static_cast<uint8_t>(~command)};
  const uint32_t address24 = form->dataLength == 3 ? (data[0] << 16 | data[1] << 8 | data[2]) : 0;
  // The channel carries 24 address bits; the extension set earlier supplies the top byte.
  // Extension 1 with 0x002000 addresses 0x01002000.
  const uint32_t full = static_cast<uint32_t>(ext_) << 24 | address24;
  switch (command) {
    case kSetExtend:
      ext_ = data[0];
      break;
    case kGetPage: {
      usb::Bytes bytes(form->answerLength);
      EngineRead(full, bytes, now);
      answer.insert(answer.end(), bytes.begin(), bytes.end());
      break;
    }
    case kSetReg:
      WriteSpace(static_cast<uint16_t>(data[0] << 8 | data[1]), data[2]);
      break;
    case kGetReg:
      answer.push_back(ReadSpace(static_cast<uint16_t>(data[0] << 8 | data[1])));
      break;
    case kPageChecksum: {
      const uint32_t page = address24 / kPageBytes;
      // The low byte of wIndex repeats the page number: address 0x001200 is page 9, so wIndex must
      // be 0x0409.
      if (config_.strict && (address24 % kPageBytes || (setup.wIndex & 0xFF) != (page & 0xFF)))
        return drop("checksum page " + Hex(address24));
      usb::Bytes bytes(kPageBytes);
      EngineRead(full, bytes, now);
      uint16_t sum = 0;
      // The sum wraps at 16 bits. A blank page of 512 bytes of 0xFF adds up to 0x1FE00 and is
      // answered as 0xFE00.
      for (uint8_t b : bytes) sum = static_cast<uint16_t>(sum + b);
      // The injected error compares the extended address and stays in place, so asking again for
      // the same page gives the same wrong sum.
      if (corruptPage_ && *corruptPage_ == full / kPageBytes) ++sum;
      answer.push_back(static_cast<uint8_t>(sum >> 8));
      answer.push_back(static_cast<uint8_t>(sum));
      break;
    }
  }
  pending_ = Pending{form->answerValue, std::move(answer)};
  return true;
}

// An empty optional is a stall. Reading doesn't consume the answer, so a host may fetch it again
// until the next command or an ISP mode request replaces or clears it.
std::optional<usb::Bytes> NovatekScaler::Answer(const usb::Setup& setup) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (StallDue()) return std::nullopt;
  Advance(NowUs());
  const usb::Bytes idle(setup.wLength, 0xFF);
  if (!pending_) {
    Note("answer " + Hex(setup.wValue) + " with nothing pending");
    return idle;
  }
  // In strict mode the host must ask for the exact value and length. Otherwise the pending answer
  // is returned whatever was asked for.
  if (config_.strict &&
      (setup.wValue != pending_->answerValue || setup.wLength != pending_->answer.size() || setup.wIndex != 0)) {
    Note("answer " + Hex(setup.wValue) + " of " + std::to_string(setup.wLength) + " bytes for " +
         Hex(pending_->answerValue));
    return idle;
  }
  return pending_->answer;
}

// ---- registers, RAM and the SPI engines ----

void NovatekScaler::WriteSpace(uint16_t address, uint8_t value) {
  const NovatekUnlockPair& u1 = config_.unlock1;
  const NovatekUnlockPair& u2 = config_.unlock2;
  // The variant register can't be written. Under enforceUnlock1, other registers refuse writes
  // until both registers of the first pair have received its value.
  bool taken = address != kVariant;
  if (config_.enforceUnlock1 && !(unlock1First_ && unlock1Second_) && address != u1.first && address != u1.second)
    taken = false;
  // Refused writes are logged as well, with taken false.
  writes_.push_back({address, value, taken});
  if (!taken) return;
  space_[address] = value;
  // The two halves may arrive in either order, and a later write of another value doesn't lock
  // again. A refused write has already returned, so it can't count towards the second pair.
  if (value == u1.value) {
    unlock1First_ |= address == u1.first;
    unlock1Second_ |= address == u1.second;
  }
  if (value == u2.value) {
    unlock2First_ |= address == u2.first;
    unlock2Second_ |= address == u2.second;
  }
}

// Takes no lock; the caller holds mutex_. The variant comes from the config, not from space_.
uint8_t NovatekScaler::ReadSpace(uint16_t address) const {
  return address == kVariant ? config_.variant : space_[address];
}

// The SPI master starts no transaction on a busy flash: it waits for it (the request takes that
// long on the machine's clock), at most kReadyWaitUs, then goes ahead.
uint64_t NovatekScaler::WaitReady(uint64_t nowUs) {
  const uint64_t limit = nowUs + kReadyWaitUs;
  // Loops because Advance may start the programmer's next step and make the flash busy again. The
  // limit is fixed at entry, so such steps don't extend the wait.
  while (flash_.Busy(nowUs) && flash_.busyUntilUs() > nowUs && flash_.busyUntilUs() <= limit) {
    const uint64_t until = flash_.busyUntilUs();
    Machine::Get().clock().AdvanceUs(until - nowUs);
    nowUs = until;
    Advance(nowUs);
  }
  // Callers must go on with this time, as the clock may have moved past the one they passed in.
  return nowUs;
}

// Sends the host's raw bytes. A transaction that can't reach the flash reads 0xFF and is still
// logged, with reached false.
void NovatekScaler::HostTransaction(std::span<const uint8_t> out, std::span<uint8_t> in, uint64_t nowUs) {
  std::fill(in.begin(), in.end(), 0xFF);
  const bool reached = FlashReachable() && !out.empty();
  if (reached) {
    const uint8_t opcode = out[0];
    // Status reads don't wait, otherwise a host polling the busy bit would not see it set.
    if (opcode != spi::kReadStatus1 && opcode != spi::kReadStatus2 && opcode != spi::kReadStatus3)
      nowUs = WaitReady(nowUs);
    // The host's bytes are sent with the flash in three-byte mode, so a mode left on by
    // EngineTransaction has to be undone first, or the flash would take a data byte as part of the
    // address.
    if (flash_.fourByteMode()) flash_.Transfer(std::array<uint8_t, 1>{spi::kExit4Byte}, {}, nowUs);
    flash_.Transfer(out, in, nowUs);
  }
  spi_.push_back({{out.begin(), out.end()}, {in.begin(), in.end()}, reached});
}

// Builds a transaction for the chip's own engines, in contrast to HostTransaction, where the host
// supplies the address bytes. Address 0x01002000 goes out as 01 00 20 00 on a part above 16 MiB.
// This isn't entered in the SPI log.
void NovatekScaler::EngineTransaction(uint8_t opcode, uint32_t address, std::span<const uint8_t> data,
                                      std::span<uint8_t> in, uint64_t nowUs) {
  const bool four = flash_.part().fourByteAddress && flash_.size() > 16 * kMiB;
  if (four && !flash_.fourByteMode()) flash_.Transfer(std::array<uint8_t, 1>{spi::kEnter4Byte}, {}, nowUs);
  std::vector<uint8_t> out{opcode};
  for (int shift = four ? 24 : 16; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(address >> shift));
  out.insert(out.end(), data.begin(), data.end());
  flash_.Transfer(out, in, nowUs);
}

// An unreachable flash isn't an error here: the buffer stays at 0xFF, just like a blank page.
void NovatekScaler::EngineRead(uint32_t address, std::span<uint8_t> out, uint64_t nowUs) {
  std::fill(out.begin(), out.end(), 0xFF);
  if (FlashReachable()) EngineTransaction(spi::kRead, address, {}, out, WaitReady(nowUs));
}

// Command has already checked the length and both counts, so the subspan and the one-byte buffer
// are large enough.
void NovatekScaler::RunSpiCommand(std::span<const uint8_t> data, uint64_t nowUs) {
  const size_t n = data[8] & 0x0F, r = data[8] >> 4;
  uint8_t in[1] = {0xFF};
  HostTransaction(data.subspan(1, n), std::span<uint8_t>(in, r), nowUs);
  // A command that reads nothing leaves the previous byte in the register.
  if (r) space_[kReadData] = in[0];
}

void NovatekScaler::RunCustomCommand(uint64_t nowUs) {
  if (space_[kCustomArm] != kCustomArmed) {
    Note("custom command not armed");
    return;
  }
  // Pointers are big-endian register pairs: 0x12 followed by 0x34 gives 0x1234.
  auto word = [&](uint16_t at) { return static_cast<uint16_t>(space_[at] << 8 | space_[at + 1]); };
  const uint16_t header = word(0xF0C1), writeAt = word(0xF0C3), readAt = word(0xF0C5);
  // The header holds the write length and, right after it, the read length. The casts make
  // addresses wrap from 0xFFFF to 0, which keeps them inside space_.
  const uint8_t writeLength = space_[header], readLength = space_[static_cast<uint16_t>(header + 1)];
  std::vector<uint8_t> out(writeLength), in(readLength);
  for (size_t i = 0; i < out.size(); ++i) out[i] = space_[static_cast<uint16_t>(writeAt + i)];
  HostTransaction(out, in, nowUs);
  // Stored directly rather than through WriteSpace, so these bytes neither appear in the register
  // log nor depend on the unlocks.
  for (size_t i = 0; i < in.size(); ++i) space_[static_cast<uint16_t>(readAt + i)] = in[i];
}

// ---- the gateway and its programmer ----

bool NovatekScaler::GatewayWrite(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (StallDue() || !isp_) return false;
  const uint64_t now = NowUs();
  Advance(now);
  if (data.empty()) return true;
  const uint8_t offset = data[0];
  const std::span<const uint8_t> bytes = data.subspan(1);
  // Remembered for GatewayRead: a write of the offset alone picks the byte that the next read
  // returns.
  pointer_ = offset;
  if (offset == kBankSelect) {
    if (!bytes.empty()) bank_ = bytes[0];
    return true;
  }
  auto store = [&](std::vector<uint8_t>& bank) {
    // Bytes that would pass the end of the bank are dropped.
    for (size_t i = 0; i < bytes.size() && offset + i < bank.size(); ++i) bank[offset + i] = bytes[i];
  };
  switch (bank_) {
    case kBankTarget:
      store(bankF2_);
      // Writing the first address byte starts over: a running job is abandoned and the buffer
      // emptied. The host therefore sets the target before it sends data. An offset without data
      // doesn't count, so selecting offset 0 for a read leaves the block alone.
      if (offset == 0 && !bytes.empty()) {  // a new block
        job_.reset();
        status_ = kStatusIdle;
        buffered_ = 0;
        std::fill(buffer_.begin(), buffer_.end(), 0xFF);
      }
      return true;
    case kBankBuffer:
      store(bankF3_);
      return true;
    case kBankData: {
      if (offset != 0) {
        Note("data bank offset " + Hex(offset));
        return true;
      }
      // Writes append to the buffer. With 4000 bytes held, a write of 200 stores 96 and notes the
      // overflow.
      size_t n = std::min(bytes.size(), kBlockBytes - buffered_);
      if (n < bytes.size()) Note("buffer overflow");
      std::copy_n(bytes.begin(), n, buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
      buffered_ += n;
      return true;
    }
    case kBankCpu:
      store(bank3D_);
      // Tested after the store, so the staged word and the launch may come in one write. Clearing
      // the launch byte makes it act once; otherwise later writes to this bank would launch again.
      if (bank3D_[kCpuLaunch] == kCpuGo) {
        bank3D_[kCpuLaunch] = 0;
        LaunchCpuWrite();
      }
      return true;
  }
  Note("gateway bank " + Hex(bank_));
  return true;
}

// Compares the staged bytes with the one register write the model knows, leaving out byte 2, which
// carries the value. Bit 1 of that byte decides: 0x02 holds the CPU, 0x00 releases it.
void NovatekScaler::LaunchCpuWrite() {
  for (size_t i = 0; i < kResetWord.size(); ++i) {
    if (i != 2 && bank3D_[kCpuStage + i] != kResetWord[i]) {
      Note("CPU bus write to another register");
      return;
    }
  }
  leon2Held_ = (bank3D_[kCpuStage + 2] & kCpuHeldBit) != 0;
}

bool NovatekScaler::GatewayRead(std::span<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (StallDue() || !isp_) {
    std::fill(data.begin(), data.end(), 0xFF);
    return false;
  }
  Advance(NowUs());
  uint8_t value = 0;
  // At the status offset the programmer's state hides whatever the host stored in the bank.
  if (bank_ == kBankTarget)
    value = pointer_ == kStatusOffset ? status_ : bankF2_[pointer_];
  else if (bank_ == kBankBuffer)
    value = bankF3_[pointer_];
  else if (bank_ == kBankCpu)
    value = bank3D_[pointer_];
  // The pointer doesn't move, so a longer read repeats the same byte. Banks not listed above read
  // as 0.
  std::fill(data.begin(), data.end(), value);
  return true;
}

bool NovatekScaler::TriggerWrite(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (StallDue() || !isp_) return false;
  const uint64_t now = NowUs();
  Advance(now);
  // The four-iterator form also compares lengths, so a truncated or longer sequence is noted and
  // starts nothing.
  if (!std::equal(data.begin(), data.end(), std::begin(kProgramCommand), std::end(kProgramCommand))) {
    Note("trigger bytes");
    return true;
  }
  Trigger(now);
  return true;
}

// Checks whether the buffered block may be written and sets up the job. The erase and the programs
// are issued later, by Advance.
void NovatekScaler::Trigger(uint64_t nowUs) {
  job_.reset();
  corruptPage_.reset();
  const uint32_t address = static_cast<uint32_t>(ext_) << 24 | bankF2_[0] << 16 | bankF2_[1] << 8 | bankF2_[2];
  // Logged as failed from the start, so the early returns below leave the right record without
  // setting it themselves.
  NovatekBlock& block = blocks_.emplace_back(NovatekBlock{address, space_[kEraseOpcode], buffered_, kStatusFailed});
  status_ = kStatusFailed;
  if (!FlashReachable()) return;
  if (config_.strict &&
      (bankF3_[kArmOffset] != kArmValue || bankF2_[kTargetSize] != kBlockUnits || buffered_ != kBlockBytes)) {
    Note("trigger without an armed, full 4 KiB buffer");
    return;
  }
  if (failStatus_) {
    --failStatus_;
    return;
  }
  uint8_t sr1[1];
  const uint8_t readStatus[] = {spi::kReadStatus1};
  flash_.Transfer(readStatus, sr1, nowUs);
  // A protected flash shows up as a failed status, with nothing erased.
  if (sr1[0] & kProtectBits) return;
  bool stuck = stickBusy_ > 0;
  if (stuck) --stickBusy_;
  if (wrongChecksum_) {
    --wrongChecksum_;
    // Marks the first 512-byte page of this block; Command falsifies the checksum of that page
    // until the next trigger or ClearFaults.
    corruptPage_ = address / kPageBytes;
  }
  status_ = kStatusBusy;
  block.status = kStatusBusy;
  job_ = std::make_unique<Job>(Job{address, blocks_.size() - 1, 0, nowUs, stuck});
}

// Runs the programmer's steps that are due by `nowUs`, each when the flash is ready for it.
void NovatekScaler::Advance(uint64_t nowUs) {
  if (!job_ || job_->stuck) return;
  const uint8_t enable[] = {spi::kWriteEnable};
  while (job_->step <= kPrograms) {
    // Steps are issued at the time the flash became ready, not at nowUs, so a host that polls
    // rarely sees the same programming time as one that polls often.
    const uint64_t at = std::max(job_->nextUs, flash_.busyUntilUs());
    if (at > nowUs || flash_.Busy(at)) return;
    // The flash drops its write enable after an erase or a program, so it is needed before every
    // step.
    flash_.Transfer(enable, {}, at);
    if (job_->step == 0) {
      EngineTransaction(space_[kEraseOpcode], job_->address, {}, {}, at);
    } else {
      // Step 1 programs offset 0 and step 3 offset 512.
      const size_t offset = (job_->step - 1) * kProgramBytes;
      EngineTransaction(spi::kPageProgram, static_cast<uint32_t>(job_->address + offset),
                        std::span<const uint8_t>(buffer_).subspan(offset, kProgramBytes), {}, at);
    }
    job_->nextUs = at;
    ++job_->step;
  }
  // With the last program issued, the status stays busy until the flash has finished it.
  if (flash_.Busy(nowUs)) return;
  status_ = kStatusDone;
  blocks_[job_->block].status = kStatusDone;
  job_.reset();
}

// ---- reading the chip back ----

std::vector<uint8_t> NovatekScaler::Flash() const {
  // Gives a copy of the flash as of the last request; programmer steps that have come due since
  // then are not in it.
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_.bytes();
}

void NovatekScaler::LoadFlash(size_t address, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.Load(address, bytes);
}

bool NovatekScaler::inIsp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isp_;
}
int NovatekScaler::ispRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ispRequests_;
}
uint8_t NovatekScaler::Register(uint16_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadSpace(address);
}
uint8_t NovatekScaler::extendedAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ext_;
}
std::optional<uint8_t> NovatekScaler::pins() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pins_;
}
bool NovatekScaler::leon2Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return leon2Held_;
}
bool NovatekScaler::unlocked1() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unlock1First_ && unlock1Second_;
}
bool NovatekScaler::unlocked2() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unlock2First_ && unlock2Second_;
}
std::vector<NovatekRegisterWrite> NovatekScaler::RegisterWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}
std::vector<NovatekBlock> NovatekScaler::Blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_;
}
std::vector<NovatekSpiTransaction> NovatekScaler::SpiTransactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spi_;
}
std::vector<std::string> NovatekScaler::Errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}
void NovatekScaler::ClearLogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.clear();
  blocks_.clear();
  spi_.clear();
  errors_.clear();
}

NovatekBoot NovatekScaler::Boot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<uint8_t>& bytes = flash_.bytes();
  NovatekBoot boot;
  boot.tag1 = bytes[kTag1];
  boot.tag2 = bytes[kTag2];
  // The second area boots just when its tag alone is valid. With both tags valid, or neither, the
  // first one is taken.
  boot.area = boot.tag1 != kValidTag && boot.tag2 == kValidTag ? 2 : 1;
  const size_t block = boot.area == 1 ? kTagBlock1 : kTagBlock2;
  // The first word of the area's tag block, read big-endian: 00 01 20 00 gives 0x12000.
  for (size_t i = 0; i < 4; ++i) boot.codeStart = boot.codeStart << 8 | bytes[block + i];
  return boot;
}
int NovatekScaler::boots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boots_;
}

// Replaces the remaining count rather than adding to it. A trigger that is refused for another
// reason first doesn't use one up.
void NovatekScaler::FailStatus(uint64_t triggers) {
  std::lock_guard<std::mutex> lock(mutex_);
  failStatus_ = triggers;
}
void NovatekScaler::StickBusy(uint64_t triggers) {
  std::lock_guard<std::mutex> lock(mutex_);
  stickBusy_ = triggers;
}
void NovatekScaler::WrongChecksum(uint64_t blocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  wrongChecksum_ = blocks;
}
// Counts from the next request: after 10 requests, StallAfter(2, 1) lets two more through and
// stalls the third.
void NovatekScaler::StallAfter(uint64_t requests, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallAt_ = SaturatingAdd(requests_, requests);
  stallUntil_ = SaturatingAdd(stallAt_, count);
}
// A job that was stuck is released here and picks up at its current step with the next request.
void NovatekScaler::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  failStatus_ = stickBusy_ = wrongChecksum_ = 0;
  stallAt_ = kForever;
  stallUntil_ = 0;
  corruptPage_.reset();
  if (job_) job_->stuck = false;
}

// An empty path cancels the saving. The exit handler is registered once per process and serves
// whichever scalers are in the set at that time.
void NovatekScaler::SaveFlashTo(std::filesystem::path file) {
  static std::once_flag atExit;
  std::call_once(atExit, [] {
    std::atexit([] {
      std::lock_guard<std::mutex> lock(Savers().mutex);
      for (const NovatekScaler* scaler : Savers().scalers) scaler->SaveFlash();
    });
  });
  std::lock_guard<std::mutex> lock(Savers().mutex);
  saveTo_ = std::move(file);
  if (saveTo_.empty())
    Savers().scalers.erase(this);
  else
    Savers().scalers.insert(this);
}

// Flash returns a copy, so mutex_ isn't held while the file is written. A scaler without a path
// reports false.
bool NovatekScaler::SaveFlash() const {
  if (saveTo_.empty()) return false;
  std::vector<uint8_t> bytes = Flash();
  std::ofstream out(saveTo_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::shared_ptr<NovatekScaler> AttachNovatekScaler(HubVendor& hub, NovatekScalerConfig config) {
  return AttachNovatekScaler(Machine::Get(), hub, std::move(config));
}

// Puts the same scaler at both I2C addresses, so a gateway write and the trigger that follows act
// on one state.
std::shared_ptr<NovatekScaler> AttachNovatekScaler(Machine& machine, HubVendor& hub, NovatekScalerConfig config) {
  auto scaler = std::make_shared<NovatekScaler>(std::move(config));
  hub.i2c().Attach(NovatekScaler::kGatewayAddress, std::make_shared<BusFace>(scaler, true));
  hub.i2c().Attach(NovatekScaler::kTriggerAddress, std::make_shared<BusFace>(scaler, false));
  ConnectScalerPort(machine, hub, scaler);
  return scaler;
}

// Recovers the scaler through its gateway face. The result is null for an unknown hub and for a
// device of another type at that address.
std::shared_ptr<NovatekScaler> FindNovatekScaler(const std::string& chipName) {
  HubVendor* hub = FindHubVendor(chipName);
  if (!hub) return nullptr;
  auto face = std::dynamic_pointer_cast<BusFace>(hub->i2c().Find(NovatekScaler::kGatewayAddress));
  return face ? face->scaler() : nullptr;
}

}  // namespace sim

/*
 * Simulates a serial NOR flash chip at the level of whole chip-select transactions. Transfer
 * decodes the opcode, answers reads from the byte array and sends changes through StartWrite,
 * which checks write enable and protection, and EndWrite, which starts the busy time. Time comes
 * in with each call, so the chip is busy until a later call brings a late enough nowUs. Injected
 * faults act inside these same steps: failed sectors, stuck bits, a busy flag that stays on, and
 * power lost partway through programming.
 */
#include "sim/spi_flash.h"

#include <algorithm>

namespace sim {

namespace {

using namespace spi;

constexpr size_t kSector = 0x1000;

// The header bytes of a command: from what the master wrote, and when it wrote too few, from
// its first read clocks (0x00 on its output, the idle bus 0xFF back).
struct Header {
  bool complete = false;
  uint64_t value = 0;
  std::span<const uint8_t> data;  // written after the header
  std::span<uint8_t> answer;      // read after the header
};

// With length 3, written bytes 01 02 and a ten-byte read, the value is 0x010200 and the answer
// starts at read[1]. When both together are too short, complete stays false and the spans stay
// empty.
Header TakeHeader(std::span<const uint8_t> written, std::span<uint8_t> read, size_t length) {
  Header h;
  size_t fromWritten = std::min(written.size(), length);
  for (size_t i = 0; i < fromWritten; ++i) h.value = h.value << 8 | written[i];
  size_t missing = length - fromWritten;
  if (missing > read.size()) return h;
  h.value <<= 8 * missing;
  h.complete = true;
  h.data = written.subspan(fromWritten);
  h.answer = read.subspan(missing);
  return h;
}

}  // namespace

// The size comes from part_, since the parameter has been moved from; part_ must therefore be
// declared before bytes_. The array has at least one sector and starts erased.
SpiFlash::SpiFlash(SpiFlashPart part) : part_(std::move(part)), bytes_(std::max<size_t>(part_.size, kSector), 0xFF) {
  PowerOn();
}

// Overwrites bytes directly, with no need for write enable or a prior erase, and costs no busy
// time or counter.
void SpiFlash::Load(size_t address, std::span<const uint8_t> data) {
  for (size_t i = 0; i < data.size(); ++i) bytes_[(address + i) % bytes_.size()] = data[i];
  for (size_t i = 0; i < data.size(); i += kSector) Settle((address + i) % bytes_.size(), kSector);
}

// The address-mode and AAI bits are worked out from fourByte_ and aaiNext_ at each read, so the
// stored register cannot disagree with the actual state.
uint8_t SpiFlash::StatusRegister(int index) const {
  uint8_t value = status_[index];
  if (part_.fourByteAddress && part_.addressModeRegister == (index == 0   ? kReadStatus1
                                                             : index == 1 ? kReadStatus2
                                                                          : kReadStatus3)) {
    uint8_t bit = static_cast<uint8_t>(1u << (part_.addressModeBit & 7));
    value = fourByte_ ? (value | bit) : (value & ~bit);
  }
  if (index == 0 && part_.aaiOpcode) value = aaiNext_ ? (value | part_.aaiStatusBit) : (value & ~part_.aaiStatusBit);
  return value;
}

uint8_t SpiFlash::ReadStatus(uint8_t opcode, uint64_t nowUs) const {
  // Without power all bits read as one, so a poll of the busy bit sees a busy chip.
  if (!powered_) return 0xFF;
  switch (opcode) {
    case kReadStatus1:
      return StatusRegister(0) | (Busy(nowUs) ? kStatusBusy : 0);
    case kReadStatus2:
      return StatusRegister(1);
    case kReadStatus3:
      return StatusRegister(2);
  }
  return 0xFF;
}

bool SpiFlash::Busy(uint64_t nowUs) const { return !powered_ || busyStuck_ || nowUs < busyUntilUs_; }

void SpiFlash::SetProtect(uint8_t bits) {
  status_[0] = static_cast<uint8_t>((status_[0] & ~part_.protectMask) | (bits & part_.protectMask));
}

void SpiFlash::PowerOff() { powered_ = false; }

// Resets what a power cycle clears. The array, the counters, failed sectors, stuck bits and a
// pending busy countdown survive.
void SpiFlash::PowerOn() {
  powered_ = true;
  status_[0] = part_.powerUpStatus & ~(kStatusBusy | kStatusWriteEnable);
  status_[1] = status_[2] = 0;
  fourByte_ = part_.fourByteAddress && part_.fourBytePowerUp;
  statusOpen_ = false;
  aaiNext_.reset();
  busyUntilUs_ = 0;
  busyStuck_ = false;
}

// Rounds down to the sector start that Erase looks up: 0x1234 marks sector 0x1000.
void SpiFlash::FailErase(size_t address) { failedSectors_.insert(address % bytes_.size() / kSector * kSector); }

void SpiFlash::StickBits(size_t address, uint8_t mask, uint8_t value) {
  address %= bytes_.size();
  // The value is cut to the mask because Settle ORs it in and must not set bits outside the mask.
  stuck_[address] = {mask, static_cast<uint8_t>(value & mask)};
  Settle(address, 1);
}

// With 2, two operations finish normally and the third leaves the chip busy. Negative input
// becomes 0, which hits the next operation, because -1 means no fault is pending.
void SpiFlash::StickBusyAfter(int operations) { busyStickCountdown_ = std::max(operations, 0); }

// Only bytes programmed by Program and Aai use up the budget; erases and status writes do not.
void SpiFlash::LosePowerAfter(size_t bytes) { powerBudget_ = bytes; }

// Bytes already altered by a fault stay as they are, and a chip that lost power stays off until
// PowerOn.
void SpiFlash::ClearFaults() {
  failedSectors_.clear();
  stuck_.clear();
  busyStickCountdown_ = -1;
  busyStuck_ = false;
  powerBudget_.reset();
}

// Called after changes to the array to force the stuck bits back. Mask 0x03 with value 0x01 turns
// 0xFF into 0xFD.
void SpiFlash::Settle(size_t address, size_t length) {
  for (auto it = stuck_.lower_bound(address); it != stuck_.end() && it->first < address + length; ++it)
    bytes_[it->first] = static_cast<uint8_t>((bytes_[it->first] & ~it->second.mask) | it->second.value);
}

bool SpiFlash::StartWrite(uint64_t nowUs) {
  (void)nowUs;
  if (!writeEnabled() || protectBits()) {
    // A refused write also uses up the write enable, so the master has to send it again.
    status_[0] &= ~kStatusWriteEnable;
    ++counters_.ignored;
    return false;
  }
  return true;
}

void SpiFlash::EndWrite(uint64_t nowUs, uint64_t busyUs) {
  // During an AAI sequence write enable stays set, because the following cycles bring no new one.
  if (!aaiNext_) status_[0] &= ~kStatusWriteEnable;
  busyUntilUs_ = nowUs + busyUs;
  counters_.busyUs += busyUs;
  if (busyStickCountdown_ == 0) {
    busyStuck_ = true;
    busyStickCountdown_ = -1;
  } else if (busyStickCountdown_ > 0) {
    --busyStickCountdown_;
  }
}

// Returns how many bytes still get written. A budget of 10 for a 16-byte page gives 10 and cuts
// the power; a budget of exactly 16 writes all 16 and cuts it too.
size_t SpiFlash::SpendPower(size_t count) {
  if (!powerBudget_) return count;
  if (*powerBudget_ > count) {
    *powerBudget_ -= count;
    return count;
  }
  count = *powerBudget_;
  powerBudget_.reset();
  PowerOff();  // the caller still writes the bytes that made it
  return count;
}

void SpiFlash::Program(size_t address, std::span<const uint8_t> data, uint64_t nowUs) {
  if (data.empty()) return;
  const size_t page = std::max<size_t>(part_.pageSize, 1);
  address %= bytes_.size();
  const size_t pageStart = address / page * page;
  size_t column = address - pageStart;
  // Bytes beyond a page wrap to its start; the last page-size bytes sent are the ones kept.
  if (data.size() > page) {
    // With a 256-byte page, 300 bytes sent to column 16 keep the last 256. The first one kept is
    // number 44, which lands in column 60, the same as (16 + 300 - 256) % 256.
    column = (column + data.size() - page) % page;
    data = data.subspan(data.size() - page);
  }
  const size_t count = SpendPower(data.size());
  for (size_t i = 0; i < count; ++i) {
    size_t at = pageStart + (column + i) % page;
    if (at >= bytes_.size()) at -= bytes_.size();
    // Programming can only clear bits: 0x3C programmed over 0xF0 leaves 0x30. Only an erase sets
    // them again.
    bytes_[at] &= data[i];
  }
  // Covers the whole page, since wrapped bytes may lie before the start address.
  Settle(pageStart, page);
  ++counters_.programs;
  counters_.bytesProgrammed += count;
  if (!powered_) return;
  const SpiFlashTimes& t = part_.times;
  // The first byte and the following ones have separate costs, capped at the page time. At 20 us
  // and 2500 ns, five bytes take 20 + 4 * 2500 / 1000 = 30 us if the cap is higher.
  uint64_t busy = std::min(t.pageProgramUs, t.firstByteUs + (data.size() - 1) * t.nextByteNs / 1000);
  EndWrite(nowUs, busy);
}

// The address may lie anywhere in the unit: 0x12345 with unit 0x1000 erases from 0x12000.
void SpiFlash::Erase(size_t start, size_t unit, uint64_t busyUs, uint64_t nowUs) {
  start = start % bytes_.size() / unit * unit;
  size_t end = std::min(start + unit, bytes_.size());
  // A failed sector keeps its old bytes while the erase still counts and ends normally, so only
  // reading back reveals it.
  for (size_t sector = start; sector < end; sector += kSector)
    if (!failedSectors_.count(sector)) std::fill_n(bytes_.begin() + sector, std::min(kSector, end - sector), 0xFF);
  Settle(start, end - start);
  ++counters_.erases;
  EndWrite(nowUs, busyUs);
}

// Does not go through StartWrite, so protection bits do not block it and can be cleared this way.
// The permission in statusOpen_ is good for one attempt, even an empty one.
void SpiFlash::WriteStatus(std::span<const uint8_t> data, uint64_t nowUs) {
  bool open = writeEnabled() || statusOpen_;
  statusOpen_ = false;
  if (!open || data.empty()) {
    ++counters_.ignored;
    return;
  }
  uint8_t readOnly = kStatusBusy | kStatusWriteEnable | (part_.aaiOpcode ? part_.aaiStatusBit : 0);
  // Bits that report chip state keep their value whatever the master sends.
  status_[0] = static_cast<uint8_t>((status_[0] & readOnly) | (data[0] & ~readOnly));
  if (data.size() > 1) status_[1] = data[1];
  ++counters_.statusWrites;
  EndWrite(nowUs, part_.times.writeStatusUs);
}

// The first cycle carries an address, later ones continue at aaiNext_. A word cycle drops the
// lowest address bit: a start at 0x101 programs 0x100 and 0x101 and goes on at 0x102.
bool SpiFlash::Aai(uint8_t opcode, std::span<const uint8_t> written, uint64_t nowUs) {
  const size_t cycle = opcode == kWordAai ? 2 : 1;
  size_t address;
  std::span<const uint8_t> data = written;  // after the first cycle only data follows the opcode
  if (aaiNext_) {
    address = *aaiNext_;
  } else {
    if (!StartWrite(nowUs)) return false;
    Header h = TakeHeader(written, {}, HeaderAddressBytes());
    if (!h.complete) return false;
    address = h.value % bytes_.size();
    if (cycle == 2) address &= ~size_t{1};
    data = h.data;
  }
  if (data.size() < cycle) {
    ++counters_.ignored;
    return false;
  }
  const size_t count = SpendPower(cycle);
  for (size_t i = 0; i < count; ++i) bytes_[(address + i) % bytes_.size()] &= data[i];
  Settle(address, cycle);
  ++counters_.programs;
  counters_.bytesProgrammed += count;
  if (!powered_) return true;
  // Set before EndWrite, which clears write enable when no sequence is open.
  aaiNext_ = (address + cycle) % bytes_.size();
  EndWrite(nowUs, part_.times.firstByteUs);
  return true;
}

void SpiFlash::Transfer(std::span<const uint8_t> out, std::span<uint8_t> in, uint64_t nowUs) {
  std::fill(in.begin(), in.end(), 0xFF);
  if (!powered_ || out.empty()) return;
  ++counters_.transactions;
  const uint8_t opcode = out[0];
  const std::span<const uint8_t> rest = out.subspan(1);
  // Handled before the busy check, so the master can poll for the end of an operation.
  if (opcode == kReadStatus1 || opcode == kReadStatus2 || opcode == kReadStatus3) {
    std::fill(in.begin(), in.end(), ReadStatus(opcode, nowUs));  // repeats while clocked
    return;
  }
  if (Busy(nowUs)) {
    ++counters_.ignored;
    return;
  }
  if (aaiNext_) {
    // An AAI sequence takes only its own opcode, status reads and the write disable that ends it.
    if (opcode == part_.aaiOpcode) {
      Aai(opcode, rest, nowUs);
    } else if (opcode == kWriteDisable) {
      aaiNext_.reset();
      status_[0] &= ~kStatusWriteEnable;
    } else {
      ++counters_.ignored;
    }
    return;
  }
  switch (opcode) {
    case kWriteEnable:
      status_[0] |= kStatusWriteEnable;
      return;
    case kWriteDisable:
      status_[0] &= ~kStatusWriteEnable;
      return;
    case kWriteStatus:
      WriteStatus(rest, nowUs);
      return;
    case kRead:
    case kFastRead: {
      const bool dummy = opcode == kFastRead;
      Header h = TakeHeader(rest, in, HeaderAddressBytes() + (dummy ? 1 : 0));
      if (!h.complete) return;
      // The dummy byte of a fast read is the lowest header byte: address 0x012345 arrives as
      // 0x01234500 and is shifted back.
      size_t at = (dummy ? h.value >> 8 : h.value) % bytes_.size();
      for (size_t done = 0; done < h.answer.size();) {
        size_t n = std::min(h.answer.size() - done, bytes_.size() - at);
        std::copy_n(bytes_.begin() + at, n, h.answer.begin() + done);
        done += n;
        at = 0;  // the read wraps at the end of the array
      }
      return;
    }
    case kPageProgram: {
      Header h = TakeHeader(rest, {}, HeaderAddressBytes());
      // Checked before StartWrite, so a command cut short leaves write enable set.
      if (!h.complete || h.data.empty()) {
        ++counters_.ignored;
        return;
      }
      if (StartWrite(nowUs)) Program(h.value, h.data, nowUs);
      return;
    }
    case kJedecId:
      for (size_t i = 0; i < in.size() && i < 3; ++i) in[i] = static_cast<uint8_t>(part_.jedecId >> (16 - 8 * i));
      return;
    case kRems: {
      // Leaving the switch lets the opcode tables of the part below still claim this opcode.
      if (!part_.remsId) break;
      Header h = TakeHeader(rest, in, 3);
      if (!h.complete) return;
      uint8_t maker = static_cast<uint8_t>(part_.remsId >> 8), device = static_cast<uint8_t>(part_.remsId);
      // The lowest address bit selects which of the two ids comes first; they then alternate for
      // as long as the master reads.
      bool deviceFirst = h.value & 1;
      for (size_t i = 0; i < h.answer.size(); ++i) h.answer[i] = (i % 2 == 0) != deviceFirst ? maker : device;
      return;
    }
    case kRes: {
      if (part_.resId.empty()) break;
      Header h = TakeHeader(rest, in, 3);
      if (!h.complete) return;
      for (size_t i = 0; i < h.answer.size(); ++i) h.answer[i] = part_.resId[i % part_.resId.size()];
      return;
    }
  }
  if (opcode == kEnableWriteStatus && part_.enableWriteStatusOpcode) {
    statusOpen_ = true;
    return;
  }
  if (part_.fourByteAddress && (opcode == kEnter4Byte || opcode == kExit4Byte)) {
    fourByte_ = opcode == kEnter4Byte;
    return;
  }
  if (part_.unprotectOpcodes.count(opcode)) {
    status_[0] &= ~part_.protectMask;
    return;
  }
  if (part_.aaiOpcode && opcode == part_.aaiOpcode) {
    Aai(opcode, rest, nowUs);
    return;
  }
  auto unit = part_.eraseOpcodes.find(opcode);
  if (unit != part_.eraseOpcodes.end()) {
    const SpiFlashTimes& t = part_.times;
    // A unit of 0 stands for the whole chip, whose command carries no address.
    size_t size = unit->second ? unit->second : bytes_.size();
    Header h = TakeHeader(rest, {}, unit->second ? HeaderAddressBytes() : 0);
    if (!h.complete) {
      ++counters_.ignored;  // chip select rose inside the address
      return;
    }
    if (!StartWrite(nowUs)) return;
    // The erase times are in milliseconds, while Erase takes microseconds.
    uint64_t busyMs = !unit->second             ? t.chipErase
                      : unit->second <= kSector ? t.sectorErase
                      : unit->second <= 0x8000  ? t.block32Erase
                                                : t.block64Erase;
    Erase(unit->second ? h.value : 0, size, busyMs * 1000, nowUs);
    return;
  }
  ++counters_.ignored;
}

}  // namespace sim

// An SPI NOR flash part, the building block that chip models hang behind their SPI masters.
//
//   sim::SpiFlash flash(sim::SpiFlashCatalogue::W25Q80DV());
//   const uint8_t enable[] = {0x06}, erase[] = {0x20, 0x01, 0x20, 0x00}, readStatus[] = {0x05};
//   flash.Transfer(enable, {}, nowUs);
//   flash.Transfer(erase, {}, nowUs);        // the 4 KiB sector at 0x12000
//   uint8_t status[1];
//   flash.Transfer(readStatus, status, nowUs);  // WIP (bit 0) set while it erases
//
// NOR rules: erased bytes are 0xFF and programming only clears bits; a page program wraps
// inside its page (the last page-size bytes sent are the ones programmed); erase units by
// opcode; program, erase and status writes need the write-enable latch and spend it (an AAI
// sequence keeps it until WRDI); while the part is busy it answers only status reads.
// Block-protect bits in status register 1 make every program and erase a no-op (the model
// protects the whole array when any of them is set; the ranges of real parts are not
// modelled). 4-byte-address parts switch with 0xB7/0xE9 and show the mode in a status bit; in
// 3-byte mode the upper address bits are not there, so a 4-byte address is taken as 3 address
// bytes and one byte more, as a real part takes it. Ids: JEDEC 0x9F (3 bytes), REMS 0x90
// (after 3 address bytes; address bit 0 swaps maker and device), RES 0xAB (after 3 dummy
// bytes, repeating). Parts with auto-address-increment programming (AAI) take the opcode again
// with only data after the first cycle, until WRDI (0x04) ends the sequence.
//
// Reads: 0x03, and the fast read 0x0B with one dummy byte after the address.
//
// A transaction is half-duplex: the master writes `out` (opcode, address, data), then clocks
// `in.size()` bytes in with 0x00 on its output. Bytes written beyond what a command takes are
// ignored; when the master writes fewer header bytes than the command takes, the first read
// clocks complete the header (as 0x00) and read 0xFF, the idle bus.
//
// Time is in microseconds; the owner passes its clock in (a hub model passes the machine's).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

// The commands every part here takes (erase, AAI and unlock opcodes are the part's own).
namespace spi {
enum : uint8_t {
  kWriteStatus = 0x01,
  kPageProgram = 0x02,
  kRead = 0x03,
  kWriteDisable = 0x04,
  kReadStatus1 = 0x05,
  kWriteEnable = 0x06,
  kFastRead = 0x0B,
  kReadStatus3 = 0x15,
  kReadStatus2 = 0x35,
  kEnableWriteStatus = 0x50,
  kRems = 0x90,
  kJedecId = 0x9F,
  kRes = 0xAB,
  kWordAai = 0xAD,
  kEnter4Byte = 0xB7,
  kExit4Byte = 0xE9,
};
}  // namespace spi

// Busy times with datasheet-like defaults; erases in ms, programs in µs.
struct SpiFlashTimes {
  uint64_t sectorErase = 45;  // ms, 4 KiB
  uint64_t block32Erase = 120;
  uint64_t block64Erase = 150;
  uint64_t chipErase = 2000;
  uint64_t pageProgramUs = 700;    // a whole page; shorter programs are first byte + per byte
  uint64_t firstByteUs = 30;       // the first byte of a program, or one AAI cycle
  uint64_t nextByteNs = 2500;      // each further byte of a page program
  uint64_t writeStatusUs = 10000;  // a status-register write
};

// What a part is: its ids, geometry, commands, protection and timing.
struct SpiFlashPart {
  std::string name;
  uint32_t jedecId = 0;        // 0x9F answer, maker first (0xEF4014 answers EF 40 14)
  uint16_t remsId = 0;         // 0x90 answer, maker << 8 | device; 0: the part ignores 0x90
  std::vector<uint8_t> resId;  // 0xAB answer, repeated while clocked; empty: the part ignores 0xAB
  size_t size = 1u << 20;
  size_t pageSize = 256;  // 1: byte program only (0x02 programs the last byte sent)
  // Erase unit by opcode; 0 means the whole chip.
  std::map<uint8_t, size_t> eraseOpcodes{{0x20, 0x1000}, {0x52, 0x8000}, {0xD8, 0x10000}, {0xC7, 0}, {0x60, 0}};
  uint8_t protectMask = 0x3C;            // block-protect bits of status register 1
  uint8_t powerUpStatus = 0;             // status register 1 after power-on (protect bits set: protected)
  std::set<uint8_t> unprotectOpcodes;    // one-byte commands that clear every protect bit
  uint8_t aaiOpcode = 0;                 // 0xAD word AAI, 0xAF byte AAI; 0: none
  uint8_t aaiStatusBit = 0x40;           // status register 1 bit that shows an AAI sequence
  bool enableWriteStatusOpcode = false;  // 0x50 opens the status register for one write (EWSR)
  // 4-byte addresses: enter 0xB7, leave 0xE9; the mode shows as a bit of a status register.
  bool fourByteAddress = false;
  uint8_t addressModeRegister = 0x15;  // the read opcode of that register (0x05, 0x35 or 0x15)
  uint8_t addressModeBit = 0;
  bool fourBytePowerUp = false;
  SpiFlashTimes times;
};

// Parts with the ids and commands their datasheets give.
struct SIM_API SpiFlashCatalogue {
  // 1 MiB, 4 KiB sectors, 32/64 KiB blocks: EF 40 14, REMS EF 13, RES 13.
  static SpiFlashPart W25Q80DV();
  // 2 MiB, 4 KiB sectors, 32/64 KiB blocks: C2 20 15, REMS C2 14, RES 14.
  static SpiFlashPart MX25L1606E();
  // 1 MiB, 64 KiB sectors only (0xD8) and bulk erase 0xC7, no REMS: 20 20 14, RES 13.
  static SpiFlashPart M25P80();
  // 1 MiB, powers up with every block protected, byte program 0x02 and word AAI 0xAD, status
  // writes after EWSR (0x50) or WREN: BF 25 8E, REMS BF 8E, RES BF 8E.
  static SpiFlashPart SST25VF080B();
  // 32 MiB, 3-byte mode at power-up, 4-byte mode by 0xB7/0xE9 shown in bit 0 of status
  // register 3 (0x15): EF 40 19, REMS EF 18, RES 18.
  static SpiFlashPart W25Q256JV();

  static std::vector<SpiFlashPart> All();
  // By name (case-insensitive) or by JEDEC id; empty name when not found.
  static SpiFlashPart Find(const std::string& name);
  static SpiFlashPart Find(uint32_t jedecId);
};

// Bookkeeping of what the part did, for tests and benchmarks.
struct SpiFlashCounters {
  uint64_t busyUs = 0;  // the sum of every busy time the part went through
  size_t transactions = 0;
  size_t programs = 0;  // page programs, byte programs and AAI cycles that ran
  size_t bytesProgrammed = 0;
  size_t erases = 0;
  size_t statusWrites = 0;
  size_t ignored = 0;  // commands the part ignored: busy, no write enable, protected, unknown
};

class SIM_API SpiFlash {
 public:
  static constexpr uint8_t kStatusBusy = 0x01;
  static constexpr uint8_t kStatusWriteEnable = 0x02;

  explicit SpiFlash(SpiFlashPart part);

  SpiFlashPart& part() { return part_; }
  const SpiFlashPart& part() const { return part_; }
  size_t size() const { return bytes_.size(); }

  // Contents, as a programmer in a socket would read and preset them.
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void Load(size_t address, std::span<const uint8_t> data);  // wraps at the end

  // One SPI transaction (chip select low, `out` written, `in` read, chip select high).
  void Transfer(std::span<const uint8_t> out, std::span<uint8_t> in, uint64_t nowUs);

  // Status register 1-3 by its read opcode (0x05, 0x35, 0x15), as the part would answer.
  uint8_t ReadStatus(uint8_t opcode, uint64_t nowUs) const;
  bool Busy(uint64_t nowUs) const;
  uint64_t busyUntilUs() const { return busyUntilUs_; }
  bool writeEnabled() const { return (status_[0] & kStatusWriteEnable) != 0; }
  bool fourByteMode() const { return fourByte_; }
  bool inAai() const { return aaiNext_.has_value(); }
  // Sets the block-protect bits of status register 1 (masked by the part's protect bits).
  void SetProtect(uint8_t bits);
  uint8_t protectBits() const { return status_[0] & part_.protectMask; }

  // Power: off, the part ignores everything and the bus reads 0xFF; on, the volatile state
  // (status, write enable, address mode, AAI) is what it is after power-up.
  void PowerOff();
  void PowerOn();
  bool powered() const { return powered_; }

  // Faults. A 4 KiB sector that keeps its bytes through every erase (the erase still takes its
  // time); bits that always read `value` in `mask` (stuck at 0 or 1); the next busy period
  // after `operations` more ones that end normally never ends; power fails after `bytes` more
  // bytes are programmed (the part keeps exactly those, then is off).
  void FailErase(size_t address);
  void StickBits(size_t address, uint8_t mask, uint8_t value);
  void StickBusyAfter(int operations);
  void LosePowerAfter(size_t bytes);
  void ClearFaults();

  const SpiFlashCounters& counters() const { return counters_; }
  void ResetCounters() { counters_ = {}; }

 private:
  struct Stuck {
    uint8_t mask, value;
  };
  size_t HeaderAddressBytes() const { return fourByte_ ? 4 : 3; }
  // How many of `count` bytes get programmed before the power fails (then it is off).
  size_t SpendPower(size_t count);
  bool StartWrite(uint64_t nowUs);
  void EndWrite(uint64_t nowUs, uint64_t busyUs);
  void Program(size_t address, std::span<const uint8_t> data, uint64_t nowUs);
  void Erase(size_t start, size_t unit, uint64_t busyUs, uint64_t nowUs);
  void WriteStatus(std::span<const uint8_t> data, uint64_t nowUs);
  bool Aai(uint8_t opcode, std::span<const uint8_t> written, uint64_t nowUs);
  void Settle(size_t address, size_t length);
  uint8_t StatusRegister(int index) const;

  SpiFlashPart part_;
  std::vector<uint8_t> bytes_;
  uint8_t status_[3] = {0, 0, 0};
  bool fourByte_ = false;
  bool statusOpen_ = false;  // EWSR seen
  std::optional<size_t> aaiNext_;
  uint64_t busyUntilUs_ = 0;
  bool powered_ = true;
  std::set<size_t> failedSectors_;
  std::map<size_t, Stuck> stuck_;
  int busyStickCountdown_ = -1;
  bool busyStuck_ = false;
  std::optional<size_t> powerBudget_;
  SpiFlashCounters counters_;
};

}  // namespace sim

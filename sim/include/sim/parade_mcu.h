// The dock's Parade MCUs behind the hub's I2C master, from the chip's side. A host reaches one
// with the hub's 16-bit register relay 0xC7: OUT writes [register high, register low, data...]
// to the slave in wValue's low byte, IN writes [register high, register low], a repeated start,
// and reads wLength bytes. A dock has two, at 0x10 and 0x90, each over its own 0x80000-byte SPI
// flash (two code banks, a backup bank and the boot word, sim/parade_image.h).
//
//   auto& vendor = sim::AttachHubVendor(hub);
//   auto first = sim::AttachParadeMcu(vendor);                 // 0x10
//   auto second = sim::AttachParadeMcu(vendor, {.address = 0x90});
//   first->LoadFlash(0, sim::BuildParadeRom({.bootWord = 1, .bank1 = 0x010200}));
//   first->PowerCycle();                                       // boots bank 1
//   ... UpdateFw of {7, 11, 0} ...
//   EXPECT_EQ(first->bootBank(), 2);
//
// Registers: one byte each. A write's further bytes go to the next registers, a read's
// likewise, except in a data window (below): an access that starts in it stays in it, byte k
// of the access at data + j being buffer byte (j + k) mod 256.
//   0x0E94-0x0E96  version, bytes 0x100-0x102 of the booted bank (0 when none boots). Read-only.
//                  That place is our convention (the library reads no version from images).
//   0x0EDD         the booted bank. Read-only.
//   0x0EDE/0x0EDF  boot-loader version, high byte then low byte. Read-only.
//   0x0E15         0x80 resets the MCU (below); other values are kept.
//   0x0E46 bit 6   flash protection: set after reset; erase and program need it clear.
//   0x0E42 bit 6   flash write enable: clear after reset; erase and program need it set.
//   0x3C0D         FIFO owner, read-only: 0 after reset; 1 (block 0) or 2 (block 1) once the
//                  host has asked and `ownerAfterReads` more reads of it have answered 0.
//   The request: 0x3C05 <- 0x0D while 0x1230 holds 0x12 and 0x44E4 holds 0x21 (the last of
//   the three writes asks). Other registers are plain (reads give what was written, 0 after
//   reset).
//
// FIFO blocks (block 0 | block 1): init 0x3C10 | 0x407C, setup 0x3C14 | 0x4080 (+1), mode
// 0x3C18 | 0x4084 (+1), command 0x3C1C | 0x4088 (+1, +2, +3: flags), length 0x3C20 | 0x408C (+1,
// +2: 24 bits, low byte first), address 0x3C24 | 0x4090 (+1, +2: 24 bits, low byte first),
// trigger 0x3C28 | 0x4094, data window 0x3C30 | 0x4098 (256 bytes), busy 0x4070 | 0x44D8. Only the
// owned block answers: the other one reads 0 and drops writes (noted).
//
// Writing 1 to the trigger runs one SPI transaction (other values are noted and do nothing);
// the block's registers keep their values, the length too. The transaction, in order:
//   - opcode phase when flags1 (command + 1) bit 0 is set: the command register's byte;
//   - address phase: flags2 (command + 2) bits 1-0 give 0-3 address bytes, most significant
//     first, from the address register;
//   - data phase: length + 1 bytes from the end of the address; flags2 bit 3 set sends them
//     from the buffer, clear clocks them into it (from buffer byte 0; at most 256, more is
//     noted and cut). The mode register counts dummy clocks (8 a byte) at the head of that
//     phase: sending, 0x00 goes out for them; reading, what they clock in is dropped. So a fast
//     read of n bytes with mode 8 sets length = n, and without its dummy it reads one byte late.
// The other flag bits (flags1 bits 7-6, flags2 bits 6 and 4, flags3) select lane and timing
// options that the model does not model; they are kept. A (flags1, flags2) pair that no
// operation of the host's set uses is noted (and still runs as decoded): the set is C1/00
// (RDID, RDSR_CLR), C0/58 (WREN: the opcode is buffer byte 0), C1/58 (WRSR, SE: the address is
// in the buffer), C1/40 (RDSR), 81/5B (PP), 01/03 (fast read 0x0B, with mode 8 for its dummy).
// init (0x2C expected), setup (2, 2) and mode + 1 (0x81 expected) have no effect; other values
// are noted.
// After a trigger the busy register reads 1 (bit 0) for `busyReads` reads (0 by default: the
// first read finds it done), then 0.
// While 0x0E46 bit 6 is set or 0x0E42 bit 6 clear, the MCU does not send an erase (any erase
// opcode of the flash part) or a page program (0x02): the transaction is logged as held back.
//
// Reset (0x0E15 <- 0x80, PowerCycle): every register to its reset value (above), the owner to 0
// (the request forgotten), then the boot: the booted bank is the big-endian word at flash 0 when
// it is 1 or 2, else config.bootBank; the version registers show bytes 0x100-0x102 of that bank
// (bank 1 at 0x8000, bank 2 at 0x2D000; other banks boot nothing and show 0). The reset write
// ends its transaction (later bytes of it are dropped). A reset does not touch the flash.
//
// Faults (knobs):
// - StickBusy(): the busy register stays set.            - NeverAssignOwner(): 0x3C0D stays 0.
// - flash().StickBusyAfter(n): the flash's WIP never clears (SpiFlash).
// - flash().FailErase(address): that sector keeps its bytes through every erase.
// - SkipErase(address, times): the next `times` (kForever: all) erases of the 4 KiB sector at
//   address are not carried out (held back, logged as not sent): a mismatch once, or always.
// - NackAfter(n, count): after n more I2C transactions the next `count` (kForever: all) are
//   NACKed and change nothing; the hub stalls the relay request.
// - SetPresent(false): off the bus (NACKs) until SetPresent(true).
// - flash().LosePowerAfter(bytes): the power fails in the middle of a program: the flash keeps
//   what was programmed and the MCU is off the bus (its supply is the flash's) until
//   PowerCycle(), which boots from the boot word.
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list:
//   {"model": "paradeMcu", "address": "0x10", "fifo": 1, "ownerAfterReads": 0,
//    "busyReads": 1, "bootBank": 1, "loaderVersion": "0x0102",
//    "rom": {"bootWord": 1, "bank1": "0x010200", "bank2": "0x010100", "backup": "0x010000",
//            "seed": 1},
//    "flash": {"part": "W25Q80DV", "jedecId": "0xEF4013", "protect": "0x1C",
//              "sectorEraseMs": 45, "pageProgramUs": 700, "contents": [{"address", "bytes"}],
//              "faults": {"failErase": [...], "stuckBits": [...], "busyNeverClearsAfter": n,
//                         "powerLossAfter": n}},
//    "faults": {"busyStuck": true, "ownerNever": true, "nackAfter": 3, "nackCount": 1,
//               "skipErase": [{"address": "0x8000", "times": 1}]}}
// Every key is optional. fifo is the owner value the request gets (1 or 2); ownerAfterReads and
// busyReads (and skipErase's times, default all) also take "forever"; the flash is 0x80000 bytes whatever part is named
// (its ids and commands come from the part, jedecId overrides the id); rom fills it (BuildParadeRom), then contents;
// the MCU then boots. Other keys are refused.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/i2c.h"
#include "sim/spi_flash.h"

namespace sim {

class HubVendor;

struct ParadeMcuConfig {
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

  uint8_t address = 0x10;  // 8-bit write form
  SpiFlashPart flash = DefaultFlash();
  uint8_t fifo = 1;              // the owner value the request gets: 1 block 0, 2 block 1
  uint64_t ownerAfterReads = 0;  // reads of 0x3C0D that still answer 0 after the request
  uint64_t busyReads = 0;        // reads of the busy register that answer busy after a trigger
  uint8_t bootBank = 1;          // booted when the boot word is neither 1 nor 2
  uint16_t loaderVersion = 0x0102;

  // A 512 KiB part with 4 KiB sectors and 256-byte pages (EF 40 13).
  SIM_API static SpiFlashPart DefaultFlash();
};

// One SPI transaction the MCU ran (or held back).
struct ParadeSpiTransaction {
  uint8_t fifo;              // block 0 or 1
  uint8_t command;           // the command register
  uint8_t flags[3];          // command + 1, + 2, + 3
  uint32_t length;           // the length register
  uint8_t mode;              // the mode register
  std::vector<uint8_t> out;  // what went to the flash (or would have)
  std::vector<uint8_t> in;   // what came back into the buffer
  bool sent;                 // false: held back (the protection, or the SkipErase fault)
  bool listed;               // the flag pair is one of the host's set
};

// One I2C transaction as the MCU took it: the register it started at, the bytes after it
// (written or read), and whether it was ACKed. A write of the register alone is logged with
// no bytes.
struct ParadeRegisterAccess {
  uint16_t reg;
  bool read;
  std::vector<uint8_t> bytes;
  bool acked;
};

class SIM_API ParadeMcu : public I2cDevice {
 public:
  static constexpr uint64_t kForever = ParadeMcuConfig::kForever;

  explicit ParadeMcu(ParadeMcuConfig config = {});

  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;
  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override;

  const ParadeMcuConfig& config() const { return config_; }
  // The flash (0x80000 bytes). Tests preset and read it; faults of its own are set on it.
  SpiFlash& flash() { return flash_; }
  const SpiFlash& flash() const { return flash_; }
  void LoadFlash(size_t address, std::span<const uint8_t> bytes);

  // A register as it stands, without the side effects of a read (the data window shows its
  // buffer byte, the owner and busy registers their current answer).
  uint8_t Register(uint16_t reg) const;
  uint8_t owner() const;  // 0 until assigned
  uint8_t bootBank() const;
  uint32_t version() const;       // 0x0E94 << 16 | 0x0E95 << 8 | 0x0E96
  bool protectedFlash() const;    // erase and program held back now
  int resets() const;             // resets and power cycles
  uint64_t triggers() const;      // triggers that ran a transaction
  uint64_t transactions() const;  // I2C transactions seen (a write with a repeated-start read: one)
  bool present() const;

  std::vector<ParadeSpiTransaction> SpiLog() const;
  std::vector<ParadeRegisterAccess> Accesses() const;
  // What the MCU noticed and did not do, or did with values the host's set never uses.
  std::vector<std::string> Notes() const;
  void ClearLogs();

  void StickBusy();
  void NeverAssignOwner();
  void NackAfter(uint64_t transactions, uint64_t count = kForever);
  void SkipErase(uint32_t address, uint64_t times = kForever);
  void SetPresent(bool present);
  void ClearFaults();  // the MCU's own (the flash keeps its faults: flash().ClearFaults())
  // Power off and on: the flash's volatile state as at power-up, the MCU reset and booted.
  void PowerCycle();

 private:
  bool Faulted();
  bool OnBus() const;
  void ResetLocked();
  void WriteRegister(uint16_t reg, uint8_t value, bool& stop);
  uint8_t ReadRegister(uint16_t reg);
  uint8_t PeekRegister(uint16_t reg) const;
  int BlockOf(uint16_t reg) const;  // the block a register belongs to, -1 none
  uint8_t& Cell(uint16_t reg);      // the buffer byte in a data window, else the register
  void Trigger(int block);
  bool Skipped(const std::vector<uint8_t>& out);  // an erase the SkipErase fault takes
  void Note(std::string what);
  void WriteLocked(std::span<const uint8_t> data);
  void ReadLocked(uint16_t start, std::span<uint8_t> data);

  mutable std::mutex mutex_;
  ParadeMcuConfig config_;
  SpiFlash flash_;
  std::vector<uint8_t> registers_;
  uint8_t buffers_[2][256] = {};
  uint16_t pointer_ = 0;
  bool requested_ = false;
  uint8_t owner_ = 0;
  uint64_t ownerReadsLeft_ = 0;
  uint64_t busyReadsLeft_[2] = {0, 0};
  bool busyStuck_ = false, ownerNever_ = false, present_ = true;
  int resets_ = 0;
  uint64_t triggers_ = 0, transactions_ = 0;
  uint64_t nackAt_ = kForever, nackUntil_ = 0;
  std::map<uint32_t, uint64_t> skipErases_;  // sector → erases still to skip
  std::vector<ParadeSpiTransaction> spiLog_;
  std::vector<ParadeRegisterAccess> accesses_;
  std::vector<std::string> notes_;
};

// Attaches a new MCU to the hub's I2C bus at config.address (replacing what answered there).
// It boots from its (erased) flash: bank config.bootBank.
SIM_API std::shared_ptr<ParadeMcu> AttachParadeMcu(HubVendor& hub, ParadeMcuConfig config = {});
// The MCU at the address behind the named hub chip, or null (no such hub, or another device).
SIM_API std::shared_ptr<ParadeMcu> FindParadeMcu(const std::string& chipName, uint8_t address = 0x10);

}  // namespace sim

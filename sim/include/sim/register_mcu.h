// A register MCU behind the hub's I2C master, reached with the hub's register relay 0xC6
// (wValue = slave | register << 8: the hub writes the register byte, then the data; an IN
// request writes the register byte and reads after a repeated start). No maker documents
// this chip: its register table is our own, kept small for the update scripts that drive it.
//
//   auto& vendor = sim::AttachHubVendor(hub);
//   auto mcu = sim::AttachRegisterMcu(vendor);          // at 0x39 (0x38 on the bus)
//   ... UpdateFw ...
//   EXPECT_EQ(mcu->Flash()[0], 0x12);
//
// Registers (the register pointer moves on with each byte of a write or read, except at the
// data window, which takes every further byte of its write):
//   0x06 mode     0x0A enters update mode, 0x00 leaves it; other values change nothing.
//                 Reads back 0x0A or 0x00.
//   0x07 erase    1 in update mode erases the 4 KiB flash to 0xFF; other values, or 1 outside
//                 update mode, change nothing. Reads 0.
//   0x10, 0x11    the programming address, 0x10 its high byte, 0x11 its low byte.
//   0x12 data     window: in update mode, up to 4 bytes a write are programmed at the address
//                 (programming only clears bits) and the address moves on past them. The bytes
//                 are programmed when the write ends: outside update mode, with a fifth byte
//                 or with a byte past the end of the flash the write is NACKed and nothing is
//                 programmed. Write-only: reads 0.
//   0x20 status   0 idle (not in update mode), 1 in update mode before an erase, 2 in update
//                 mode after an erase. Read-only.
// Every other register reads 0 and ignores writes. A write without a register byte (an
// address phase alone) is ACKed and does nothing; a read goes on from the register pointer.
//
// Faults (counted in I2C transactions the MCU sees, from the time they are set):
// - NackAfter(n, count): after n more transactions, the next `count` (kForever: all) are
//   NACKed at the address phase and change nothing; the hub stalls the relay request.
// - StallAfter(n): after n more transactions the MCU hangs: it holds the clock low in every
//   later transaction until ClearFaults, so the hub's master gives up after its time-out
//   (kStallMs of machine time each) and the hub stalls the request. Nothing changes inside.
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list with "model":
// "registerMcu" is this MCU instead of a plain register file:
//   {"address": "0x39", "model": "registerMcu",
//    "contents": [{"address": 0, "bytes": "A55A"}],
//    "faults": {"nackAfter": 3, "nackCount": 1, "stallAfter": 10}}
// address defaults to 0x39; contents preset the flash (erased 0xFF elsewhere); nackCount
// defaults to every transaction from then on. Other keys are refused.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/i2c.h"

namespace sim {

class HubVendor;

// One write transaction as the MCU took it: the register its first byte named, the bytes
// after it, and whether it was ACKed.
struct RegisterMcuWrite {
  uint8_t reg;
  std::vector<uint8_t> data;
  bool acked;
};

class SIM_API RegisterMcu : public I2cDevice {
 public:
  static constexpr uint8_t kDefaultAddress = 0x39;
  static constexpr size_t kFlashSize = 4096;
  static constexpr size_t kWindowBytes = 4;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
  static constexpr uint64_t kStallMs = 35;  // the hub master's clock-stretch time-out

  enum Register : uint8_t {
    kMode = 0x06,
    kErase = 0x07,
    kAddressHigh = 0x10,
    kAddressLow = 0x11,
    kData = 0x12,
    kStatus = 0x20,
  };
  static constexpr uint8_t kEnterUpdate = 0x0A, kLeaveUpdate = 0x00, kEraseCommand = 1;
  static constexpr uint8_t kStatusIdle = 0, kStatusUpdate = 1, kStatusErased = 2;

  RegisterMcu();

  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;
  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override;

  // The flash as it stands (4 KiB) and a preset of it (as the factory left it).
  std::vector<uint8_t> Flash() const;
  void LoadFlash(size_t address, std::span<const uint8_t> bytes);

  bool updateMode() const;
  uint8_t status() const;
  uint16_t address() const;
  int erases() const;  // erases carried out

  // Every write transaction that carried bytes after its register byte, in order, NACKed
  // ones too (a register byte alone only points a read).
  std::vector<RegisterMcuWrite> Writes() const;
  void ClearWrites();
  // Transactions the MCU saw (writes, reads; a write with a repeated-start read counts once).
  uint64_t transactions() const;

  void NackAfter(uint64_t transactions, uint64_t count = kForever);
  void StallAfter(uint64_t transactions);
  void ClearFaults();
  bool stalled() const;

 private:
  bool Faulted();  // counts the transaction; true when a fault takes it
  RegisterMcuWrite* Log(std::span<const uint8_t> data, bool acked);
  bool WriteLocked(std::span<const uint8_t> data);
  void ReadLocked(std::span<uint8_t> data);
  uint8_t RegisterValue(uint8_t reg) const;

  mutable std::mutex mutex_;
  std::vector<uint8_t> flash_;
  bool update_ = false;
  bool erased_ = false;
  uint16_t address_ = 0;
  uint8_t pointer_ = 0;
  int erases_ = 0;
  std::vector<RegisterMcuWrite> writes_;
  uint64_t transactions_ = 0;
  uint64_t nackAt_ = kForever, nackUntil_ = 0;  // NACK transactions [nackAt_, nackUntil_)
  uint64_t stallAt_ = kForever;
};

// Attaches a new MCU to the hub's I2C bus (replacing what answered at that address).
SIM_API std::shared_ptr<RegisterMcu> AttachRegisterMcu(HubVendor& hub, uint8_t address = RegisterMcu::kDefaultAddress);
// The MCU at the address behind the named hub chip, or null (no such hub, or another device).
SIM_API std::shared_ptr<RegisterMcu> FindRegisterMcu(const std::string& chipName,
                                                     uint8_t address = RegisterMcu::kDefaultAddress);

}  // namespace sim

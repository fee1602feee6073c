// A dock MCU with a remote-control register interface behind the hub's I2C master, reached with
// the hub's register relay 0xC6 (wValue = slave | register << 8: the hub writes the register
// byte, then the data; an IN request writes the register byte and reads after a repeated start;
// an OUT without data writes the register byte and wIndex's low byte).
//
//   auto& vendor = sim::AttachHubVendor(hub);
//   auto mcu = sim::AttachSynapticsMcu(vendor);        // at 0x39
//   ... UpdateFw ...
//   EXPECT_EQ(mcu->Flash(), image);
//
// Registers (32-bit, little-endian; the table is the chip's own):
//   0x80 RC_COMMAND  bit 23 busy, bits 22-16 command code, bits 31-24 error code when done.
//   0x84 RC_OFFSET, 0x88 RC_LENGTH, 0x90-0xAF RC_DATA (32 bytes).
//   0x1C RC_TRIGGER  a write whose first byte is 0xF2 runs the command in RC_COMMAND.
//   0x30 version     bytes {image[0x4001], image[0x4000], image[0x4002], 0} of the running image.
//   0x2C boot-loader status: reads 0 (nothing to report in the model).
//   0x03 low-power   a write {0x03, mode} records the mode.
//   0x00 reset       any write reboots: remote control off, the last activated image runs.
//   0x04 burst with data: a write {command, offset, length (u32 each), data padded to 4,
//                    0xF2 as u32} loads the registers and triggers; a read gives RC_DATA.
//   0x05 burst without data: the same block with no data.
// A write's bytes go on from its register byte; a read goes on from it too. Other registers
// read 0 and ignore writes.
//
// Commands (code: what it does; errors in bits 31-24 of RC_COMMAND):
//   0x01 enable remote control: length 5, the configured string (default "KOALA"). A wrong
//        string or an enable while enabled answers 1.
//   0x02 disable. Every command but 0x01 while disabled answers 4.
//   0x14 erase the 64 KiB block n: data {n, 0x30, 0, 0}, length 4; anything else answers 1.
//   0x17 CRC-16/UMTS of the first RC_LENGTH flash bytes (at most the flash) into RC_DATA (u32).
//   0x18 activate an image of RC_LENGTH bytes (1 to the flash size): answers the injected error
//        (5, 6 or 7) when one is set, else 0; the flash as it stands runs after the next reset.
//   0x20 write 1-32 bytes at RC_OFFSET (NOR: programming only clears bits).
//   0x30 read 1-32 bytes at RC_OFFSET into RC_DATA.
//   Other codes answer 2; a length or range out of bounds answers 1.
// After a trigger RC_COMMAND reads busy (bit 23) for the command's busy time of machine time;
// a trigger while busy is ignored.
//
// Faults:
// - NackAfter(n, count): after n more I2C transactions the next `count` (kForever: all) NACK.
// - StallAfter(n): after n more transactions the MCU holds the clock (kStallMs of machine time
//   each) until ClearFaults; the hub stalls the request.
// - FailCommand(code, error): that command (e.g. 0x18 with 5-7, any with 4) answers `error` and
//   does nothing, `times` times (kForever: always).
// - DropPrograms(n): the next n writes (0x20) answer 0 but program nothing.
// - BusyForever(): every later trigger hangs: the command does not run and RC_COMMAND stays
//   busy until ClearFaults or a reset.
// - PowerLoss(): power cut and back, as a reset: remote control off, busy and registers
//   cleared, flash kept.
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list with "model":
// "synapticsMcu":
//   {"model": "synapticsMcu", "address": "0x39", "enableString": "KOALA",
//    "contents": [{"address": "0x4000", "bytes": "010203"}], "busyMs": {"0x14": 80},
//    "faults": {"nackAfter": 3, "nackCount": 1, "stallAfter": 10, "busyForever": true,
//               "failCommand": {"0x18": 5}, "dropPrograms": 2}}
// address defaults to 0x39; contents preset the flash (0xFF elsewhere), which is also the image
// running at power-on. Other keys are refused.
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

namespace sim {

class HubVendor;

// CRC-16 with polynomial 0x8005, initial value 0, no reflection, no final XOR.
SIM_API uint16_t SynapticsCrc16(std::span<const uint8_t> bytes);

// One command as the MCU ran it (or refused it).
struct SynapticsMcuCommand {
  uint8_t code;
  uint32_t offset;
  uint32_t length;
  std::vector<uint8_t> data;  // RC_DATA's first min(length, 32) bytes when triggered
  uint8_t error;              // what it answered
  bool burst;                 // loaded through register 4 or 5
};

class SIM_API SynapticsMcu : public I2cDevice {
 public:
  static constexpr uint8_t kDefaultAddress = 0x39;
  static constexpr size_t kFlashSize = 0x50000;
  static constexpr size_t kBlockSize = 0x10000;
  static constexpr size_t kDataBytes = 32;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
  static constexpr uint64_t kStallMs = 35;  // the hub master's clock-stretch time-out

  enum Register : uint8_t {
    kReset = 0x00,
    kLowPower = 0x03,
    kBurstData = 0x04,
    kBurstNoData = 0x05,
    kTrigger = 0x1C,
    kBootStatus = 0x2C,
    kVersion = 0x30,
    kCommand = 0x80,
    kOffset = 0x84,
    kLength = 0x88,
    kData = 0x90,
  };
  enum Code : uint8_t {
    kEnable = 0x01,
    kDisable = 0x02,
    kErase = 0x14,
    kCrc = 0x17,
    kActivate = 0x18,
    kWrite = 0x20,
    kRead = 0x30,
  };
  static constexpr uint8_t kTriggerValue = 0xF2;
  static constexpr uint32_t kBusyBit = 0x800000;

  explicit SynapticsMcu(std::string enableString = "KOALA");

  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;
  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override;

  std::vector<uint8_t> Flash() const;
  void LoadFlash(size_t address, std::span<const uint8_t> bytes);  // also what runs now

  bool remoteControl() const;
  uint8_t lowPowerMode() const;
  std::vector<uint8_t> lowPowerModes() const;  // every mode written, in order
  int resets() const;
  int activations() const;          // successful 0x18 commands
  uint32_t runningVersion() const;  // image[0x4000] << 16 | [0x4001] << 8 | [0x4002]
  std::vector<SynapticsMcuCommand> Commands() const;
  void ClearCommands();
  uint64_t transactions() const;

  // Busy time of a command in machine milliseconds (defaults: erase 40, CRC 10, activate 50,
  // others 0).
  void SetBusyMs(uint8_t code, uint64_t ms);
  void NackAfter(uint64_t transactions, uint64_t count = kForever);
  void StallAfter(uint64_t transactions);
  void BusyForever(bool on = true);
  void FailCommand(uint8_t code, uint8_t error, uint64_t times = kForever);
  void DropPrograms(uint64_t count);
  void PowerLoss();
  void ClearFaults();

 private:
  struct Failure {
    uint8_t error;
    uint64_t times;
  };
  bool Faulted();
  void WriteLocked(std::span<const uint8_t> data);
  void ReadLocked(uint8_t reg, std::span<uint8_t> data);
  void Trigger(bool burst);
  uint8_t Run(uint8_t code);
  uint32_t CommandWord() const;
  uint8_t RegisterByte(uint8_t at) const;
  bool Busy() const;
  void Reboot();

  mutable std::mutex mutex_;
  std::string enableString_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> running_;  // the image the MCU runs
  bool activated_ = false;        // an activation since the image started
  std::vector<uint8_t> regs_ = std::vector<uint8_t>(256, 0);
  bool enabled_ = false;
  uint32_t word_ = 0;  // RC_COMMAND when not busy
  uint64_t busyUntilUs_ = 0;
  bool busyForever_ = false;
  bool hung_ = false;  // a trigger taken while busy for ever
  std::map<uint8_t, uint64_t> busyMs_;
  std::map<uint8_t, Failure> failures_;
  uint64_t dropPrograms_ = 0;
  uint8_t lowPower_ = 0;
  std::vector<uint8_t> lowPowerModes_;
  int resets_ = 0;
  int activations_ = 0;
  std::vector<SynapticsMcuCommand> commands_;
  uint64_t transactions_ = 0;
  uint64_t nackAt_ = kForever, nackUntil_ = 0;
  uint64_t stallAt_ = kForever;
};

// Attaches a new MCU to the hub's I2C bus (replacing what answered at that address).
SIM_API std::shared_ptr<SynapticsMcu> AttachSynapticsMcu(HubVendor& hub,
                                                         uint8_t address = SynapticsMcu::kDefaultAddress,
                                                         std::string enableString = "KOALA");
// The MCU at the address behind the named hub chip, or null.
SIM_API std::shared_ptr<SynapticsMcu> FindSynapticsMcu(const std::string& chipName,
                                                       uint8_t address = SynapticsMcu::kDefaultAddress);

}  // namespace sim

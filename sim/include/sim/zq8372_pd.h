// The ZQ8372 USB-PD controller behind the hub's I2C master, reached with the hub's PD command
// request 0xA9. The hub sends each request as one frame to the address its register 0x0700
// holds: {command (wValue low), parameter (wValue high), wIndex low, wIndex high} and, for an
// OUT request, the data; an IN request writes the four bytes and reads wLength bytes after a
// repeated start. One such device serves up to two PDs (slots 0 and 1); each PD has two 64 KiB
// banks.
//
//   auto& vendor = sim::AttachHubVendor(hub);
//   auto pd = sim::AttachZq8372Pd(vendor, {.count = 2});      // at the address 0x0700 holds
//   pd->LoadBank(0, 0, sim::zq8372::Image({.version = 0x0105}));
//   pd->PowerCycle();                                          // boots PD 0 from bank 0
//   ... UpdateFw ...
//   EXPECT_EQ(pd->Bank(0, 0), image);
//
// Commands (C command, P parameter, I wIndex; every other form NACKs):
//   C  dir  P        I     data     answer / effect
//   0  IN   0        0     1        the selected PD's state: 0 ready for flash commands,
//                                   kNotReady outside flash mode, kBusy while busy
//   1  OUT  0        0     none     ask the sink role (the PD takes it unless refuseSink)
//   1  IN   0        0     1        sink status: the next value of the PD's sink script
//                                   (its last value repeats; 0 before any request)
//   3  OUT  0        0     none     (re)start a flash sequence: enters flash mode from the
//                                   loader or the sink role, ends every stream and read
//   4  OUT  0-3      0     64       program the next 64 bytes of a bank: P 1 bank 0 more,
//                                   0 bank 0 last, 3 bank 1 more, 2 bank 1 last
//   4  OUT  1 or 3   0     8 zeros  erase bank 0 (1) or bank 1 (3)
//   5  IN   0 or 2   0     1        verify set-up of bank P/2: the PD's verify answer (0
//                                   by default), 0xFF while erasing; starts a read at 0
//   6  IN   0-3      0     1-64     read the next bytes of the bank set up by 5; P as for 4
//   7  OUT  0        0/1   none     reset the selected PD (I 0) or every PD (I 1)
//   9  OUT  slot     0     none     select the PD at that slot
//   10 IN   0        0     2        {PD count, ISP type code}
//   13 IN   0        0     6        per slot: running version (raw u16 at 0x7FD0 of the bank
//                                   that runs, high byte first, as it was at power-up; 0 in
//                                   the loader), state byte
//
// The chip's own rules, where the host's protocol leaves them open:
// - State byte (13): 3 runs bank 0 and bank 1 holds no valid image, 5 runs bank 0 with a valid
//   copy in bank 1, 7 runs bank 1, 0 the loader; an absent slot answers 0, 0, 0xFF.
// - Power-up (and reset) runs a valid bank 0 (tag and sum, zq8372_image.h), else a valid
//   bank 1, else the loader.
// - Flash commands (4, 5, 6) are taken in flash mode only, which command 3 enters from the
//   loader at once and from the running firmware once the sink role is taken, after
//   startBusyMs of machine time: until then 0 answers kBusy, 5 answers 0xFF and 4 and 6
//   NACK. A 3 in flash mode starts no busy time.
// - A program stream runs from offset 0 of its bank after a 3 to its "last" packet; its first
//   packet erases the bank (eraseOnFirstPacket, on by default; off, programming only clears
//   bits, so a missing erase shows). A packet for the other bank mid-stream, past 64 KiB, or
//   after the last packet without a new 3 NACKs.
// - An erase (4 with 8 zeros) takes eraseMs: until then 5 answers 0xFF, 0 answers kBusy and
//   4 and 6 NACK. The erase at a stream's first packet is done inside that transfer, which
//   takes eraseMs of machine time (the PD holds the clock meanwhile).
// - Reads need a set-up (5) of their bank since the last 3 or the last "last" read; they go
//   on from where the previous read ended; past 64 KiB they NACK.
// - Reset (7) and power-up leave flash mode and drop the sink role.
//
// Knobs and faults (faults count from the time they are set, across every PD):
// - SetSinkScript(slot, {0x83, 0, 0x81}): the answers of 1 IN after each 1 OUT.
// - RefuseSink(slot): 1 OUT is taken but the PD keeps its role, so a 3 does not enter flash
//   mode and 0 keeps answering kNotReady.
// - SetVerifyAnswer(slot, 0xFF): the answer to 5 (0xFF: verify never ready).
// - NackPacketAfter(n, count): program packets (4 with 64 bytes) after the n-th are NACKed,
//   `count` of them (kForever: all); nothing is programmed by them.
// - CorruptReadBacks(n): the next n read-backs (a read set up on a bank whose program stream
//   ended with its last packet and that was not read since) answer their first byte with
//   bit 0 flipped; kForever: every read-back. The bank is not changed.
// - BusyPollsAfterStart(n): after every 3, the next n state reads (0) answer kBusy.
// - LosePowerAfter(bytes): the device loses power after that many more bytes are programmed:
//   the packet in flight keeps exactly its first bytes, and every later transaction NACKs
//   until PowerCycle. LosePowerAfterTransactions(n): the same after n more transactions.
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list with "model":
// "zq8372Pd" is this device, at the address the hub's register 0x0700 holds (set it with the
// hub's "registers"):
//   {"model": "zq8372Pd", "count": 2, "ispType": 2, "startBusyMs": 150, "eraseMs": 30,
//    "eraseOnFirstPacket": true,
//    "pds": [{"slot": 0, "banks": [{"bank": 0, "image": {"kib": 32, "lead": "D",
//              "version": "0x0105", "slave": "0x21", "seed": 1}},
//             {"bank": 1, "bytes": "...", "address": 0}],
//             "sinkScript": ["0x83", "0x81"], "refuseSink": false, "verifyAnswer": 0}],
//    "faults": {"nackPacketAfter": 10, "nackPacketCount": 1, "corruptReadBacks": 1 or "always",
//               "busyPollsAfterStart": 9, "losePowerAfter": 4096,
//               "losePowerAfterTransactions": 100}}
// A bank is an "image" (built as zq8372::Image) or "bytes" at "address" (erased 0xFF
// elsewhere); the PDs boot from their banks once loaded. Other keys are refused.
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

struct Zq8372PdOptions {
  unsigned count = 1;          // PDs built: 1 (slot 0) or 2
  uint8_t ispType = 2;         // the second byte of command 10
  uint64_t startBusyMs = 150;  // entering flash mode from the running firmware
  uint64_t eraseMs = 30;       // one bank erase
  bool eraseOnFirstPacket = true;
};

// A bank operation as the PD carried it out, in order. A stream of packets, or the reads after
// one set-up, is one entry whose `bytes` grows with it; a new stream or set-up starts another.
struct Zq8372PdOp {
  enum class Kind { kErase, kProgram, kRead, kReset };
  Kind kind;
  unsigned slot;
  unsigned bank;  // kReset: 0
  size_t bytes;   // kProgram, kRead: bytes so far; kErase: 64 KiB
  bool operator==(const Zq8372PdOp&) const = default;
};

class SIM_API Zq8372Pd : public I2cDevice {
 public:
  static constexpr size_t kBankSize = 0x10000;
  static constexpr unsigned kMaxPds = 2;
  static constexpr size_t kPacket = 64, kEraseBytes = 8;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
  // Command 0 answers.
  static constexpr uint8_t kReady = 0, kNotReady = 1, kBusy = 2;
  // State bytes of command 13.
  static constexpr uint8_t kLoader = 0, kBank0Alone = 3, kBank0WithCopy = 5, kBank1 = 7, kAbsent = 0xFF;

  enum Command : uint8_t {
    kState = 0,
    kSink = 1,
    kStart = 3,
    kProgram = 4,
    kVerifySetup = 5,
    kReadData = 6,
    kReset = 7,
    kSelect = 9,
    kCountAndType = 10,
    kVersions = 13,
  };

  explicit Zq8372Pd(Zq8372PdOptions options = {});

  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;
  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override;

  const Zq8372PdOptions& options() const { return options_; }
  void SetEraseOnFirstPacket(bool on);

  // A bank as it stands (64 KiB), and a preset of it (erased 0xFF elsewhere) as the factory
  // left it; a preset takes effect at the next power-up.
  std::vector<uint8_t> Bank(unsigned slot, unsigned bank) const;
  void LoadBank(unsigned slot, unsigned bank, std::span<const uint8_t> bytes, size_t address = 0);
  // Every PD runs its power-up choice again; a lost power comes back.
  void PowerCycle();

  uint8_t State(unsigned slot) const;  // the state byte of command 13
  uint16_t RunningVersion(unsigned slot) const;
  bool FlashMode(unsigned slot) const;
  bool SinkRole(unsigned slot) const;
  unsigned selected() const;
  bool powered() const;

  void SetSinkScript(unsigned slot, std::vector<uint8_t> statuses);
  void RefuseSink(unsigned slot, bool refuse = true);
  void SetVerifyAnswer(unsigned slot, uint8_t answer);

  void NackPacketAfter(uint64_t packets, uint64_t count = kForever);
  void CorruptReadBacks(uint64_t times);
  void BusyPollsAfterStart(unsigned polls);
  void LosePowerAfter(uint64_t bytes);
  void LosePowerAfterTransactions(uint64_t transactions);
  void ClearFaults();

  std::vector<Zq8372PdOp> Ops() const;
  void ClearOps();
  uint64_t transactions() const;  // frames the device saw, NACKed ones too

 private:
  struct Pd;
  template <class F>
  auto OnPd(unsigned slot, F f) const;
  bool Frame(std::span<const uint8_t> header, std::span<const uint8_t> out, std::span<uint8_t>* in);
  bool Out(Pd& pd, uint8_t command, uint8_t parameter, uint16_t index, std::span<const uint8_t> data);
  bool In(Pd& pd, uint8_t command, uint8_t parameter, uint16_t index, std::span<uint8_t> data);
  bool Program(Pd& pd, unsigned bank, bool last, std::span<const uint8_t> data);
  bool ReadBank(Pd& pd, unsigned bank, bool last, std::span<uint8_t> data);
  void Erase(Pd& pd, unsigned bank);
  void Boot(Pd& pd);
  bool Busy(const Pd& pd) const;
  void Note(Zq8372PdOp::Kind kind, const Pd& pd, unsigned bank, size_t bytes, size_t from = 0);
  uint64_t Now() const;

  mutable std::mutex mutex_;
  Zq8372PdOptions options_;
  std::vector<std::unique_ptr<Pd>> pds_;
  unsigned selected_ = 0;
  bool powered_ = true;
  std::vector<Zq8372PdOp> ops_;
  uint64_t transactions_ = 0;
  uint64_t packets_ = 0;
  uint64_t nackAt_ = kForever, nackUntil_ = 0;  // NACK program packets [nackAt_, nackUntil_)
  uint64_t corruptReadBacks_ = 0;
  unsigned busyPolls_ = 0;
  uint64_t powerBytes_ = kForever;         // bytes left to program before the power goes
  uint64_t powerTransactions_ = kForever;  // transactions left before the power goes
};

// Attaches a new device to the hub's I2C bus at the address the hub's I2C address register
// (0x0700) holds now, replacing what answered there.
SIM_API std::shared_ptr<Zq8372Pd> AttachZq8372Pd(HubVendor& hub, Zq8372PdOptions options = {});
// The device behind the named hub chip at its register's address, or null.
SIM_API std::shared_ptr<Zq8372Pd> FindZq8372Pd(const std::string& chipName);

}  // namespace sim

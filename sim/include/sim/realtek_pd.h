// A Realtek USB-PD controller on the I2C bus behind the hub, from the chip's side. The host
// reaches it with the hub's bridge requests: 0xB5 (OUT, wValue the slave) writes one packet,
// 0xB4 (IN) reads the PD's answer, 0xB6 (IN, wValue slave | 0xFF00, wIndex 10) reads the one-byte
// status of the last packet, which the hub takes from the PD (I2cDevice::PingStatus):
//   1 done, 2 busy (still working), 3 refused (or the packet was not acknowledged on the bus).
//
//   auto& hub = sim::AttachHubVendor(dock);
//   auto pd = sim::AttachRealtekPd(hub);                  // at 0xAC
//   pd->LoadBank(1, 0, sim::BuildRealtekPdImage({.version = 0x0102}));  pd->PowerCycle();
//   ... UpdateFw ...
//   pd->PowerCycle();  EXPECT_EQ(pd->runningVersion(), 0x0103);
//
// Packets (K1 K2 the vendor key, config.vendorKey; 6B 1D by default, a key of ours: real PDs
// hold their maker's):
//   01 00 K1 K2 p      enable: p bit 0 vendor commands on, bit 1 with flash access (bit 1 alone
//                      or p 0 turns both off); another bit set, or a wrong key: refused, the
//                      flags stay.
//   03 00 K1 K2 00     erase: blanks the bank that does not run (bank 2 while none runs).
//   05 00 K1 K2 01     reset to flash: restarts (the status reads 1 after it), below.
//   3A 03 00 00 0F     IC status: the next read gives 16 bytes, below. Taken in any mode.
//   16 01 01           validation of the bank last written (else the one that does not run):
//                      1 valid, 3 not.
//   07 01 1|0          flash protection on / off: while on, writes and erase are refused.
//   c, n+3, o lo, o hi, n, n bytes   write n (1-29) bytes at offset o of the half c names.
//   c, 03, o lo, o hi, n             read n (1-31) bytes: the next read gives n and the bytes.
// Flash codes: bank 1 writes 0x04 / 0x06, reads 0x24 / 0x26 (first / second 64 KiB); bank 2
// writes 0x13 / 0x14, reads 0x33 / 0x34. Offsets restart at 0 in each half; a packet that
// would cross its half's end is refused.
// IC status reply: [0] 15, [1] MCM, [2] flags (bit 0 vendor commands, bit 1 flash access,
// bit 2 flash protection), [3] 1 while a firmware runs, 0 in the loader, [4-5] the running
// firmware's version (high byte first; 0 in the loader), [6-7] bank 1's version, [8-9] bank 2's
// (0 when not valid), [10] bank 1 valid, [11] bank 2 valid, [12-14] 0, [15] running bank: 0 for
// bank 1 or the loader, 16 for bank 2.
//
// What the model decides where the host's side leaves it open:
// - Every write transaction is acknowledged on the bus; what became of the packet is its
//   status. A packet of unknown code or length, or one its mode does not allow, is refused.
//   Erase, reset, validation, protection and flash reads need vendor commands on; erase and
//   flash writes also need flash access (reads do not: a host reads back what it wrote after
//   turning flash access off); enable, erase and reset carry the key.
// - A read (0xB4) gives the answer of the last IC status or flash read packet from its start;
//   bytes past it, or without such an answer, read 0. Reads do not change the status.
// - The bank that runs is never written or erased (refused): the code runs from it.
// - MCM 1 (config.mcm): the first write into a bank after flash access was turned on erases
//   that bank first (eraseOnFirstWrite; off, a host that relies on it leaves old bits, which
//   programming only clears). MCM 0 erases only on the erase packet. Either MCM takes the erase
//   and validation packets.
// - A bank is valid by our own record (sim/realtek_pd_image.h): marker, code length, version and
//   CRC-32 at 0x7EF0. Writes and erases finish inside their packet.
// - Reset to flash runs the bank last written when it is valid, otherwise the bank that ran if
//   it is valid, otherwise the power-up choice. Power-up (PowerCycle) runs the valid bank with
//   the higher version (a tie: bank 1; none valid: the loader). Either turns vendor commands,
//   flash access and protection off and forgets the last written bank and the answer.
//
// Knobs and faults (counted in packets, write transactions to the PD, from when they are set):
// - InjectStatus(fault): the (after + 1)-th packet (of `command` when set) answers `status` for
//   `polls` status reads (kForever: all), then its own outcome. A 3 refuses the packet (it does
//   nothing); a 1 or 2 lets it act. Busy for n polls after a start: {2, code, 0, n}; a
//   validation that is never ready: {2, 0x16, 0, kForever}.
// - NackAfter(n, count): after n packets the next `count` write transactions are not
//   acknowledged and do nothing (the hub's status then reads 3).
// - CorruptReads(n): the next n flash reads answer with bit 0 of their first byte flipped.
// - LosePowerAfter(n): the PD loses power after n more programmed bytes: the bank keeps exactly
//   what was programmed before, and the PD answers nothing (NACK) until PowerCycle.
// - config.eraseOnFirstWrite, config.mcm, config.vendorKey.
// A bridge transfer that fails on the USB side is the tree's fault (sim::usb::Fault with
// bRequest 0xB5 and nth k): the PD never sees that packet.
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list with "model":
// "realtekPd":
//   {"model": "realtekPd", "address": "0xAC", "mcm": 0, "vendorKey": "6B1D",
//    "eraseOnFirstWrite": true,
//    "banks": [{"image": {"version": "0x0102", "size": "0x8000", "seed": 1}},
//              {"contents": [{"address": 0, "bytes": "..."}]}],
//    "faults": {"status": [{"status": 2, "command": "0x16", "after": 0, "polls": "forever"}],
//               "nackAfter": n, "nackCount": n, "corruptReads": n, "powerLossAfter": n}}
// banks: at most two (bank 1, bank 2), each an image built by BuildRealtekPdImage (keys of
// RealtekPdImageRecipe: version, size, codeLength, seed, broken "marker" | "checksum" |
// "length" | "blank") or raw contents; the PD then powers up by its rule. Counts may be
// "forever". Numbers may be texts in C notation. Other keys are refused.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/i2c.h"

namespace sim {

class HubVendor;

struct RealtekPdConfig {
  uint8_t address = 0xAC;
  uint8_t mcm = 0;
  std::array<uint8_t, 2> vendorKey = {0x6B, 0x1D};
  bool eraseOnFirstWrite = true;  // MCM 1 only
};

// The status of one packet, overridden for a number of status reads.
struct RealtekPdStatusFault {
  uint8_t status = 2;
  std::optional<uint8_t> command;  // only packets with this first byte count
  uint64_t after = 0;              // packets (of `command`) let pass first
  uint64_t polls = 1;              // status reads that see it
};

// One write transaction as the PD took it.
struct RealtekPdPacket {
  std::vector<uint8_t> bytes;
  bool acked;
  uint8_t status;  // its own outcome (an injected status shows only on the bus)
};

class SIM_API RealtekPd : public I2cDevice {
 public:
  static constexpr uint8_t kDefaultAddress = 0xAC;
  static constexpr size_t kBankSize = 0x20000, kHalfSize = 0x10000;
  static constexpr size_t kMaxWrite = 29, kMaxRead = 31;
  static constexpr uint8_t kDone = 1, kBusy = 2, kRefused = 3;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

  explicit RealtekPd(RealtekPdConfig config = {});

  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;
  uint8_t PingStatus(bool lastAcked) override;

  const RealtekPdConfig& config() const { return config_; }
  // Banks by their number on the wire: 1 or 2 (128 KiB each, erased 0xFF).
  std::vector<uint8_t> Bank(int bank) const;
  void LoadBank(int bank, size_t offset, std::span<const uint8_t> bytes);
  // Power off and on: the boot choice (also what a freshly built machine does once loaded).
  void PowerCycle();

  std::optional<int> runningBank() const { return Locked(running_); }  // 1, 2, or none (the loader)
  uint16_t runningVersion() const { return Locked(runningVersion_); }  // 0 in the loader
  bool vendorEnabled() const { return Locked(vendor_); }
  bool flashAccess() const { return Locked(flash_); }
  bool flashProtected() const { return Locked(protect_); }
  bool poweredOff() const { return Locked(off_); }
  // Erase packets and first-write erases carried out, by bank (1, 2).
  int erases(int bank) const { return Locked(erases_).at(bank - 1); }
  int validations() const { return Locked(validations_); }  // validation packets taken
  int resets() const { return Locked(resets_); }            // reset-to-flash restarts

  std::vector<RealtekPdPacket> Packets() const { return Locked(packets_); }
  void ClearPackets();

  void InjectStatus(RealtekPdStatusFault fault);
  void NackAfter(uint64_t packets, uint64_t count = kForever);
  void CorruptReads(uint64_t n);
  void LosePowerAfter(uint64_t programmedBytes);
  void ClearFaults();

 private:
  struct Pending {
    RealtekPdStatusFault fault;
    uint64_t seen = 0;  // matching packets so far
  };
  uint8_t Take(std::span<const uint8_t> p);
  uint8_t FlashWrite(int bank, size_t base, std::span<const uint8_t> p);
  uint8_t FlashRead(int bank, size_t base, std::span<const uint8_t> p);
  bool KeyMatches(std::span<const uint8_t> p) const;
  int Opposite() const;  // the bank a host writes: the one that does not run
  void Erase(int bank);
  void Boot(std::optional<int> preferred);
  void Restart();
  template <class T>
  T Locked(const T& member) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return member;
  }

  mutable std::mutex mutex_;
  RealtekPdConfig config_;
  std::array<std::vector<uint8_t>, 2> banks_;
  std::optional<int> running_;
  uint16_t runningVersion_ = 0;
  bool vendor_ = false, flash_ = false, protect_ = false, off_ = false;
  std::array<bool, 2> erasedThisAccess_ = {false, false};
  std::optional<int> lastWritten_;
  uint8_t status_ = kDone;
  std::vector<uint8_t> answer_;
  std::array<int, 2> erases_ = {0, 0};
  int validations_ = 0, resets_ = 0;
  std::vector<RealtekPdPacket> packets_;
  // Faults.
  std::vector<Pending> statusFaults_;
  std::optional<uint8_t> shownStatus_;
  uint64_t shownPolls_ = 0;
  uint64_t packetCount_ = 0, nackAt_ = kForever, nackUntil_ = 0;
  uint64_t corruptReads_ = 0;
  std::optional<uint64_t> powerBudget_;
};

// Attaches a new PD to the hub's I2C bus at config.address (replacing what answered there).
SIM_API std::shared_ptr<RealtekPd> AttachRealtekPd(HubVendor& hub, RealtekPdConfig config = {});
// The PD at the address behind the named hub chip, or null (no such hub, or another device).
SIM_API std::shared_ptr<RealtekPd> FindRealtekPd(const std::string& chipName,
                                                 uint8_t address = RealtekPd::kDefaultAddress);

}  // namespace sim

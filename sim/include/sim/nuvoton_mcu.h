// The boot loader of a Nuvoton MCU behind the hub, answering 64-byte packets on the hub's I2C
// bus (at 0x60). The hub relays them (hub_vendor_nuvoton.cpp): OUT 0xB6 wValue 1 switches the
// relay on, 0 off (other values stall; the request's data byte is ignored); while on, OUT 0xB4
// with wValue = command code, wIndex = slave address (low byte) and 60 bytes writes the packet
// {u32 code, little-endian; the 60 bytes} to the slave, and IN 0xB5 (wIndex the slave, wLength
// 64) reads 64 bytes from it. Off, both stall; so does a NACK, or a length other than 60 / 64.
// The opposite forms of the three codes (IN 0xB4, OUT 0xB5, IN 0xB6) stay the PD bridge's.
//
//   auto& vendor = sim::AttachHubVendor(hub);
//   auto mcu = sim::AttachNuvotonMcu(vendor, {.apromSize = 0x8000});
//   ... UpdateFw ...
//   EXPECT_EQ(mcu->Aprom()[0x100], 0x21);
//
// Packets the boot loader takes: {u32 code, u32 packet number, 56 data bytes}, little-endian.
// After each it prepares the reply {u16 sum of the 64 bytes received, little-endian; 0, 0;
// u32 its own packet number; 56 data bytes}, which the next read gives. Its packet number:
// 0xA4 sets it to the u32 in the packet's data; each reply carries it plus 1 and leaves it
// plus 2, so a host that numbers 1, 3, 5, ... after the sync is answered 2, 4, 6, ... The
// number a packet carries is only recorded: the chip does not refuse a wrong one.
//   0xA4 sync      data: u32 the packet number. Nothing else changes.
//   0xA0 update    data: u32 start address, u32 length, 48 image bytes. Erases the whole APROM
//                  (to 0xFF), which keeps it busy for `eraseMs` of machine time; programs the
//                  48 bytes at the start (as far as the length allows). Start and length are
//                  kept for the 0x00 packets; a length of 0 still erases.
//   0x00 continue  data: 56 image bytes, programmed after the bytes written so far, up to the
//                  kept length; the rest are dropped. Without an update begun, nothing changes.
//   0xA6 version   the reply's first data byte is the APROM's byte 0x100 (our convention: the
//                  firmware keeps its version there; 0xFF on an APROM that small), the other
//                  data bytes are 0.
//   other codes    answered (sum and number), nothing changes.
// Bytes past the APROM's end are dropped. A write of other than 64 bytes is NACKed and changes
// nothing; while the APROM is being erased every transaction (write or read) is NACKed. A read
// gives the prepared reply (the first n bytes of it; 0 past 64); before any packet, 64 zeros.
//
// Faults (counted in I2C transactions or APROM bytes, from the time they are set):
// - NackAfter(n, count): after n more transactions, the next `count` (kForever: all) are
//   NACKed and change nothing.
// - BadRepliesAfter(n, fault, count): after n more packets, the replies to the next `count`
//   carry a wrong sum (Checksum: its low byte inverted) or a wrong number (Number: plus 1).
// - NeverReady(): the erase under way, or the next one, never ends: reads and writes NACK
//   until ClearFaults.
// - PowerLossAfter(bytes): after that many more APROM bytes are programmed, power goes: the
//   APROM keeps exactly what was programmed and every transaction NACKs until PowerOn(),
//   which restarts the boot loader (number 0, no update under way, no reply prepared).
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list with "model":
// "nuvotonMcu" is this MCU:
//   {"model": "nuvotonMcu", "address": "0x60", "apromSize": "0x8000", "eraseMs": 2000,
//    "image": {"version": "0x21", "size": "0x4000", "seed": 1},
//    "contents": [{"address": "0x100", "bytes": "21"}],
//    "faults": {"nackAfter": 3, "nackCount": 1, "badChecksumAfter": 2, "badNumberAfter": 2,
//               "badCount": 1, "neverReady": true, "powerLossAfter": 1000}}
// address defaults to 0x60, apromSize to 0x10000, eraseMs to 2000; image (BuildNuvotonAprom,
// sim/nuvoton_image.h) then contents preset the APROM (erased 0xFF elsewhere); nackCount and
// badCount default to every one from then on. Other keys are refused.
//
// The hub lists the MCU when bit 0 of its vendor string byte 14 is set (examples/
// dock-nuvoton.json).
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

struct NuvotonMcuConfig {
  size_t apromSize = 0x10000;
  uint64_t eraseMs = 2000;
};

// One packet as the boot loader took it.
struct NuvotonPacket {
  uint32_t code;
  uint32_t number;
  std::vector<uint8_t> data;  // the 56 data bytes
};

class SIM_API NuvotonMcu : public I2cDevice {
 public:
  static constexpr uint8_t kDefaultAddress = 0x60;
  static constexpr size_t kPacketBytes = 64;
  static constexpr size_t kDataBytes = 56;
  static constexpr size_t kVersionAt = 0x100;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
  enum Code : uint32_t { kContinue = 0x00, kUpdate = 0xA0, kSync = 0xA4, kVersion = 0xA6 };
  enum class ReplyFault { Checksum, Number };

  explicit NuvotonMcu(NuvotonMcuConfig config = {});

  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;

  const NuvotonMcuConfig& config() const { return config_; }
  std::vector<uint8_t> Aprom() const;
  void LoadAprom(size_t address, std::span<const uint8_t> bytes);

  uint32_t packetNumber() const;  // the number its next reply carries, minus 1
  bool erasing() const;           // on the machine's clock
  int erases() const;
  uint32_t updateStart() const;
  uint32_t updateLength() const;
  size_t updateWritten() const;                // image bytes taken since the last 0xA0 (kept or dropped)
  std::vector<NuvotonPacket> Packets() const;  // packets taken, in order
  void ClearPackets();
  uint64_t transactions() const;

  void NackAfter(uint64_t transactions, uint64_t count = kForever);
  void BadRepliesAfter(uint64_t packets, ReplyFault fault, uint64_t count = kForever);
  void NeverReady();
  void PowerLossAfter(uint64_t bytes);
  void ClearFaults();
  bool powered() const;
  void PowerOn();

 private:
  bool Faulted();  // counts the transaction; true when it NACKs
  void Take(std::span<const uint8_t> packet);
  void ProgramAt(std::span<const uint8_t> bytes);  // after the image bytes taken so far

  NuvotonMcuConfig config_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> aprom_;
  std::vector<uint8_t> reply_;
  uint32_t number_ = 0;
  int erases_ = 0;
  uint64_t eraseEndMs_ = 0;
  bool updating_ = false;
  uint32_t start_ = 0, length_ = 0;
  size_t written_ = 0;
  std::vector<NuvotonPacket> packets_;
  uint64_t transactions_ = 0, packetCount_ = 0;
  uint64_t nackAt_ = kForever, nackUntil_ = 0;
  uint64_t badAt_ = kForever, badUntil_ = 0;
  ReplyFault badFault_ = ReplyFault::Checksum;
  bool neverReadyArmed_ = false, stuck_ = false;
  uint64_t powerLossBudget_ = kForever;
  bool powered_ = true;
};

// Attaches a new MCU to the hub's I2C bus (replacing what answered at that address).
SIM_API std::shared_ptr<NuvotonMcu> AttachNuvotonMcu(HubVendor& hub, NuvotonMcuConfig config = {},
                                                     uint8_t address = NuvotonMcu::kDefaultAddress);
// The MCU at the address behind the named hub chip, or null (no such hub, or another device).
SIM_API std::shared_ptr<NuvotonMcu> FindNuvotonMcu(const std::string& chipName,
                                                   uint8_t address = NuvotonMcu::kDefaultAddress);
// Whether the hub's Nuvoton relay is on.
SIM_API bool NuvotonRelayOn(const HubVendor& hub);

}  // namespace sim

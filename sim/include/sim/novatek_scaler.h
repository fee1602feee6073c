// A Novatek display scaler behind a ZQ hub, seen from the chip's side: its command channel
// over the hub's scaler path (sim/hub_scaler_path.h), its register and RAM space, its SPI
// engines, the flash gateway on the hub's I2C bus and the SPI flash behind it.
//
//   auto& hub = sim::AttachHubVendor(chip);
//   sim::NovatekScalerConfig config;
//   config.flashMiB = 32;
//   auto scaler = sim::AttachNovatekScaler(hub, config);
//   scaler->LoadFlash(0, image);              // as the factory left it
//   ... UpdateFw ...
//   EXPECT_EQ(scaler->Boot().area, 2);
//
// Command channel. OUT 0x40/0x78 wValue 1 asks for ISP mode; the k-th such request (the knob
// mcuIdAfterTries, 1 by default, 0 never) enters it and arms the MCU id, so the answer (IN
// 0xC0/0x80 wValue 2, 2 bytes) is A5 00; before that it is 00 00 and the scaler stays out of
// ISP mode. wValue 2 leaves ISP mode: the scaler restarts from its flash (Boot()), forgets the
// unlocks, the LEON2 hold and the extended address. Outside ISP mode commands are dropped,
// answers are 0xFF bytes and the gateway and trigger NACK.
// Every command (OUT 0x40/0x79) replaces the pending one; the answer (IN 0xC0/0x80) is the
// acknowledge, the command byte with every bit inverted, then the command's data. The command
// byte is the high byte of wValue, or the first data byte for wValue 0x0010:
//   wValue  wIndex          data                       answer wValue, length
//   0x0F0B  0x0200          ext                        0x0D, 1       extended address (bits 31-24)
//   0x4A05  0x0400          A2 A1 A0                   7, 33         32 flash bytes at ext:A
//   0x7806  0x0400          hi lo value                8, 1          register/RAM write
//   0x8707  0x0300          hi lo                      9, 2          register/RAM read
//   0x3608  0x0400 | P&FF   A2 A1 A0 (page P = A/512)  10, 3         16-bit sum of the 512 bytes at ext:A, high first
//   0x990A  0x02 << 8 | pins  none                     none          multi-function pins (pins() keeps the low byte)
//   0x0010  0               0x53 c1..c7 n|r<<4         0x10, 1       SPI command: n bytes out, r (0 or 1) in into F880
//   0x0010  0               0x25                       0x10, 1       the custom command of F0C0-F0C6
// Without the strict mode the command byte alone decides (the data must still be long enough,
// else the command is dropped). The strict mode also checks the low byte of wValue, wIndex
// (high byte: data length + 1; the checksum's low byte P & 0xFF), the data length and, for an
// answer, its wValue and wLength and a zero wIndex. A command the scaler does not take is
// dropped: nothing pending, so the answer is 0xFF bytes (no acknowledge). Each refusal is noted
// in Errors().
//
// Registers and RAM: one 64 KiB space of bytes (0 after power-on); the ones with a meaning:
//   F049  the chip variant (knob `variant`), read-only      F055  variant select, kept
//   F067  the sector-erase opcode the gateway programmer erases with (0x20 after power-on)
//   F880  the byte an SPI command read back
//   F0C0-F0C6 the custom command: F0C0 0x13 arms it; F0C1/C2 the header address H, F0C3/C4 the
//         write data, F0C5/C6 where the read data goes. RAM[H] bytes are written to the flash
//         from the write data, then RAM[H+1] bytes are read into the read address. The command
//         buffer lives in RAM from 0xA700.
// SPI transactions the host composes (0x53 and the custom command) go to the flash as they
// are, with 3-byte addresses: the extended address does not apply to them. The scaler's own
// engines (page read, page checksum, gateway programmer) address ext:A23-A0 and switch a flash
// above 16 MiB into 4-byte mode (0xB7) for their accesses, and back (0xE9) before a host
// transaction. The SPI master starts no transaction but a status read on a busy flash: it waits
// for the flash (the request takes that long on the machine's clock), at most 100 ms.
//
// Unlocks and the LEON2 hold (the scaler's own CPU), each enforced only when asked:
// - unlock1 {register, register, value}: until both registers were written with the value,
//   every other register or RAM write is dropped. Default F0F5, F0F6 <- 0x5A.
// - unlock2 {register, register, value} (bank D9): until both were written with the value, the
//   SPI engines do not reach the flash (reads give the idle bus, 0xFF; the programmer fails
//   with 05). Default D9F5, D9F6 <- 0xA5.
// - LEON2 hold: gateway bank 0x3D stages a CPU-bus write at 0x80-0x87 (08 00 v 9F 00 10 00 00,
//   v the reset value) and 0x8C <- 0x80 launches it; v with bit 1 set holds the CPU in reset.
//   Enforced, the SPI engines reach the flash only while the CPU is held.
// Real scalers need their maker's unlock values; these are ours.
//
// The flash gateway answers at I2C 0xB0 (the hub's raw writes): byte 0 of a write is the
// offset, 0xFF selects a bank, the rest is written from the offset; a read gives the byte at the
// offset last written (bank F2 offset 5 reads the programmer's status: 00 idle, 01 busy, 55
// done, 05 failed). Bank F2 offsets 0-5 take the target A2 A1 A0 10 00 00 (a 4 KiB block at
// ext:A; a new target empties the buffer), bank F3 E2 <- 87 arms the buffer, bank D0 offset 0
// is the data port (each write appends to the 4 KiB buffer). The trigger, I2C 0x6E with
// 07 B5 F0 0F 6E 91 13 EC 23, starts the block: with any of BP0-BP3 (0x3C) set in status
// register 1 it fails (05) at once; otherwise the scaler erases the block's sector with the
// opcode in F067, then programs 16 pages of 256 bytes; the status is busy for the flash's busy
// time, then 55. The programmer does not verify: the host's page checksums do. The strict
// mode also fails (05) a trigger without E2 = 87, a target whose size byte is not 0x10, or a
// buffer that did not get exactly 4096 bytes.
//
// The flash: an SpiFlash of 2, 16, 32 or 64 MiB, a part of NovatekFlashParts() (the size's
// first by default): MX25V1606F, W25Q16JV (2 MiB); W25Q128JV, MX25L12833F, GD25Q128E (16 MiB);
// W25Q256JV, MX25L25645G (32 MiB); MX25L51245G (64 MiB); optionally answering another JEDEC id
// (a part the list does not hold, or a permuted answer).
//
// Boot: after power-on and after leaving ISP mode the scaler's boot ROM reads the tag bytes at
// 0x6FFF and 0x7FFF: area 1 when tag 1 is 0xAA, else area 2 when tag 2 is 0xAA, else area 1;
// it runs from the first big-endian word of that area's tag block (0x6000 or 0x7000).
//
// Knobs for faults, counted from the time they are set (kForever: from then on):
//   FailStatus(n)     the next n triggers fail (05)
//   StickBusy(n)      the next n triggers never finish (busy until the next trigger)
//   WrongChecksum(n)  the next n blocks answer their first page's checksum one too high
//   StallAfter(n, c)  after n more requests on the path, the next c stall
//   mcuIdAfterTries = 0 (config): the MCU id is never A5 00
// (A transfer that fails before it reaches the hub is the USB tree's own fault injection.)
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list:
//   {"model": "novatekScaler", "flashMiB": 16, "flashPart": "W25Q128JV", "jedecId": "0x40EF18",
//    "strict": true, "mcuIdAfterTries": 1, "variant": 2, "unlock1": ["0xF0F5", "0xF0F6", "0x5A"],
//    "unlock2": ["0xD9F5", "0xD9F6", "0xA5"], "enforce": ["unlock1", "unlock2", "leon2"],
//    "contents": [{"address": 0, "bytes": "A55A"}], "loadFrom": "scaler.bin", "saveTo": "scaler.bin",
//    "faults": {"failStatus": 1, "stickBusy": 1, "wrongChecksum": 1, "stallAfter": 3, "stallCount": 1}}
// Every key is optional ("address" is not taken: the scaler answers at 0xB0 and 0x6E). loadFrom
// fills the flash from address 0 before contents; saveTo receives the whole flash when the
// machine is torn down or the process exits; relative names are taken from the description's
// folder. Other keys are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/hub_scaler_path.h"
#include "sim/spi_flash.h"

namespace sim {

class HubVendor;

struct NovatekUnlockPair {
  uint16_t first = 0;
  uint16_t second = 0;
  uint8_t value = 0;
  bool operator==(const NovatekUnlockPair&) const = default;
};

struct NovatekScalerConfig {
  size_t flashMiB = 16;             // 2, 16, 32 or 64
  std::string flashPart;            // a part of NovatekFlashParts() of that size; empty: the size's first
  std::optional<uint32_t> jedecId;  // answered instead of the part's own id (maker first)
  bool strict = false;
  int mcuIdAfterTries = 1;  // the ISP request that arms A5 00; 0: never
  uint8_t variant = 0x02;   // register F049
  NovatekUnlockPair unlock1{0xF0F5, 0xF0F6, 0x5A};
  NovatekUnlockPair unlock2{0xD9F5, 0xD9F6, 0xA5};
  bool enforceUnlock1 = false;
  bool enforceUnlock2 = false;
  bool enforceLeon2Hold = false;
};

// The flash parts the scaler is fitted with here, with their datasheets' ids and times.
SIM_API std::vector<SpiFlashPart> NovatekFlashParts();

// What the boot ROM chose.
struct NovatekBoot {
  int area = 1;                // 1 or 2
  uint32_t codeStart = 0;      // the first word of the area's tag block
  uint8_t tag1 = 0, tag2 = 0;  // the tag bytes it read
};

// One register or RAM write as the scaler took it (taken false: dropped while locked).
struct NovatekRegisterWrite {
  uint16_t address;
  uint8_t value;
  bool taken;
};

// An SPI transaction the host composed (the 0x53 command or the custom command), as it went to
// the flash: the bytes out and the bytes read back (0xFF where the flash was not reached).
struct NovatekSpiTransaction {
  std::vector<uint8_t> out;
  std::vector<uint8_t> in;
  bool reached;  // false: a guard kept it from the flash
};

// A 4 KiB block the gateway programmer was started on.
struct NovatekBlock {
  uint32_t address;  // ext:A
  uint8_t eraseOpcode;
  size_t bytesBuffered;
  uint8_t status;  // 0x55 done, 0x05 failed, 0x01 still busy
};

class SIM_API NovatekScaler : public HubScalerPort {
 public:
  static constexpr uint8_t kGatewayAddress = 0xB0;
  static constexpr uint8_t kTriggerAddress = 0x6E;
  static constexpr uint8_t kStatusIdle = 0x00, kStatusBusy = 0x01, kStatusDone = 0x55, kStatusFailed = 0x05;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

  explicit NovatekScaler(NovatekScalerConfig config = {});
  ~NovatekScaler() override;

  const NovatekScalerConfig& config() const { return config_; }

  // The hub's scaler path.
  bool IspMode(const usb::Setup& setup) override;
  bool Command(const usb::Setup& setup, std::span<const uint8_t> data) override;
  std::optional<usb::Bytes> Answer(const usb::Setup& setup) override;
  // The gateway (0xB0) and the trigger (0x6E) on the hub's I2C bus.
  bool GatewayWrite(std::span<const uint8_t> data);
  bool GatewayRead(std::span<uint8_t> data);
  bool TriggerWrite(std::span<const uint8_t> data);

  // The flash, as a programmer in a socket would read and preset it.
  SpiFlash& flash() { return flash_; }
  std::vector<uint8_t> Flash() const;
  void LoadFlash(size_t address, std::span<const uint8_t> bytes);

  bool inIsp() const;
  int ispRequests() const;  // ISP-entry requests seen (0x78 wValue 1)
  uint8_t Register(uint16_t address) const;
  uint8_t extendedAddress() const;
  std::optional<uint8_t> pins() const;  // the low byte of the last multi-function pin request
  bool leon2Held() const;
  bool unlocked1() const;
  bool unlocked2() const;
  std::vector<NovatekRegisterWrite> RegisterWrites() const;
  std::vector<NovatekBlock> Blocks() const;
  std::vector<NovatekSpiTransaction> SpiTransactions() const;
  std::vector<std::string> Errors() const;  // what the scaler refused, in order
  void ClearLogs();

  // The boot ROM's choice from the flash as it stands; boots() counts the starts (power-on included).
  NovatekBoot Boot() const;
  int boots() const;

  void FailStatus(uint64_t triggers);
  void StickBusy(uint64_t triggers);
  void WrongChecksum(uint64_t blocks);
  void StallAfter(uint64_t requests, uint64_t count = kForever);
  void ClearFaults();

  // The file that receives the whole flash at teardown of the machine or exit of the process.
  void SaveFlashTo(std::filesystem::path file);
  bool SaveFlash() const;

 private:
  struct Job;
  bool StallDue();
  void Note(std::string what);
  void Advance(uint64_t nowUs);
  bool FlashReachable() const;
  uint64_t WaitReady(uint64_t nowUs);
  void HostTransaction(std::span<const uint8_t> out, std::span<uint8_t> in, uint64_t nowUs);
  void EngineTransaction(uint8_t opcode, uint32_t address, std::span<const uint8_t> data, std::span<uint8_t> in,
                         uint64_t nowUs);
  void EngineRead(uint32_t address, std::span<uint8_t> out, uint64_t nowUs);
  void WriteSpace(uint16_t address, uint8_t value);
  uint8_t ReadSpace(uint16_t address) const;
  void RunSpiCommand(std::span<const uint8_t> data, uint64_t nowUs);
  void RunCustomCommand(uint64_t nowUs);
  void Trigger(uint64_t nowUs);
  void LaunchCpuWrite();

  mutable std::mutex mutex_;
  NovatekScalerConfig config_;
  SpiFlash flash_;
  std::vector<uint8_t> space_;
  bool isp_ = false;
  int ispRequests_ = 0;
  int tries_ = 0;  // since ISP mode was last left
  struct Pending {
    uint8_t answerValue = 0;
    usb::Bytes answer;  // the acknowledge, then the data
  };
  std::optional<Pending> pending_;
  uint8_t ext_ = 0;
  std::optional<uint8_t> pins_;
  bool unlock1First_ = false, unlock1Second_ = false, unlock2First_ = false, unlock2Second_ = false;
  bool leon2Held_ = false;
  // The gateway.
  uint8_t bank_ = 0;
  uint8_t pointer_ = 0;
  std::vector<uint8_t> bankF2_, bankF3_, bank3D_;
  std::vector<uint8_t> buffer_;
  size_t buffered_ = 0;
  std::unique_ptr<Job> job_;
  uint8_t status_ = kStatusIdle;
  std::optional<uint32_t> corruptPage_;  // the page whose checksum answer is off by one
  // Logs and faults.
  std::vector<NovatekRegisterWrite> writes_;
  std::vector<NovatekBlock> blocks_;
  std::vector<NovatekSpiTransaction> spi_;
  std::vector<std::string> errors_;
  int boots_ = 1;
  uint64_t failStatus_ = 0, stickBusy_ = 0, wrongChecksum_ = 0;
  uint64_t requests_ = 0, stallAt_ = kForever, stallUntil_ = 0;
  std::filesystem::path saveTo_;
};

// Attaches a new scaler to the hub: its command path and its gateway and trigger on the bus.
SIM_API std::shared_ptr<NovatekScaler> AttachNovatekScaler(HubVendor& hub, NovatekScalerConfig config = {});
// The same for a machine that is being built (a description's loader).
SIM_API std::shared_ptr<NovatekScaler> AttachNovatekScaler(Machine& machine, HubVendor& hub,
                                                           NovatekScalerConfig config);
// The scaler behind the named hub chip, or null.
SIM_API std::shared_ptr<NovatekScaler> FindNovatekScaler(const std::string& chipName);

}  // namespace sim

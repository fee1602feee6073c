// A TI USB-PD controller behind a ZQ hub, seen from the chip's side: its register-based host
// interface on the hub's I2C bus, the 4CC commands that drive its flash, the 1 MiB SPI flash
// with its boot area and two regions, and its restart and boot rule.
//
//   auto& hub = sim::AttachHubVendor(chip);
//   auto pd = sim::AttachTiPd(hub);                       // 7-bit address 0x23 (0x46 on the bus)
//   pd->LoadFlash(0, sim::tipd::MakeFlash({}));            // as the factory left it
//   ... UpdateFw ...
//   EXPECT_EQ(pd->runningRegion(), 0u);
//
// The hub reaches it with its request 0xAD (sim/hub_vendor.h): wIndex is the PD's 7-bit
// address, wValue's low byte the register.
//
// I2C framing (the PD's own): a write is [register, count, count data bytes]; a write of the
// register byte alone points the next read; a read answers [count, the register's bytes],
// then 0x00 for as long as the master clocks. A write whose count does not match the bytes
// after it, or that is longer than the register, is NACKed and changes nothing. Writes to
// read-only registers are ACKed and ignored; an unknown register reads count 0.
//
// Registers (lengths in bytes; multi-byte values low byte first):
//   0x03  4   mode: "APP " while a region's firmware runs, "BOOT" during the boot window and
//             when no region is valid (or the knob stayInBoot holds it there)
//   0x06  8   customer version: bytes 0-3 the version record of the running region, 4-7 zero;
//             all zero while nothing runs
//   0x08  4   CMD1: the 4CC being run, 0 when done, "!CMD" when refused or unknown
//   0x09  64  DATA1: a command's parameters, then its answer
//   0x0F  4   version (knob `version`)
//   0x10  4   CMD2, 0x11 DATA2: a second command interface, the same as CMD1/DATA1
//   0x28  8   port configuration, read and write (knob `portConfig`)
//   0x2D  12  boot flags (knob `bootFlags`), read-only
//
// 4CC commands: the host writes the parameters to the data register, then the four letters to
// the command register. The PD runs the command at once; while its flash works (erase,
// program) the command register still reads the letters, then 0 (the answer is in the data
// register), or "!CMD". A command written while one runs on the same interface is dropped.
//   FLrr  region (1 byte, 0 or 1)        answer: u32 address = u32@(4096 r) + u32@(4096 r + 4092)
//   FLrd  address u32                    answer: 16 flash bytes
//   FLem  address u32, blocks u8         status; erases blocks x 4 KiB (64 KiB erases where aligned)
//   FLad  address u32                    status; the write pointer
//   FLwd  64 bytes                       status; ANDs them in at the write pointer, which moves on
//                                        64; 0xFF (busy): the flash still works, nothing taken
//   FLvy  address u32                    status 0 when a valid region starts there
//   GAID  none                           restarts the PD (no answer)
//   GPsh, GPsl  GPIO number (1 byte)     status 0; sets that GPIO high or low (gpios())
// Status 0 is done; 1 refused (address not 4 KiB aligned or beyond the flash, FLwd without a
// write pointer since the restart or not 64 bytes, a flash that never finishes); 0xFF busy.
// FLrr of another region, FLrd beyond the flash, an unknown 4CC: "!CMD".
//
// What the PD decides where its host interface leaves it open:
// - A valid region (FLvy and the boot rule): 80-byte header with the magic 0xACE00001 at 0;
//   configuration offset (u32@72) at least 80, configuration (length u32@68) before the patch
//   code (offset u32@8, length u32@12); the region's length L = patch offset + patch length
//   inside the flash; and the check word u32@4 equal to the CRC-32 (as zlib's) of the region's
//   bytes 80 to L, so a region cut short by a power loss is never run (knob checkWord false:
//   no check word).
// - Boot: after a power-up or GAID the mode reads "BOOT" for bootMs (1500 by default); then the
//   PD runs region 0 when valid, else region 1 when valid, else stays in "BOOT". It decides from
//   the flash as it stands when the window ends. A PD attached to a machine was switched on
//   long before: its window is over, and it decides at the first transaction it sees or the
//   first query of its state (so a preset with LoadFlash before that counts).
// - The customer version: the settings records from configuration offset + settingsOffset
//   (0x24 by default) inside the configuration; a record is a u32 header h and (h >> 24) + 1
//   data bytes; h with bits 0-7 of 16 or more or bits 8-15 above 6 ends the walk; the record
//   with h >> 8 == 0x070006 holds the version in its first 4 data bytes.
// - Timing: the flash is a W25Q80DV's (sim/spi_flash.h): 4 KiB erases 45 ms, 64 KiB 150 ms, a
//   64-byte program about 190 µs. Unless answerAtOnce, FLem and FLwd hold the command register
//   until the flash is done. With answerAtOnce they end at once and the flash works on: an
//   FLwd that comes while it does answers 0xFF and takes nothing.
// - The PD answers throughout a restart (no NACK).
//
// Knobs (faults), each from the time it is set:
// - InjectAnswer(fourCc, status, times, after): after `after` more such commands, the next
//   `times` (kForever: all) do nothing and answer `status` (FLwd 0xFF: busy; FLem/FLad/FLvy a
//   status other than 0; FLvy 0 for a region that is not valid).
// - RejectCommand(fourCc, times, after): the same, answered "!CMD" (GAID then restarts nothing).
// - LosePowerAfter(bytes): the flash loses power after `bytes` more bytes are programmed
//   (keeping exactly those) and the PD with it: it NACKs everything until PowerCycle().
// - flash().StickBusyAfter(n), FailErase, StickBits: the flash's own faults.
// flash().counters().busyUs is the erase and program time the flash spent.
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list with "model": "tiPd":
//   {"model": "tiPd", "address": "0x23", "bootFlags": "300000000000000000000000",
//    "bootMs": 1500, "version": "0x01020304", "portConfig": "0000000000000000",
//    "settingsOffset": "0x24", "checkWord": true, "answerAtOnce": false, "stayInBoot": false,
//    "factory": {"region0": {"version": "0x00010000"}, "region1": {...}},
//    "loadFrom": "file", "contents": [{"address", "bytes"}],
//    "faults": {"answers": [{"command": "FLem", "status": 1, "times": 1, "after": 0}],
//               "reject": [{"command": "GAID", "times": 1, "after": 0}],
//               "losePowerAfter": 4096, "flash": {flash faults as a hub's}}}
// factory builds the flash with sim/ti_pd_image.h's MakeFlash (a region's keys: version,
// configOffset, configLength, patchOffset, patchLength, seed); loadFrom and contents then go
// over it. Other keys are refused.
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
#include "sim/spi_flash.h"

namespace sim {

class HubVendor;

struct TiPdConfig {
  uint8_t address = 0x23;  // 7-bit
  std::array<uint8_t, 12> bootFlags = {0x30};
  uint64_t bootMs = 1500;
  uint32_t version = 0x01020304;  // register 0x0F
  std::array<uint8_t, 8> portConfig{};
  uint32_t settingsOffset = 0x24;
  bool checkWord = true;
  bool answerAtOnce = false;
  bool stayInBoot = false;
};

// One 4CC as the PD took it.
struct TiPdCommand {
  unsigned interface;               // 1 (CMD1/DATA1) or 2
  std::string letters;              // as written
  std::vector<uint8_t> parameters;  // the data register when the command came
  std::vector<uint8_t> answer;      // what the data register holds after it (empty: untouched)
  bool rejected = false;            // answered "!CMD"
  uint64_t atUs = 0;
};

class SIM_API TiPd : public I2cDevice {
 public:
  static constexpr uint8_t kDefaultAddress = 0x23;
  static constexpr size_t kFlashSize = 1u << 20;
  static constexpr uint32_t kMagic = 0xACE00001;
  static constexpr size_t kHeaderBytes = 80;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
  enum Register : uint8_t {
    kMode = 0x03,
    kCustomerVersion = 0x06,
    kCmd1 = 0x08,
    kData1 = 0x09,
    kVersion = 0x0F,
    kCmd2 = 0x10,
    kData2 = 0x11,
    kPortConfig = 0x28,
    kBootFlags = 0x2D,
  };

  explicit TiPd(TiPdConfig config = {});

  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;
  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override;

  const TiPdConfig& config() const { return config_; }
  SpiFlash& flash() { return flash_; }
  std::vector<uint8_t> Flash() const;
  void LoadFlash(size_t address, std::span<const uint8_t> bytes);

  // The mode text ("APP " or "BOOT") and the running region (none: "BOOT"), as now.
  std::string Mode();
  std::optional<unsigned> runningRegion();
  uint32_t customerVersion();
  // Whether a valid region starts at `address` (the FLvy and boot rule).
  bool IsValidRegion(uint64_t address) const;
  // The region address FLrr gives.
  uint32_t RegionPointer(unsigned region) const;
  std::optional<uint32_t> writePointer() const;
  uint32_t gpios() const;
  std::array<uint8_t, 8> portConfig() const;
  void SetBootFlags(const std::array<uint8_t, 12>& flags);
  void StayInBoot(bool on);
  void SetAnswerAtOnce(bool on);

  // Power off and on (with the boot window); a restart as GAID makes it.
  void PowerOff();
  void PowerCycle();
  bool powered() const;
  int restarts() const;  // GAIDs and power cycles

  void InjectAnswer(const std::string& fourCc, uint8_t status, uint64_t times = kForever, uint64_t after = 0);
  void RejectCommand(const std::string& fourCc, uint64_t times = kForever, uint64_t after = 0);
  void LosePowerAfter(size_t bytes);
  void ClearFaults();

  std::vector<TiPdCommand> Commands() const;
  void ClearCommands();
  uint64_t busyAnswers() const;  // FLwd answered 0xFF
  uint64_t droppedCommands() const;

 private:
  struct Interface {
    std::array<uint8_t, 4> running{};  // read until busyUntilUs
    std::array<uint8_t, 4> result{};   // 0 or "!CMD" after it
    uint64_t busyUntilUs = 0;
    std::vector<uint8_t> data;
  };
  struct Injection {
    std::string command;
    std::optional<uint8_t> status;  // none: "!CMD"
    uint64_t after, times;
  };
  uint64_t NowUs() const;
  void Settle();  // takes the boot decision once the window is over
  bool Running() const;
  void Restart();
  void Decide();
  bool RegionValid(uint64_t address) const;
  uint32_t RegionAddress(unsigned region) const;
  bool WriteLocked(std::span<const uint8_t> data);
  void ReadLocked(std::span<uint8_t> data);
  std::vector<uint8_t> RegisterBytes(uint8_t reg);
  void RunCommand(unsigned number, std::span<const uint8_t> letters);
  std::optional<std::vector<uint8_t>> Execute(const std::string& letters, std::span<const uint8_t> parameters,
                                              uint64_t& doneUs);
  const Injection* Injected(const std::string& letters);
  uint8_t Erase(uint32_t address, unsigned blocks, uint64_t& t);
  uint8_t Program(std::span<const uint8_t> chunk, uint64_t& t);
  bool Idle(uint64_t& t) const;
  uint32_t Word(uint64_t address) const;
  uint32_t VersionOf(uint64_t address) const;

  mutable std::mutex mutex_;
  TiPdConfig config_;
  SpiFlash flash_;
  bool powered_ = true;
  uint64_t bootUntilUs_ = 0;
  bool decided_ = false;
  std::optional<unsigned> running_;
  uint32_t runningVersion_ = 0;
  uint8_t pointer_ = 0;
  std::array<uint8_t, 8> portConfig_{};
  Interface interfaces_[2];
  std::optional<uint32_t> writePointer_;
  uint32_t gpios_ = 0;
  int restarts_ = 0;
  std::vector<Injection> injections_;
  std::vector<TiPdCommand> commands_;
  uint64_t busyAnswers_ = 0, dropped_ = 0;
};

// Attaches a new PD to the hub's I2C bus at its 7-bit address (on the bus: address << 1).
SIM_API std::shared_ptr<TiPd> AttachTiPd(HubVendor& hub, TiPdConfig config = {});
// The PD at that 7-bit address behind the named hub chip, or null.
SIM_API std::shared_ptr<TiPd> FindTiPd(const std::string& chipName, uint8_t address = TiPd::kDefaultAddress);

}  // namespace sim

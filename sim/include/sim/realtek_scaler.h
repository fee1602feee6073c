// A monitor's Realtek scaler behind the hub's I2C master, from the chip's side. The host
// reaches it with the hub's relay pair (0xAB writes [register, data...] to the slave in wValue's
// low byte; 0xAA writes [register], a repeated start, and reads) and the hub's DDC/CI pair
// (0x7C / 0x7F). The scaler answers at three 8-bit addresses:
//   0x94  the ISP register window, always;
//   0x6E  DDC/CI (MCCS), only in DDC/CI mode (a NAK in debug mode);
//   0x6A  the debug channel, only in debug mode (a NAK in DDC/CI mode).
// Register 0x23 is the probe (any read of it answers at the address of the mode). At 0x6E a
// write of the 3-byte switch to register 0x71 enters debug mode; at 0x6A a write of 1 to
// register 0x71 returns to DDC/CI mode. A restart returns to DDC/CI mode (but for a firmware
// that boots by command 7, below).
//
//   auto& hub = sim::AttachHubVendor(dock);
//   auto scaler = sim::AttachRealtekScaler(hub);           // 0x94, 0x6E and 0x6A
//   scaler->flash().Load(0, firmware);  ... UpdateFw ...
//   EXPECT_EQ(scaler->runningBank(), 1u);
//
// ISP window (0x94), one byte per register; a write's further bytes go to the next registers,
// a read's likewise, except the data port 0x70, which takes or gives every byte:
//   0x60 instruction control: 0x46 then 0x47 runs a read-type instruction (the opcode in 0x61,
//        3 bytes clocked in to 0x67-0x69), 0x68 then 0x69 a write-type one (opcode 0x61, one data
//        byte from 0x64), 0xB8 then 0xB9 an erase (opcode 0x61, address 0x64-0x66). Bit 0 reads
//        set while the flash is busy with what the engine started. A start without its arming
//        value is ignored (noted).
//   0x62 the write-enable opcode the engine sends by itself before a write-type instruction,
//        an erase and a program (0: none, so the flash takes none of them). 0x63 is kept, unused.
//   0x64-0x66 address bits 23-16, 15-8, 7-0 (CRC range start, erase, program, data port).
//   0x6A read opcode of the data port: a write of it starts the port at the address in
//        0x64-0x66; the port prefetches, so the first byte read is the byte at that address.
//   0x6D program opcode; 0x71 program length - 1; 0x72-0x74 CRC range end (inclusive).
//   0x6F control/status: bit 7 ISP mode (written), bit 5 written starts programming the FIFO
//        and reads set while that program runs, bit 4 reads set while the FIFO can take data
//        (no program running and the flash idle), bit 2 written starts the CRC unit and reads
//        set while it runs. Writing bit 7 clear leaves ISP mode.
//   0x70 data port: writes fill the program FIFO (256 bytes, wrapping), reads give flash bytes.
//   0x75 CRC-8 (polynomial 0x07, initial 0, no reflection, no final XOR) of the range.
//   0xEE MCU control: a write with bit 1 set restarts the MCU.
//   0xF4/0xF5 port to the 16-bit registers: 0xF4 <- 0x9F, 0xF5 <- high byte, 0xF4 <- low byte,
//        then 0xF5 reads or writes that register (until the next 0xF4 <- 0x9F).
// Flash operations (instructions, programs, CRC, data port) act only in ISP mode; outside it
// they are ignored (noted) and the data port reads 0xFF.
//
// What the model decides where the host's side leaves it open:
// - The engine's own write enable is the opcode in 0x62 (0x06 after the host's default values),
//   sent before every write-type instruction, erase and program.
// - Programs and write-type instructions finish inside the transaction that starts them (the
//   scaler stretches the clock: the machine's clock advances by the flash's busy time, at most
//   100 ms); erases return at once and leave the flash busy, so 0x60 bit 0 shows it.
// - A program takes 0x71 + 1 bytes from the FIFO; bytes the host did not write are 0xFF
//   (noted); the flash wraps the program inside its 256-byte page.
// - The CRC unit reads the flash as it stands; started while the flash is busy it runs until
//   the flash is idle. A range whose end lies before its start gives 0 (noted).
// - /WP of the flash follows a GPIO: it is released while 16-bit register wpGpio.reg holds
//   wpGpio.value in wpGpio.mask (and, when wpPin is set, the pin register likewise). The flash
//   refuses a status write while SRP0 (status bit 7) is set and /WP is asserted. A restart
//   clears the 16-bit registers, so /WP is asserted again. With the defaults a host releases it
//   by a read-modify-write of 16-bit register 0x0D42 keeping 0xFB and setting 0x04 (the [Scaler]
//   settings HwWpGpio 0D42, HwWpGpioReserved FB, HwWpGpioValue 04). A status write of 0xFF
//   sets SRP0, so after it and a restart a host that does not release /WP cannot unprotect.
// - Two banks (banks[0], banks[1]), each with its code address and the places of its user flag,
//   verify key and signature. Debug commands name the bank that does not run: 2 its start bank
//   (code address >> 16), 3 its verify-key address, 4 its user-flag address, 5 its signature
//   address; 8 the current key of the running bank, which lies at the running bank's
//   verify-key address as a u32 little-endian length N and N key bytes.
// - Boot: with BootRule::UserFlag, a restart runs the bank that does not run when its user
//   flag place holds userFlag and its code is not blank; the firmware then clears the old
//   bank's flag sector. With BootRule::Command7 a restart keeps the running bank (and debug
//   mode) and command 7 switches to the other bank (a restart into it, DDC/CI mode).
// - Signing: a restart after the flash was programmed starts the firmware's signing; for
//   signMs the signing state (command 6) is not ready and DDC/CI requests get no reply (the
//   null message), then the state is signState (0x0X passed, 0x1X failed). Without such a
//   restart command 6 answers 0x00 at once.
// - Debug channel: one command byte written to register 0xCA; the answer of commands 1 and 6
//   is read at register 0x71 (2 bytes), the others at 0xCA; a read at another register, an
//   unknown command or a command not ready answers zeros (command 1 not ready: CA 01).
// - DDC/CI: requests are [0x51, 0x80 | n, n bytes, XOR checksum with 0x6E]; a bad length or
//   checksum is ignored (noted); so is the host's null message (no payload). One-byte writes
//   (a register byte alone) are ignored. A restart forgets the chosen sub-VCP items. A read
//   gives the last reply (until the next request) or the null message 6E 80 BE, then zeros.
//   Replies are [0x6E, 0x80 | n, n bytes, 0x50 XOR all before]. Get VCP (01 code) answers
//   6E 88 02 result code type MH ML SH SL: F5 and F8 the four bytes of the item the last
//   Set VCP (03 code selector index) chose (F5: 8D model name, 8C serial number, 9D the running
//   bank's four version bytes at versionOffset as dotted decimal, 9C the monitor packet
//   version as dotted decimal; text in blocks of four characters, zero after its end; F8 8E:
//   combinationId, most significant first); other codes from `vcp` (type 0, MH ML max,
//   SH SL value; result 1 and zeros for a code not there). Set VCP F2 keeps the byte pairs
//   (scheduleConfig()); other codes of `vcp` take SH SL as their value. 53 01 + 4 bytes sets
//   the monitor packet version. CB 01 04 / 02 / 03 answer [CB 01 sub 00] and the panel type,
//   package version, package date; C0 99 EE 0F answers [C0 99] and the 14 part-number bytes.
//   With `customer` set, 01 FE E1 A1 01 00 answers [02 FE E1 A1 00 start-bank] and
//   01 FE E1 A1 01 01 answers [02 FE E1 A1] and the user-flag address (big-endian), both of
//   the bank that does not run.
//
// Knobs and faults (each also a description key, below):
// - NotReady(command, n): the next n answers of debug command 1-8 are not ready (kForever: never).
// - NackRestarts(n): the next n restart writes to 0xEE are not acknowledged (the MCU still
//   restarts: it resets inside the transaction).
// - CorruptPrograms(n): the next n programs store one bit less (the first 1 bit of the page
//   cleared), so their CRC does not match.
// - NackDdc(n): the next n transactions at 0x6E are not acknowledged (a monitor that does not
//   answer; kForever: never). BusyDdcReads(n): the next n reads at 0x6E give 0xFF bytes (a
//   reply not ready yet).
// - signState / signMs; flash().FailErase(address) (a failed blank check), flash().
//   StickBusyAfter(n) (a busy bit that never clears).
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list with "model":
// "realtekScaler" (its "address" is ignored: the scaler takes 0x94, 0x6E and 0x6A):
//   {"model": "realtekScaler",
//    "flash": {"part": "W25Q80DV", "size": 4194304, "jedecId": "0xEF4016", "status": "0x9C",
//              "sectorEraseMs": 45, "contents": [{"address": 0, "bytes": "..."}],
//              "faults": {"failErase": [addresses], "busyNeverClearsAfter": n}},
//    "banks": [{"code": "0x0", "userFlag": "0x1F0000", "verifyKey": "0x1F1000",
//               "signature": "0x1F2000"}, {...}],
//    "runningBank": 0, "versionOffset": "0x0", "userFlag": "AAFFAAFFFF",
//    "debugSwitch": "7A71D5", "bootRule": "userFlag" | "command7", "mode": "ddcci" | "debug",
//    "wpGpio": {"register": "0x0D42", "mask": "0x04", "value": "0x04"}, "wpPin": {...},
//    "modelName": "...", "serialNumber": "...", "partNumber": "...", "panelType": "...",
//    "packageVersion": "...", "packageDate": "...", "combinationId": n,
//    "monitorPacketVersion": n, "vcp": {"0x10": [max, value]}, "vendorReplies": {"0x02": "hex"},
//    "customer": false,
//    "signMs": 3000, "signState": "0x01", "currentKey": "hex bytes" (held by the running bank),
//    "faults": {"notReady": {"2": n}, "nackRestarts": n, "corruptPrograms": n, "ddcNacks": n,
//               "ddcBusyReads": n}}
// Numbers may be texts in C notation; fault counts may be "forever". Other keys are refused.
// The flash is a 4 MiB part (EF 40 16) unless "flash" names a catalogue part.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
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

struct RealtekScalerBank {
  uint32_t code = 0;       // the bank's code address (64 KiB aligned)
  uint32_t userFlag = 0;   // where its user flag lies
  uint32_t verifyKey = 0;  // where its verify key lies (the current key while it runs)
  uint32_t signature = 0;  // where its signature lies
};

// A 16-bit register value that releases /WP: (register AND mask) == value.
struct RealtekScalerGpio {
  uint16_t reg = 0;
  uint8_t mask = 0;
  uint8_t value = 0;
};

struct SIM_API RealtekScalerConfig {
  enum class BootRule { UserFlag, Command7 };
  // 4 MiB, otherwise a W25Q80DV (EF 40 16).
  static SpiFlashPart DefaultFlash();

  SpiFlashPart flash = DefaultFlash();
  RealtekScalerBank banks[2] = {{0x000000, 0x1F0000, 0x1F1000, 0x1F2000}, {0x200000, 0x3F0000, 0x3F1000, 0x3F2000}};
  unsigned runningBank = 0;
  uint32_t versionOffset = 0;  // the four version bytes inside a bank's code
  std::vector<uint8_t> userFlag = {0xAA, 0xFF, 0xAA, 0xFF, 0xFF};
  std::vector<uint8_t> debugSwitch = {0x7A, 0x71, 0xD5};  // ours: real monitors have their maker's
  BootRule bootRule = BootRule::UserFlag;
  bool debugMode = false;  // the mode at power-on
  RealtekScalerGpio wpGpio = {0x0D42, 0x04, 0x04};
  std::optional<RealtekScalerGpio> wpPin;
  std::string modelName = "ZQM27Q";
  std::string serialNumber = "ZQ27Q0000001";
  std::string partNumber = "ZQM27Q-A00001";  // 14 bytes are sent, zero-padded
  std::string panelType = "PNL27Q";
  std::string packageVersion = "1.2.3";
  std::string packageDate = "20261229";
  uint32_t combinationId = 0x00010002;
  uint32_t monitorPacketVersion = 0;
  std::map<uint8_t, std::pair<uint16_t, uint16_t>> vcp = {{0x10, {100, 50}}, {0x12, {100, 50}}};
  // The data bytes of the reply to CB 01 <sub> as they stand (n = their count), in place of the
  // built one: answers no firmware of ours gives (a short or a long package version).
  std::map<uint8_t, std::vector<uint8_t>> vendorReplies;
  bool customer = false;  // answers the customer start-bank and user-flag packets
  uint64_t signMs = 3000;
  uint8_t signState = 0x01;
};

// One DDC/CI request as the scaler took it (its payload, after the length byte).
struct RealtekScalerDdcRequest {
  std::vector<uint8_t> payload;
  bool valid;  // length and checksum right
};

class SIM_API RealtekScaler {
 public:
  static constexpr uint8_t kIspAddress = 0x94, kDdcAddress = 0x6E, kDebugAddress = 0x6A;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

  explicit RealtekScaler(RealtekScalerConfig config = {});

  // The three faces on the bus (ISP window, DDC/CI, debug channel).
  bool Write(uint8_t address, std::span<const uint8_t> data);
  bool Read(uint8_t address, std::span<uint8_t> data);
  bool WriteRead(uint8_t address, std::span<const uint8_t> out, std::span<uint8_t> in);

  const RealtekScalerConfig& config() const { return config_; }
  SpiFlash& flash() { return flash_; }
  const SpiFlash& flash() const { return flash_; }

  bool debugMode() const;
  bool inIsp() const;
  unsigned runningBank() const;
  bool wpAsserted() const;
  int restarts() const;
  uint8_t Register(uint8_t reg) const;         // the ISP window's stored value
  uint16_t Register16(uint16_t reg) const;     // a 16-bit register behind 0xF4/0xF5
  std::vector<uint8_t> debugCommands() const;  // every command byte written to 0xCA, in order
  std::vector<RealtekScalerDdcRequest> ddcRequests() const;
  std::map<uint8_t, uint8_t> scheduleConfig() const;  // Set VCP F2 pairs by sub-register
  uint32_t monitorPacketVersion() const;
  // What the scaler noticed and ignored (a start without arming, a short FIFO, ...), in order.
  std::vector<std::string> notes() const;
  // The four version bytes of the running bank as 9D answers them ("1.2.3.4").
  std::string FwPacketVersionText() const;
  // Writes the current key (u32 little-endian length, then the key) at the running bank's key.
  void HoldKey(std::span<const uint8_t> key);

  void NotReady(uint8_t command, uint64_t count = kForever);
  void NackRestarts(uint64_t count);
  void CorruptPrograms(uint64_t count);
  void NackDdc(uint64_t count);
  void BusyDdcReads(uint64_t count);
  void SetSignState(uint8_t state);
  void ClearFaults();

 private:
  struct Answer {
    uint8_t reg = 0;
    std::vector<uint8_t> bytes;
  };
  template <class T>
  T Locked(const T& field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }
  template <class T>
  void Set(T& field, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = value;
  }
  uint64_t NowUs() const;
  void Note(std::string what);
  bool IspWrite(std::span<const uint8_t> data);
  void IspRead(uint8_t reg, std::span<uint8_t> data);
  void IspRegisterWrite(uint8_t reg, uint8_t value);
  uint8_t IspRegisterRead(uint8_t reg);
  void Instruction(uint8_t control);
  void Program();
  void StartCrc();
  void FinishCrc();
  void Spi(std::span<const uint8_t> out, std::span<uint8_t> in = {});
  void WriteEnable();
  void Stretch();
  uint32_t Address() const;
  bool WpAssertedLocked() const;
  bool DdcWrite(std::span<const uint8_t> data);
  void DdcRead(std::span<uint8_t> data);
  void DdcRequest(std::span<const uint8_t> payload);
  void DdcReply(std::vector<uint8_t> data);
  void VcpReply(uint8_t result, uint8_t code, uint8_t type, uint32_t value);
  uint32_t SubVcp(uint8_t code) const;
  std::string ItemText(uint8_t selector) const;
  bool DebugWrite(std::span<const uint8_t> data);
  void DebugRead(uint8_t reg, std::span<uint8_t> data);
  void Command(uint8_t command);
  void Restart();
  void Boot();
  unsigned Other() const { return 1 - running_; }
  bool Blank(uint32_t address, size_t length) const;
  bool Signing() const;

  mutable std::mutex mutex_;
  RealtekScalerConfig config_;
  SpiFlash flash_;
  bool debug_ = false;
  bool isp_ = false;
  unsigned running_ = 0;
  uint8_t regs_[256] = {};
  uint8_t ispPointer_ = 0;
  std::map<uint16_t, uint16_t> regs16_;
  enum class Port { Idle, High, Low, Ready } port_ = Port::Idle;
  uint16_t portRegister_ = 0;
  uint8_t armed_ = 0;          // the last 0x60 arming value
  bool engineBusy_ = false;    // the engine started something the flash is busy with
  std::vector<uint8_t> fifo_;  // 256-byte ring
  size_t fifoCount_ = 0;
  uint32_t portAddress_ = 0;
  bool portOpen_ = false;
  bool programming_ = false;
  bool crcRunning_ = false;
  uint8_t crc_ = 0;
  int restarts_ = 0;
  bool programmedSinceRestart_ = false;
  std::optional<uint64_t> signDoneUs_;  // set by a restart after programming
  std::vector<uint8_t> ddcReply_;
  uint8_t vcpSelector_[256] = {};
  uint8_t vcpIndex_[256] = {};
  std::map<uint8_t, std::pair<uint16_t, uint16_t>> vcp_;
  std::map<uint8_t, uint8_t> schedule_;
  uint32_t monitorVersion_ = 0;
  std::optional<Answer> answer_;
  std::vector<uint8_t> commands_;
  std::vector<RealtekScalerDdcRequest> ddc_;
  std::vector<std::string> notes_;
  std::map<uint8_t, uint64_t> notReady_;
  uint64_t nackRestarts_ = 0;
  uint64_t corruptPrograms_ = 0;
  uint64_t ddcNacks_ = 0;
  uint64_t ddcBusyReads_ = 0;
};

// Attaches a new scaler at 0x94, 0x6E and 0x6A of the hub's I2C bus (replacing what was there).
SIM_API std::shared_ptr<RealtekScaler> AttachRealtekScaler(HubVendor& hub, RealtekScalerConfig config = {});
// The scaler behind the named hub chip, or null.
SIM_API std::shared_ptr<RealtekScaler> FindRealtekScaler(const std::string& chipName);

// CRC-8 as the scaler's CRC unit computes it (polynomial 0x07, initial 0, MSB first).
SIM_API uint8_t RealtekScalerCrc8(std::span<const uint8_t> data);

}  // namespace sim

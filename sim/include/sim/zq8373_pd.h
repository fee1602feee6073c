// The ZQ8373 USB-PD controller, seen from the chip's side: one PD core (its command register,
// its alert line, its SPI master and the flash behind it) with two fronts: the billboard
// device it shows on USB (vendor requests 0x81-0x84 over WinUSB) and the I2C slave it is on
// a ZQ hub's bus (reached with the hub's request 0xA8, sim/src/hub_vendor_pd.cpp).
//
//   auto& hub = sim::AttachHubVendor(hubChip);
//   auto pd = sim::AttachZq8373Pd(hub, 0x60);             // slot 0 of the hub's PD chain
//   pd->flash().Load(0, image);  pd->Boot();
//
//   auto& board = sim::AttachZq8373Billboard(pdChip);     // the billboard PD itself
//   auto external = sim::AttachZq8373Pd(board, 0x62);     // a PD behind the billboard's master
//
// Command register (an I2C write of {register, bytes...} to the PD's address):
//   0xF0  a frame {code, n, n parameter bytes}; a frame whose n is not the number of bytes
//         that follow, or whose n the command does not take, is dropped.
//   0x71  any write clears the alert.
//   0xE0  a read gives the reply {code, n, data} of the last command with a reply (zeros
//         past it; all zeros before the first).
// Frames (address bytes high first):
//   01 ReadFwVersion    -> 5 bytes: format 1 {1, running block, version hi, lo, status1},
//                          in mask ROM format 0 {0, status1, 0, 0, 0}
//   11 EnterIspMode      (the ISP flag)      89 ExitIspMode
//   21 GetRunningInfo   -> 3 bytes {running block (0 mask ROM, 1 bank 0, 2 bank 1), ISP flag, 0}
//   31 Reset {0}         the PD restarts: boots again (see Boot), forgets the ISP flag, the
//                        modes and parameters, the alert falls
//   82 {opcode}          a one-byte SPI command
//   83 {op, unit, N2 N1 N0}  erase (unit 1 4 KiB, 2 32 KiB, 3 64 KiB; address N * unit), no alert
//   A8 {op, unit, N2 N1 N0}  the same with the alert once the flash took it; a PD in mask ROM
//                        with status1 below 2 erases without raising it
//   84 {count, value...} status write; in write mode 2 the PD sends its unprotect keys instead
//   85 {p6, p12, mode}   flash parameters: page size (p6 up to 128 as it is, else (p6 & 15) * 128),
//                        p12 kept (the model takes it as the SPI clock divider; no effect), write
//                        mode 0 page program, 1 AAI, 2 unprotect-key flash, 3 4-byte addresses
//   86 {p8, p10}         AAI parameters: p8 kept, p10 the bytes per AAI cycle (1, else 2)
//   87 {p13..p17}        unprotect keys: p13 & 15 keys (at most 4) from p14 on
//   8A {mode}            check-status mode: 1 the PD waits out WIP after each program
//   A2 {op, dummy, n}   -> n bytes (n <= 70): op, dummy zero bytes, n bytes clocked in
//   A3 {op, mode, A3 A2 A1 A0, n} -> n flash bytes (n <= 70); mode 3 sends 4 address bytes
//   A6 {op, mode, A3 A2 A1 A0, data}  program (at most 64 bytes), cut at the page size
// The alert rises when a reply is ready (01 21 A2 A3) and when an acknowledged write (A6) or
// erase (A8) is done; it falls when 0x71 is written. Erases and programs are started with a
// write enable the PD sends itself. In check-status mode 1 a program waits for WIP (at most
// kProgramWaitMs, then the PD gives up on the rest of the frame); in mode 0 programs go out
// back to back and a busy flash ignores what it cannot take. With requireIsp, flash frames
// (82-8A, A2-A8) outside ISP mode are dropped and raise nothing. Flash writes (83 A6 A8) are
// dropped until 85 was sent since the last restart.
//
// The model decides what the chip's documents leave open:
// - Erase and program times are the flash part's own (SpiFlashTimes); the PD adds none.
// - Boot: the PD runs the valid bank with the higher version (a tie: bank 0); a bank is valid
//   when its part header reads "PRDY" at 252, its size byte (251) is 1-64 KiB, its check byte
//   (250) is the size byte plus the addends of kind 2 or of kind 3 (the same chip serves both), and the 16-bit sum of
//   its bytes but the last two equals them (high byte first). No valid bank: mask ROM.
// - Code-sign: the signature covers the bank's part (size byte * 1024 bytes from the bank's
//   start); only the 896-byte block (530-byte text key, 256-byte RSA-2048 PKCS #1 v1.5 SHA-256
//   signature, padding) is examined, a 160-byte block answers 0.
// - A billboard with codesign and hidToolCodesign (the host hands over the code-sign block)
//   boots a bank that the host erased or programmed only after VerifyCodesign of that bank
//   answered 1 since; what the flash held when the PD was made counts as passed. The PD keeps
//   this record outside the banks: a restart or power cycle does not forget it.
// - What a PD runs lives in its RAM: erasing or rewriting the running bank changes neither the
//   running block nor the version it reports until the next reset or power cycle.
//
// Billboard front (bmRequestType 0x40 OUT / 0xC0 IN over WinUSB; sub-command in wValue's low
// byte for 0x82/0x83): the PD itself (slave address 0) takes the frames' operations as
// sub-commands: 0x82 2 / 0x83 2 xram read / write (wIndex the address, wLength bytes), 0x82 3 /
// 0x83 3 flash read / program with 3-byte addresses (address bits 16-23 in wValue's high byte,
// 0-15 in wIndex), 0x81 / 0x84 the same with 4-byte addresses (wValue bits 16-31), 0x83 4
// read / write opcodes (wIndex low / high), 5 reset, 6 flash parameters (mode in wValue's high
// byte, wIndex p6 | p12 << 8), 7 check-status mode (wIndex), 0x82 7 a flash command with
// answer (opcode high byte, dummy count wIndex), 0x83 8 a one-byte flash command, 9 status
// write (count in the high byte, values in wIndex), 10 erase number (bits 0-7 high byte, 8-23
// wIndex), 11 erase (opcode high byte, unit wIndex), 0x82 11 read of an external PD's reply
// (slave high byte, register wIndex), 0x83 12 AAI parameters, 0x82 12 the authenticity check,
// 0x83 13 / 14 unprotect keys (13: p13 high byte, p14 | p15 << 8; 14: p16 | p17 << 8), 0x82 13
// VerifyCodesign (bank high byte), 0x83 0x12 SetI2C (mode high byte, SCL | SDA << 8), 0x83 0x13
// WriteI2C (slave high byte, register wIndex, data), 0x83 0x14 code-sign block (bank high byte).
// Xram: 02 0F at address 2 (the string query); the external PDs' alert line reads in 0x077A
// under alertMask when the pin is set up as a GPIO input (its bits set in 0x077F and 0x077D).
// The billboard's own I2C master reaches its bus only after SetI2C with the board's pins
// (i2cScl, i2cSda); before that, or with other pins, its transactions NACK and the request
// stalls. A billboard erase raises nothing (the host polls WIP). A code-sign billboard
// (codesign) programs and erases its flash only after a passed authenticity check since its
// last restart. Reset re-enumerates the device after resetAbsentMs with bcdDevice the running
// bank's version (maskRomBcdDevice in mask ROM), dynamic byte 0 '0'/'1'/'2' and static bytes
// 27-30 the version in hexadecimal digits; a restart also clears the xram, the I2C master's set-up,
// the passed check and the code-sign blocks. Unknown sub-commands and wrong directions stall.
//
// The hub front: see sim/src/hub_vendor_pd.cpp. OUT wValue slave << 8 | register writes the
// register, IN wValue slave << 8 | register writes the register byte and reads after a
// repeated start (a NACK stalls); wValue 0: OUT wIndex 1 / 2 alert reporting on / off, IN
// wIndex s << 8 | 1 the alert of the PD in slot s (1 raised, 0 not or reporting off), IN
// wIndex 2 the basic configuration {PD count, configuration byte, slave addresses of slots
// 0-3 (0 where empty)}. A hub takes at most 4 PDs in its chain.
//
// Description: in a "zqHubVendor" hub's "i2c" list, {"model": "zq8373Pd", "address": "0x60",
// "configuration": 0, <core keys>}; the section "zq8373Billboard" is a list of {"chip": the
// zqPd device's name, <core keys>, "i2cScl", "i2cSda", "alertMask", "resetAbsentMs",
// "maskRomBcdDevice", "codesign", "hidToolCodesign", "fakeAuthenticity", "external": [{"address",
// <core keys>}]}. Core keys: "status1", "requireIsp", "neverAlert", "flash": {"part" (a name of
// Zq8373FlashParts or SpiFlashCatalogue), "protect", "contents": [{address, bytes}], "loadFrom",
// "faults": {failErase, stuckBits, busyNeverClearsAfter, powerLossAfter}}, "key" (a 530-byte
// text key stored at 0x20000, hexadecimal pairs), "banks": [{"bank" 0 or 1, "version", "slave",
// "kib", "seed", "kind" 2 or 3}] (a part built by sim::pd::PartBytes at the bank's start). Other keys are refused. A
// core boots from its flash once its description is read.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/i2c.h"
#include "sim/spi_flash.h"
#include "sim/usb.h"

namespace sim {

class HubVendor;
namespace usb {
class ZqPdChip;
}

struct Zq8373PdConfig {
  std::optional<SpiFlashPart> flashPart;  // unset: W25Q80DV (1 MiB)
  uint8_t status1 = 2;                    // the mask ROM's status (below 2: no alert for A8 erases)
  bool requireIsp = true;
  bool neverAlert = false;  // fault: the alert line never rises
  // A bank the host erased or programmed boots only after it passed VerifyCodesign (a
  // billboard with codesign and hidToolCodesign sets it).
  bool verifiedBoot = false;
};

// What the PD keeps from the host's parameter frames (reset by a restart).
struct Zq8373PdParameters {
  bool set = false;  // 85 (or sub-command 6) arrived
  uint16_t pageSize = 256;
  uint8_t p12 = 0;
  uint8_t writeMode = 0;
  uint8_t aaiP8 = 0, aaiCycle = 2;
  std::vector<uint8_t> unprotect;                 // p13..p17 as sent
  uint8_t readOpcode = 0x03, writeOpcode = 0x02;  // billboard sub-command 4
  uint8_t checkStatusMode = 0;
  uint32_t eraseNumber = 0;  // billboard sub-command 10
};

// One frame or register write the core took, as its I2C side saw it.
struct Zq8373PdFrame {
  uint8_t reg = 0;
  std::vector<uint8_t> bytes;  // after the register byte
  bool taken = false;          // false: dropped (malformed, outside ISP mode, parameters unset)
};

// One SPI transaction the core's master ran.
struct Zq8373SpiTransaction {
  std::vector<uint8_t> out;
  std::vector<uint8_t> in;
};

class SIM_API Zq8373Pd : public I2cDevice {
 public:
  static constexpr uint8_t kFrameRegister = 0xF0, kReplyRegister = 0xE0, kClearAlertRegister = 0x71;
  static constexpr size_t kMaxRead = 70, kMaxWrite = 64;
  static constexpr uint64_t kProgramWaitMs = 50;
  static constexpr uint32_t kBank0 = 0, kBank1 = 0x10000, kKeyAddress = 0x20000;

  explicit Zq8373Pd(Zq8373PdConfig config = {});
  ~Zq8373Pd() override;

  // The I2C slave.
  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;
  bool WriteRead(std::span<const uint8_t> out, std::span<uint8_t> in) override;

  SpiFlash& flash() { return flash_; }
  std::vector<uint8_t> Flash() const;
  const Zq8373PdConfig& config() const { return config_; }
  void SetNeverAlert(bool on);
  void SetStatus1(uint8_t value);

  // Boot from the flash (as at power-on): the running block and its version.
  void Boot();
  // Power off and on: the PD forgets what it ran from RAM and boots again (as a reset does).
  void PowerCycle();
  // With verifiedBoot: whether a bank may boot (not changed by the host since it last passed).
  bool BankPassed(uint32_t bank) const;
  uint8_t runningBlock() const;  // 0 mask ROM, 1 bank 0, 2 bank 1
  uint16_t runningVersion() const;
  // The version a bank holds when it is valid (the boot rule above).
  std::optional<uint16_t> BankVersion(uint32_t bank) const;

  bool inIsp() const;
  bool alert() const;
  Zq8373PdParameters parameters() const;
  int restarts() const;

  std::vector<Zq8373PdFrame> Frames() const;
  std::vector<Zq8373SpiTransaction> Spi() const;  // the newest 65536
  void ClearLogs();

  // The billboard's sub-commands reach the same operations directly.
  friend class Zq8373Billboard;

 private:
  bool WriteLocked(std::span<const uint8_t> data);
  bool RunFrame(std::span<const uint8_t> frame);
  void Reply(uint8_t code, std::span<const uint8_t> data);
  void RaiseAlert();
  void Restart();
  void SpiRun(std::span<const uint8_t> out, std::span<uint8_t> in = {});
  void WriteEnable();
  bool Erase(uint8_t opcode, uint8_t unit, uint32_t number);
  void FlashRead(uint8_t opcode, bool fourByte, uint32_t address, std::span<uint8_t> out);
  bool Program(uint8_t opcode, bool fourByte, uint32_t address, std::span<const uint8_t> data);
  bool WaitNotBusy();
  void StatusWrite(std::span<const uint8_t> values);
  void AddressBytes(std::vector<uint8_t>& out, uint32_t address, bool fourByte) const;
  void Touch(uint64_t address, uint64_t size);  // the host changed these flash bytes

  mutable std::recursive_mutex mutex_;
  Zq8373PdConfig config_;
  SpiFlash flash_;
  Zq8373PdParameters params_;
  bool isp_ = false;
  bool alert_ = false;
  uint8_t block_ = 0;
  uint16_t version_ = 0;
  bool changed_[2] = {false, false};  // banks 0 and 1 changed by the host since they last passed
  int restarts_ = 0;
  std::vector<uint8_t> reply_;
  uint8_t pointer_ = 0;  // the register a read goes on from
  std::vector<Zq8373PdFrame> frames_;
  std::deque<Zq8373SpiTransaction> spi_;
};

struct Zq8373BillboardConfig {
  Zq8373PdConfig core;
  uint8_t i2cScl = 0x0C, i2cSda = 0x0D;  // the pins the board wires to the external PDs
  uint8_t alertMask = 0x08;              // the GPIO of the external PDs' alert line at 0x077A
  uint64_t resetAbsentMs = 500;
  uint16_t maskRomBcdDevice = 0x0000;
  bool codesign = false;          // dynamic byte 3 '2' (hidToolCodesign: '3'); guards the flash
  bool hidToolCodesign = false;   // with codesign: the host hands over the code-sign block
  bool fakeAuthenticity = false;  // answers the authenticity check with 0 always
};

// The billboard front over the PD core of a ZqPdChip.
class SIM_API Zq8373Billboard {
 public:
  static constexpr uint16_t kAlertRegister = 0x077A, kGpioRegister = 0x077F, kInputRegister = 0x077D;

  Zq8373Billboard(usb::ZqPdChip& chip, Zq8373BillboardConfig config);
  ~Zq8373Billboard();

  usb::ZqPdChip& chip() const { return chip_; }
  Zq8373Pd& core() { return *core_; }
  std::shared_ptr<Zq8373Pd> sharedCore() const { return core_; }
  I2cBus& i2c() { return i2c_; }  // the master's bus to the external PDs
  const Zq8373BillboardConfig& config() const { return config_; }

  uint8_t Xram(uint16_t address) const;
  void SetXram(uint16_t address, uint8_t value);
  bool i2cReady() const;  // SetI2C came with the board's pins
  uint8_t i2cMode() const;
  // The code-sign block the host handed over for a bank, and the key the PD holds.
  std::vector<uint8_t> CodesignBlock(uint8_t bank) const;
  std::vector<uint8_t> HeldKey() const;
  int authenticityChecks() const;  // answered 1
  // Boot the core and show what it runs (bcdDevice, strings); re-enumerate when asked.
  void Restart(bool reenumerate);
  void PowerCycle() { Restart(true); }
  // The answer of one request, as the dispatcher hands it over.
  usb::Reply Answer(const usb::Request& request);

 private:
  friend SIM_API std::shared_ptr<Zq8373Pd> AttachZq8373Pd(Zq8373Billboard& board, uint8_t address,
                                                          Zq8373PdConfig config);
  usb::Reply In(const usb::Request& request);
  usb::Reply Out(const usb::Request& request);
  bool FlashGuard() const;  // programs and erases allowed now
  uint8_t Authenticity(uint8_t challenge, uint16_t positions) const;
  uint8_t VerifyCodesign(uint8_t bank);
  void ResetXram();

  mutable std::recursive_mutex mutex_;
  usb::ZqPdChip& chip_;
  Zq8373BillboardConfig config_;
  std::shared_ptr<Zq8373Pd> core_;
  std::vector<std::shared_ptr<Zq8373Pd>> external_;
  std::vector<uint8_t> xram_;
  I2cBus i2c_;
  std::optional<uint8_t> i2cMode_;
  bool i2cPinsRight_ = false;
  bool authenticated_ = false;
  int authenticityChecks_ = 0;
  std::map<uint8_t, std::vector<uint8_t>> blocks_;
};

// A PD on a hub's I2C bus at `address` (8-bit write form), appended to the hub's PD chain
// (at most 4; throws beyond). The machine keeps it.
SIM_API std::shared_ptr<Zq8373Pd> AttachZq8373Pd(HubVendor& hub, uint8_t address, Zq8373PdConfig config = {});
SIM_API std::shared_ptr<Zq8373Pd> AttachZq8373Pd(Machine& machine, HubVendor& hub, uint8_t address,
                                                 Zq8373PdConfig config);
// The configuration byte of the hub's basic configuration answer.
SIM_API void SetZq8373ChainConfiguration(HubVendor& hub, uint8_t value);
SIM_API void SetZq8373ChainConfiguration(Machine& machine, HubVendor& hub, uint8_t value);
// The PD count of the basic configuration answer, as the hub's firmware holds it (unset: the
// chain's length); the answer names at most four slave addresses whatever the count says.
SIM_API void SetZq8373ChainCount(HubVendor& hub, std::optional<uint8_t> count);
// The PD chain of a hub, in slot order.
SIM_API std::vector<std::shared_ptr<Zq8373Pd>> Zq8373Chain(const HubVendor& hub);
// Whether the hub reports PD alerts (0xA8 wIndex 1 / 2).
SIM_API bool Zq8373AlertReporting(const HubVendor& hub);

// A billboard PD model on the chip; the machine keeps it.
SIM_API Zq8373Billboard& AttachZq8373Billboard(usb::ZqPdChip& chip, Zq8373BillboardConfig config = {});
SIM_API Zq8373Billboard& AttachZq8373Billboard(Machine& machine, usb::ZqPdChip& chip, Zq8373BillboardConfig config);
SIM_API Zq8373Billboard* FindZq8373Billboard(const std::string& chipName);
// A PD behind the billboard's I2C master.
SIM_API std::shared_ptr<Zq8373Pd> AttachZq8373Pd(Zq8373Billboard& board, uint8_t address, Zq8373PdConfig config = {});

}  // namespace sim

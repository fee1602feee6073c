// The ZQ hub chip's answers to its vendor requests, kept from the chip's side: its register
// file, run modes (with the drop off the bus and the return), the SPI flash behind its ISP
// commands, the flash lock of a shared flash, the code-sign and hash engines, the
// authenticity exchange of code-sign hubs and the I2C master with the bus behind it.
//
//   auto& hub = sim::usb::AddZqHub(tree, port, options);
//   auto& vendor = sim::AttachHubVendor(hub, config);   // registers the handlers
//   vendor.flash().Load(0, image);  vendor.i2c().Attach(0x6E, monitor);
//
// In a machine description, the section "zqHubVendor" (read after "usb") gives the model to
// hubs that section named: a list of {chip (the hub's name), codesign, fakeAuthenticity,
// addressBits, flashSize, sharedFlash, slaveHubBridge, slaveHubInfo [13 bytes], absentMs,
// i2cAddressRegister, xdataResult, codesignKeyAddress, hashKeyPageOffset, registers
// {"0x0750": "0x3C"}, relayPorts {"0": "0x92"}, flash {jedecId, protect, contents [{address,
// bytes}]}, i2c [{address, size, addressBytes, bytes}]}; bytes are an array of numbers or a
// text of hexadecimal pairs, numbers may be texts in C notation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/i2c.h"
#include "sim/usb_zq.h"

namespace sim {

// Busy times of the flash on the virtual clock, in ms. A program is finished inside its own
// request (the hub waits for the page); an erase keeps the flash busy after its request.
struct HubFlashTimes {
  uint64_t sectorErase = 45;  // 4 KiB
  uint64_t block32Erase = 120;
  uint64_t block64Erase = 150;
  uint64_t chipErase = 2000;
  uint64_t program = 0;
};

// The SPI flash as the hub's ISP commands reach it: erased bytes are 0xFF, programming only
// clears bits, erase units by opcode, a status register with write-in-progress (bit 0) and
// protect bits (bits 2-5). Commands that arrive while it is busy or protected are dropped,
// as a flash drops them, and counted.
class SIM_API HubFlash {
 public:
  static constexpr uint8_t kStatusBusy = 0x01;
  static constexpr uint8_t kStatusProtect = 0x3C;

  explicit HubFlash(size_t size = 1u << 20);

  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Preset contents (as a factory-programmed part holds them).
  void Load(size_t address, std::span<const uint8_t> data);

  HubFlashTimes& times() { return times_; }
  uint32_t& jedecId() { return jedecId_; }  // answered MSB first to the read-id opcode 0x9F
  std::set<uint8_t>& unprotectOpcodes() { return unprotectOpcodes_; }
  // Erase unit by opcode; 0 means the whole chip.
  std::map<uint8_t, size_t>& eraseOpcodes() { return eraseOpcodes_; }

  uint8_t Status(uint64_t nowMs) const;
  void SetProtect(uint8_t bits) { status_ = (status_ & ~kStatusProtect) | (bits & kStatusProtect); }
  bool Busy(uint64_t nowMs) const { return nowMs < busyUntilMs_; }
  uint64_t busyUntilMs() const { return busyUntilMs_; }
  // The opcodes of flash-register commands (write enable, unlock, ...) in the order they came.
  const std::vector<uint8_t>& commands() const { return commands_; }
  int dropped() const { return dropped_; }

  // What the hub's SPI master does. Each returns false when the flash ignored the command.
  bool Erase(uint8_t opcode, size_t address, uint64_t nowMs);
  bool Program(size_t address, std::span<const uint8_t> data, uint64_t nowMs);
  bool Read(size_t address, std::span<uint8_t> out, uint64_t nowMs);
  // A register read by opcode (status, identification); unknown opcodes read the idle bus.
  void ReadRegister(uint8_t opcode, std::span<uint8_t> out, uint64_t nowMs) const;
  void Command(uint8_t opcode);
  void WriteStatus(uint8_t value, uint64_t nowMs);

 private:
  bool Accepts(uint64_t nowMs);

  std::vector<uint8_t> bytes_;
  HubFlashTimes times_;
  uint32_t jedecId_ = 0xEF4014;
  std::set<uint8_t> unprotectOpcodes_{0x98};
  std::map<uint8_t, size_t> eraseOpcodes_{{0x20, 0x1000}, {0x52, 0x8000}, {0xD8, 0x10000}, {0xC7, 0}, {0x60, 0}};
  uint8_t status_ = 0;
  uint64_t busyUntilMs_ = 0;
  std::vector<uint8_t> commands_;
  int dropped_ = 0;
};

// key, signature, digest -> genuine. The examiners of the code-sign engine (a scaler's RSA
// check) and of the hash engine (the hub's own signature check).
using SignatureCheck =
    std::function<bool(std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>)>;

struct HubVendorConfig {
  // Code-sign hub: mode and ISP requests on 0xA1-0xA3 (0x81-0x83 stall), the 0x71 exchange.
  bool codesign = false;
  // A hub that is not genuine: answers the second 0x71 request with 0 whatever it is asked.
  bool fakeAuthenticity = false;
  // Flash address forms the ISP requests accept: 20 (sub-command 0 only), 24 (also 4),
  // 32 (also 0xCA-0xCC).
  unsigned addressBits = 32;
  size_t flashSize = 1u << 20;
  // The flash is shared with a downstream device: flash requests stall until the host takes
  // it with the lock request.
  bool sharedFlash = false;
  // Register values after power-on and after every restart, over the built-in ones.
  std::map<uint16_t, uint8_t> registers;
  // The register that holds the I2C master's slave address (0xA9, 0xAE).
  uint16_t i2cAddressRegister = 0x0700;
  // ZQ4710: the switch to mask code happens only with this register at this value.
  std::optional<std::pair<uint16_t, uint8_t>> maskCodeGate;
  // Relay requests 0x7A/0x7B: wValue -> the I2C address the port's bytes go to.
  std::map<uint16_t, uint8_t> relayPorts;
  // Slave-hub information (0xD4, 13 bytes); empty: no slave hub, the request stalls.
  std::vector<uint8_t> slaveHubInfo;
  bool slaveHubBridge = false;           // the ISP bridge check answers 55 AA ... when set
  uint64_t absentMs = 1000;              // time off the bus after a mode switch
  int examineBusyReads = 2;              // status reads that answer busy before a verdict
  uint8_t xdataResult = 0x07;            // the hub's own check of written firmware (0xA4 command 7)
  uint32_t codesignKeyAddress = 0xFD00;  // the key the code-sign engine sends on command 0x103
  // The hash engine's key inside the 256-byte flash page that command 0x20C names.
  uint8_t hashKeyPageOffset = 0xB0;
  SignatureCheck scalerCheck;         // empty: a well-formed key, signature and digest pass
  SignatureCheck hashSignatureCheck;  // empty: a 64-byte key and signature pass
};

class SIM_API HubVendor {
 public:
  enum class Restart { MaskCode, HotPlug };

  HubVendor(usb::ZqHubChip& chip, HubVendorConfig config);

  usb::ZqHubChip& chip() const { return chip_; }
  const HubVendorConfig& config() const { return config_; }
  HubFlash& flash() { return flash_; }
  I2cBus& i2c() { return i2c_; }

  uint8_t Register(uint16_t address) const;
  void SetRegister(uint16_t address, uint8_t value) { registers_[address] = value; }

  bool inIsp() const { return isp_; }
  bool inMaskRom() const { return maskRom_; }
  uint8_t ispInterfaceMode() const { return ispInterfaceMode_; }  // the m of mode (m << 8) | 1
  uint8_t lockState() const { return lockState_; }                // 1: the downstream device holds the flash
  bool tiFunctionalControl() const { return tiControl_; }
  // Flash commands the hub refused or the flash dropped since ISP mode was entered.
  int ispErrors() const { return ispErrors_; }
  uint16_t aaiParameter() const { return aaiParameter_; }
  int restarts() const { return restarts_; }
  // Runs after the chip comes back from a mode switch; later models rewrite its strings here.
  std::function<void(HubVendor&, Restart)> onRestart;

  // The answer of one request, as the dispatcher hands it over.
  usb::Reply Answer(const usb::Request& request);

 private:
  struct CodesignEngine {
    std::vector<uint8_t> key, signature, digest;
    int busyReads = 0;
    std::optional<bool> verdict;
  };
  struct HashEngine {
    bool on = false;
    std::vector<uint8_t> data;
    std::vector<uint8_t> digest;  // after the data length
    std::optional<bool> digestMatch;
    std::vector<uint8_t> key, signature;
  };
  struct Challenge {
    uint16_t r1, r2;
    uint8_t nonce;
  };

  usb::Reply Mode(const usb::Request& r);
  usb::Reply IspRead(const usb::Request& r);
  usb::Reply IspWrite(const usb::Request& r);
  usb::Reply Flash32(const usb::Request& r);
  usb::Reply Lock(const usb::Request& r);
  usb::Reply Codesign(const usb::Request& r);
  usb::Reply Hash(const usb::Request& r);
  usb::Reply Authenticity(const usb::Request& r);
  usb::Reply I2c(const usb::Request& r);
  usb::Reply I2cOut(uint8_t address, std::span<const uint8_t> bytes, bool stallOnNack);
  usb::Reply I2cIn(uint8_t address, std::span<const uint8_t> prefix, uint16_t length, bool stallOnNack);

  bool FlashReachable(bool needsIsp);
  usb::Reply FlashRead(size_t address, uint16_t length);
  usb::Reply FlashProgram(size_t address, std::span<const uint8_t> data);
  usb::Reply FlashErase(uint8_t opcode, size_t address);
  void PowerOn();
  void Reboot(Restart kind);
  uint64_t Now() const;

  usb::ZqHubChip& chip_;
  HubVendorConfig config_;
  HubFlash flash_;
  I2cBus i2c_;
  std::map<uint16_t, uint8_t> registers_;
  bool isp_ = false;
  bool maskRom_ = false;
  int xdataReads_ = 0;
  uint8_t ispInterfaceMode_ = 0;
  uint8_t lockState_ = 0;
  bool tiControl_ = false;
  int ispErrors_ = 0;
  uint16_t aaiParameter_ = 0;
  int restarts_ = 0;
  CodesignEngine codesign_;
  HashEngine hash_;
  std::optional<Challenge> challenge_;
  uint8_t nextNonce_ = 0x5A;
  std::map<uint8_t, uint8_t> pingStatus_;  // by slave address: 1 done, 3 not acknowledged
};

// Registers the vendor-request handlers on the hub chip; the machine keeps the model.
SIM_API HubVendor& AttachHubVendor(usb::ZqHubChip& chip, HubVendorConfig config = {});
// The same for a machine that is being built (a description's loader).
SIM_API HubVendor& AttachHubVendor(Machine& machine, usb::ZqHubChip& chip, HubVendorConfig config);
// The model of a hub chip by its name, or null.
SIM_API HubVendor* FindHubVendor(const std::string& chipName);

// CRC-16 with polynomial 0x1021, initial value 0xFFFF, no reflection (the exchange's check).
SIM_API uint16_t HubCrc16(std::span<const uint8_t> data);

}  // namespace sim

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
// i2cAddressRegister, xdataResult, codesignKeyAddress, hashKeyPageOffset, examineBusyReads,
// examineBusyMs, bootFromFlash, maskRomBcdDevice, key (the hub's own key, HoldKey), registers
// {"0x0750": "0x3C"}, relayPorts {"0": "0x92"}, relayNeedsIspOn, relayFaults [{wValue, times (default all),
// after}] (FailRelay), flash {part, jedecId, protect, contents
// [{address, bytes}], faults {failErase [addresses], stuckBits [{address, mask, value}],
// busyNeverClearsAfter, powerLossAfter}}, i2c [{address, size, addressBytes, bytes}, or a chip
// model by "model": "registerMcu" (sim/register_mcu.h), "tiPd" (sim/ti_pd.h)]}; bytes
// are an array of numbers or a text of hexadecimal pairs, numbers may be texts in C notation.
// flash.part names a part of SpiFlashCatalogue ("W25Q256JV"); without it a jedecId of a
// catalogue part fits that part, any other jedecId is answered by the default part.
// faults: busyNeverClearsAfter n lets n busy periods end and not the next; powerLossAfter n
// cuts the flash's power after n more bytes are programmed. flash.loadFrom names a file whose
// bytes fill the flash from address 0 (before contents); flash.saveTo a file that receives the
// whole flash when the machine is torn down or the process exits. Relative names are taken
// from the description's folder.
//
// The scaler relay pair: 0xAB (OUT) writes [wValue high byte, data...] to the slave in wValue's
// low byte, 0xAA (IN) writes [wValue high byte], a repeated start, and reads wLength bytes; a
// NAK stalls either. 0xD8 (IN) answers 10 bytes of the I2C master's status (hub_vendor_i2c.cpp).
// The bridge: 0xB5 (OUT) writes its data to the slave in wValue's low byte, 0xB4 (IN) reads
// wLength bytes from it; neither stalls on a NAK. 0xB6 (IN) answers one byte for that slave:
// the device's own status of its last transaction (I2cDevice::PingStatus; by default 1
// acknowledged, 3 not, and for a slave never addressed whether anything answers there).
//
// The slave hub behind the I2C bridge (AttachSlaveHub) is a hub chip of its own, off the USB
// tree: its own flash, boot and requests. The master relays to it by this rule (the chip's own,
// where the host's requests leave it open):
// - The bridge check (ISP read sub-command 8) answers 55 AA ... and opens the relay. When the
//   master is in ISP mode then, the slave is put in ISP mode too.
// - While the relay is open, every vendor request but the bridge check and the slave-hub
//   information (0xD4) goes to the slave as it came, and the slave's answer comes back.
// - A relayed mode request that leaves ISP mode or restarts (wValue 0, 2, 3) closes the relay
//   after the slave has acted on it; so does any restart or power cycle of the master, and the
//   slave restarts with the master (its reset line follows the master's).
// - 0xD4 answers the configured slaveHubInfo (13 zero bytes when none) with bytes 0-1 the
//   version the slave runs, high byte first.
//
// The ISP decoding, from the chip's side, where the host's requests leave it open:
// - Sub-command 6 (write, opcode in the high byte) sends the opcode as a one-byte command and
//   then a status-register write of 0x00 (WRSR 01 00): a write-enable opcode (0x06, 0x50)
//   lifts the protect bits that way, a one-byte unlock (0x98) or a mode switch (0xB7, 0xE9)
//   acts by itself and the status write is ignored for want of the write-enable latch.
// - Sub-command 2 (write) sends write enable and a status write of the first data byte, 0x00
//   without data.
// - Sub-command 7 keeps two bytes: the first is the AAI opcode the hub programs with from then
//   on (until the chip restarts), the second is kept but not used. A 20-bit program whose low
//   wValue byte is no sub-command carries the AAI opcode for that request alone.
// - AAI programs: write enable, then the opcode with the address and the first cycle, then the
//   opcode with data for each further cycle, then WRDI; 0xAD takes words, so an odd first or
//   last byte goes with the byte program 0x02.
// - Other programs go as page programs (0x02) cut at 256-byte boundaries.
// - The 20- and 24-bit forms send 3 address bytes. The 32-bit forms send 4 when the flash is in
//   4-byte mode and 3 otherwise (bits 24-31 are then lost), so a host that does not switch the
//   mode reaches the wrong bytes, as on a real hub.
// - Programs and status writes finish inside their request (the clock advances by the flash's
//   busy time); the hub gives up after 100 ms of busy, notes FlashTimeout and answers, leaving
//   the flash busy. Erases return at once and leave the flash busy.
// - Register reads: sub-command 2 sends the opcode alone, sub-command 1 the opcode and a
//   3-byte address of 0, then read wLength bytes.
// - The 0xCC erase takes 0x07 in the high byte of wValue and the erase opcode in the low byte.
// - The interface mode of ISP entry ((m << 8) | 1) is kept and changes nothing in the model.
//
// The MCU packet pair (hub_vendor_mcu.cpp): 0xC4 (OUT) writes the data as one transaction to the
// I2C address in wValue's low byte, 0xC3 (IN) reads wLength bytes from it; a NAK stalls either.
//
// The relay 0x7A (IN) / 0x7B (OUT) to chips behind the hub (hub_vendor_relay.cpp): wValue is a
// port selector of relayPorts (or of WireRelayPort), whose bytes go to that I2C address as one
// write or read transaction. A scaler's ISP port is selector 0, its serial-debug port selectors
// 1 and 3 (3 carries a register address, or address and value, and reads the register's byte;
// on the wire it is the same transaction as 1). With selector 0 wired the hub also takes these
// forms of its own, which the host's protocol uses without defining them (the model defines
// them):
// - Large page program: OUT wValue (A2 << 8) | 4, wIndex (A0 << 8) | A1, 1-256 data bytes.
// - Piece run: OUT wValue 0x10 (64 bytes: 10 02 A2 A1 A0 and 59 data bytes), 0x20, 0x30, 0x40
//   (64 data bytes each) and 0xD0 (the last 5 data bytes). 0x10 starts a run; piece k is taken
//   when the run holds pieces 1 to k-1 (it replaces piece k and what followed, so a piece sent
//   again after a failure continues the run); 0xD0 completes it. Anything else stalls.
// - Either becomes one page program on the ISP port: 10 06, 12 (write enable), 10 02 A2 A1 A0
//   and the data, 12. A NAK stalls the request; a failed 0xD0 keeps pieces 1-4.
// - Status read: IN wValue 0x0504, 1 byte: 10 05, 11, one byte read, 12.
// - ISP on: OUT 0x7A wValue 1 without data is taken; on a hub described with relayNeedsIspOn
//   it opens the ISP port until the next power-on or restart (before it, the port's requests
//   stall); otherwise the port is always open.
// - Paced writes: a hub whose vendor string byte 19 has bit 2 set answers a page program only
//   once the flash is done: it reads the status (as above) every 100 µs of machine time until
//   bit 0 is clear, and stalls the request when that takes over 100 ms.
//
// The bridge 0xAD to a TI PD (hub_vendor_ti.cpp, sim/ti_pd.h). The host's protocol names the
// request but not what the hub does on the bus; the model defines it:
// - wIndex is the PD's 7-bit address (above 0x7F stalls); the hub puts address << 1 on the bus.
// - IN, wValue = register (high byte 0): a write of the register byte, a repeated start and a
//   read of wLength + 1 bytes; the PD's leading byte count is dropped, wLength bytes come back.
// - OUT, wValue = register: one write [register, data length, data].
// - OUT, wValue = (n << 8) | data register (0x09 or 0x11), n a command of the hub's table (1
//   FLrr, 3 FLrd, 4 FLem, 5 FLad, 6 FLwd, 7 FLvy, 8 GAID, 9 GPsh, 10 GPsl): the data (when
//   there is any) goes to the data register, the four letters to the command register just
//   below it; the hub then reads the command register every 100 µs of machine time until it
//   reads 0 (the request succeeds) or "!CMD", and stalls on "!CMD" or after 10 s. Another n or
//   another register stalls.
// - A NACK anywhere stalls the request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/i2c.h"
#include "sim/spi_flash.h"
#include "sim/usb_zq.h"

namespace sim {

// Busy times of the flash: erases in ms (the flash stays busy after the erase request), programs
// and status writes in µs (the hub waits for them inside its request).
using HubFlashTimes = SpiFlashTimes;

// The SPI flash as the hub's ISP commands reach it: the part in the socket (an SpiFlash) and
// the opcodes the hub's own commands sent. Unless a part is fitted, the hub carries a 1 MiB
// part with the ids and timing of the W25Q80DV that also takes the one-byte global unlock
// 0x98 and ends status writes at once, in the size asked for.
class SIM_API HubFlash {
 public:
  static constexpr uint8_t kStatusBusy = 0x01;
  static constexpr uint8_t kStatusProtect = 0x3C;

  explicit HubFlash(size_t size = 1u << 20);
  explicit HubFlash(SpiFlashPart part);

  SpiFlash& chip() { return chip_; }
  const SpiFlash& chip() const { return chip_; }
  // Another part in the socket: blank, just powered up.
  void Fit(SpiFlashPart part);

  size_t size() const { return chip_.size(); }
  std::vector<uint8_t>& bytes() { return chip_.bytes(); }
  const std::vector<uint8_t>& bytes() const { return chip_.bytes(); }
  // Preset contents (as a factory-programmed part holds them).
  void Load(size_t address, std::span<const uint8_t> data) { chip_.Load(address, data); }

  HubFlashTimes& times() { return chip_.part().times; }
  uint32_t& jedecId() { return chip_.part().jedecId; }  // answered MSB first to the read-id opcode 0x9F
  std::set<uint8_t>& unprotectOpcodes() { return chip_.part().unprotectOpcodes; }
  // Erase unit by opcode; 0 means the whole chip.
  std::map<uint8_t, size_t>& eraseOpcodes() { return chip_.part().eraseOpcodes; }

  // Status register 1 and busy at the start of the millisecond `nowMs`.
  uint8_t Status(uint64_t nowMs) const { return chip_.ReadStatus(0x05, nowMs * 1000); }
  void SetProtect(uint8_t bits) { chip_.SetProtect(bits); }
  bool Busy(uint64_t nowMs) const { return chip_.Busy(nowMs * 1000); }
  uint64_t busyUntilMs() const { return (chip_.busyUntilUs() + 999) / 1000; }
  // The opcodes of the hub's flash-command requests (sub-command 6) in the order they came.
  const std::vector<uint8_t>& commands() const { return commands_; }
  void NoteCommand(uint8_t opcode) { commands_.push_back(opcode); }
  // Commands the flash ignored (busy, protected, without write enable).
  int dropped() const { return static_cast<int>(chip_.counters().ignored); }

 private:
  SpiFlash chip_;
  std::vector<uint8_t> commands_;
};

// A flash request the hub refused (stalled) or could not finish, as the chip logs it.
struct HubProtocolError {
  enum class Kind {
    CrossesWindow,  // the data of a read or program leaves its 64 KiB window (wIndex + wLength)
    FlashBusy,      // a flash request other than a status read while the flash is busy
    FlashTimeout,   // the flash did not finish a program or status write in the hub's own limit
    NotInIsp,       // a program or erase outside ISP mode
    FlashLocked,    // the downstream device holds a shared flash
    AddressForm,    // an address form the chip does not have
    Malformed,      // wrong direction, unknown sub-command or erase unit, missing data
    AddressMode,    // a 4-byte form to a flash in 3-byte mode, or a shorter form in 4-byte mode
  };
  Kind kind;
  usb::Setup setup;
  uint64_t atMs = 0;
  bool stalled = true;  // AddressMode and FlashTimeout are noted only; the request goes on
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
  // The part in the flash socket; unset: the hub's default part in flashSize.
  std::optional<SpiFlashPart> flashPart;
  // The flash is shared with a downstream device: flash requests stall until the host takes
  // it with the lock request.
  bool sharedFlash = false;
  // Register values after power-on and after every restart, over the built-in ones.
  std::map<uint16_t, uint8_t> registers;
  // The register that holds the I2C master's slave address (0xA9, 0xAE).
  uint16_t i2cAddressRegister = 0x0700;
  // ZQ4710: the switch to mask code happens only with this register at this value.
  std::optional<std::pair<uint16_t, uint8_t>> maskCodeGate;
  // Relay requests 0x7A/0x7B: wValue (port selector) -> the I2C address the port's bytes go to.
  std::map<uint16_t, uint8_t> relayPorts;
  // The ISP port (selector 0 and its hub-assisted forms) stalls until ISP on (OUT 0x7A wValue 1)
  // since power-on or the last restart.
  bool relayNeedsIspOn = false;
  // Slave-hub information (0xD4, 13 bytes); empty: no slave hub, the request stalls.
  std::vector<uint8_t> slaveHubInfo;
  bool slaveHubBridge = false;  // the ISP bridge check answers 55 AA ... when set
  uint64_t absentMs = 1000;     // time off the bus after a mode switch
  int examineBusyReads = 2;     // status reads that answer busy before a verdict
  // The examiners' busy time on the virtual clock: the code-sign status and the written-firmware
  // check answer busy until it has passed (and for examineBusyReads reads at least); the hash
  // engine spends it inside its hash (0x40B) and signature-check (read 12) requests.
  uint64_t examineBusyMs = 0;
  // Boot from flash: at power-on and after every restart the hub checks both banks of its hub
  // code (the chip's layout, by the chip number and version of its basic string), runs the
  // valid one with the higher version (a tie: the first bank; none valid: the mask ROM) and
  // reports it: bcdDevice and basic bytes 27-30 the running version, dynamic byte 0 'F' or 'M',
  // the running-bank byte of its family. Its own keys are then read from the running bank's
  // signature area (the first bank's in mask ROM) instead of codesignKeyAddress and
  // hashKeyPageOffset. Off: the identity the hub was built with stays.
  bool bootFromFlash = false;
  uint16_t maskRomBcdDevice = 0x0400;  // bcdDevice while the mask ROM runs (boot from flash)
  uint8_t xdataResult = 0x07;  // answer of the written-firmware check (0xA4 command 7) when it passes or no key is held
  // Without bootFromFlash: the key the code-sign engine sends on command 0x103 (and holds
  // against a key the host sends, unless blank).
  uint32_t codesignKeyAddress = 0xFD00;
  // Without bootFromFlash: the hash engine's key inside the 256-byte flash page that command
  // 0x20C names.
  uint8_t hashKeyPageOffset = 0xB0;
  // Empty: RSA-2048 PKCS #1 v1.5 over the digest with the 530-byte text key.
  SignatureCheck scalerCheck;
  // Empty: ECDSA P-256 over the digest with the raw 64-byte key X‖Y and signature r‖s.
  SignatureCheck hashSignatureCheck;
};

class SIM_API HubVendor {
 public:
  enum class Restart { MaskCode, HotPlug };

  HubVendor(usb::ZqHubChip& chip, HubVendorConfig config);
  ~HubVendor();
  HubVendor(const HubVendor&) = delete;
  HubVendor& operator=(const HubVendor&) = delete;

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
  // Every flash request the hub refused or could not finish, since power-on of the machine.
  const std::vector<HubProtocolError>& protocolErrors() const { return protocolErrors_; }
  size_t ProtocolErrors(HubProtocolError::Kind kind) const;
  void ClearProtocolErrors() { protocolErrors_.clear(); }
  uint16_t aaiParameter() const { return aaiParameter_; }
  int restarts() const { return restarts_; }
  // Boot from flash: the bank of hub code that runs (0 the first, 1 the second; none: the
  // mask ROM) and its version; and a power cycle (boot again, come back on the bus).
  std::optional<unsigned> runningBank() const { return runningBank_; }
  uint16_t runningVersion() const { return runningVersion_; }
  void PowerCycle();
  // The boot alone, as when the machine is switched on with its flash already filled (the hub
  // stays on the bus). Nothing without bootFromFlash.
  void Boot();
  // Provisions the hub's own key into the signature area of every bank (boot from flash) or
  // at codesignKeyAddress: a 530-byte text key or a 64-byte raw key at its place in the area.
  // False when the hub has no place for it (the flash is left as it was).
  bool HoldKey(std::span<const uint8_t> key);
  // The slave hub behind the I2C bridge (null when none) and whether the relay to it is open.
  HubVendor* slave() const { return slave_; }
  bool relayOpen() const { return relay_; }
  // The version the chip reports in basic bytes 27-30 (the running one with boot from flash).
  uint16_t ReportedVersion() const;
  // The file that receives the whole flash at teardown of the machine or exit of the process.
  void SaveFlashTo(std::filesystem::path file);
  const std::filesystem::path& saveTo() const { return saveTo_; }
  bool SaveFlash() const;  // false when there is no file or it cannot be written
  // Runs after the chip comes back from a mode switch; later models rewrite its strings here.
  std::function<void(HubVendor&, Restart)> onRestart;

  // The relay 0x7A/0x7B: the port a selector reaches (over relayPorts), and a relay fault: the
  // hub stalls `times` requests with this wValue (kRelayForever: all) after letting `after`
  // pass; the chip behind it sees nothing of them.
  static constexpr uint64_t kRelayForever = ~uint64_t{0};
  void WireRelayPort(uint16_t selector, uint8_t address) { relayPorts_[selector] = address; }
  const std::map<uint16_t, uint8_t>& relayPorts() const { return relayPorts_; }
  void FailRelay(uint16_t wValue, uint64_t times = 1, uint64_t after = 0);
  // Whether the hub paces relayed page programs (vendor string byte 19, bit 2).
  bool PacesRelayedWrites() const;
  int relayIspOns() const { return relayIspOns_; }  // OUT 0x7A wValue 1 requests taken

  // The answer of one request, as the dispatcher hands it over.
  usb::Reply Answer(const usb::Request& request);

 private:
  struct CodesignEngine {
    std::vector<uint8_t> key, signature, digest;
    int busyReads = 0;
    uint64_t busyUntilMs = 0;
    bool keyFromFlash = false;
    std::optional<bool> verdict;
  };
  struct HashEngine {
    bool on = false;
    std::vector<uint8_t> data;
    std::vector<uint8_t> digest;  // after the data length
    std::optional<bool> digestMatch;
    std::vector<uint8_t> key, signature;
    bool keyFromFlash = false;
  };
  struct Challenge {
    uint16_t r1, r2;
    uint8_t nonce;
  };

  friend SIM_API HubVendor& AttachSlaveHub(Machine& machine, HubVendor& master, const usb::HubStrings& strings,
                                           HubVendorConfig config, const std::string& name);
  usb::Reply Mode(const usb::Request& r);
  usb::Reply Relay(const usb::Request& r);
  usb::Reply SlaveHubInfo(const usb::Request& r);
  bool IsBridgeCheck(const usb::Setup& s) const;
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
  // The master's status of its last transaction and its counts (hub_vendor_i2c.cpp).
  struct I2cStatus {
    uint8_t address = 0, reg = 0, result = 0, read = 0;
    uint16_t transactions = 0, nacks = 0;
  };
  void NoteI2c(uint8_t address, std::span<const uint8_t> head, bool read, bool acked);
  usb::Reply I2cDiagnostic() const;
  // The relay 0x7A/0x7B (hub_vendor_relay.cpp).
  usb::Reply PortRelay(const usb::Request& r);
  usb::Reply RelayPiece(const usb::Request& r, uint8_t port);
  usb::Reply RelayPageProgram(uint8_t port, size_t address, std::span<const uint8_t> data);
  std::optional<uint8_t> RelayStatus(uint8_t port);
  bool RelayFaulted(uint16_t wValue);

  // The flash side of the ISP requests (hub_vendor_flash.cpp).
  using Kind = HubProtocolError::Kind;
  usb::Reply Refuse(const usb::Request& r, Kind kind);
  void Note(const usb::Request& r, Kind kind);
  // Whether the flash may be asked now: not held by the downstream device, in ISP mode when
  // needed, not busy unless this is a status read.
  bool FlashReachable(const usb::Request& r, bool needsIsp, bool statusRead = false);
  bool InWindow(const usb::Request& r, size_t address, size_t length);
  void NoteAddressMode(const usb::Request& r);
  void Spi(std::span<const uint8_t> out, std::span<uint8_t> in = {});
  void SpiWithAddress(uint8_t opcode, size_t address, unsigned addressBytes, std::span<const uint8_t> data = {},
                      std::span<uint8_t> in = {});
  bool WaitFlash(const usb::Request& r);
  void ReadFlash(size_t address, std::span<uint8_t> out);  // the engines' own reads
  usb::Reply FlashRead(const usb::Request& r, size_t address, unsigned addressBytes);
  usb::Reply FlashProgram(const usb::Request& r, size_t address, unsigned addressBytes, uint8_t aaiOpcode);
  usb::Reply FlashErase(const usb::Request& r, uint8_t opcode, std::optional<size_t> address, unsigned addressBytes);
  usb::Reply FlashRegisterRead(const usb::Request& r, bool withAddress);
  usb::Reply FlashStatusWrite(const usb::Request& r, std::span<const uint8_t> value, std::optional<uint8_t> opcode);
  void PowerOn();
  // Boot from flash (hub_vendor_boot.cpp): the bank choice, the identity it reports and where
  // the hub's own keys are.
  void Boot(bool maskRom);
  size_t RsaKeyAddress() const;
  std::optional<size_t> OwnRawKeyAddress() const;
  uint8_t RawKeyPageOffset() const;
  // A key the host sends is taken when the hub holds none there (blank) or the same one.
  bool KeyAccepted(std::span<const uint8_t> sent, std::optional<size_t> address);
  // The written-firmware check of a hub that holds a key: the bank last programmed, signed with
  // that key. Empty where the hub holds none (the configured answer stands).
  std::optional<bool> WrittenBankSigned() const;
  void Reboot(Restart kind);
  // dynamic byte 0 by the run mode; with boot from flash the whole boot.
  void ReportRunMode();
  uint64_t Now() const;
  uint64_t NowUs() const;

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
  std::vector<HubProtocolError> protocolErrors_;
  uint16_t aaiParameter_ = 0;
  int restarts_ = 0;
  std::optional<unsigned> runningBank_;
  uint16_t runningVersion_ = 0;
  std::optional<uint64_t> xdataStartMs_;
  std::vector<uint8_t> heldKey_;              // the key HoldKey gave the hub (its own, not the flash's copy)
  std::optional<size_t> lastProgramAddress_;  // where the host last programmed the flash
  CodesignEngine codesign_;
  HashEngine hash_;
  std::optional<Challenge> challenge_;
  uint8_t nextNonce_ = 0x5A;
  std::map<uint8_t, uint8_t> pingStatus_;  // by slave address: 1 done, 3 not acknowledged
  I2cStatus i2cStatus_;
  HubVendor* slave_ = nullptr;
  bool relay_ = false;
  struct RelayFault {
    uint16_t wValue;
    uint64_t after, times;
  };
  std::map<uint16_t, uint8_t> relayPorts_;
  std::vector<uint8_t> pieceRun_;  // the piece run so far (pieces 1 to k)
  std::vector<RelayFault> relayFaults_;
  int relayIspOns_ = 0;
  bool relayIspOpen_ = false;
  std::filesystem::path saveTo_;
};

// Registers the vendor-request handlers on the hub chip; the machine keeps the model.
SIM_API HubVendor& AttachHubVendor(usb::ZqHubChip& chip, HubVendorConfig config = {});
// The same for a machine that is being built (a description's loader).
SIM_API HubVendor& AttachHubVendor(Machine& machine, usb::ZqHubChip& chip, HubVendorConfig config);
// A slave hub behind the master's I2C bridge: a hub chip off the USB tree with the identity
// `strings`, its own model (found by `name`), kept by the machine.
SIM_API HubVendor& AttachSlaveHub(HubVendor& master, const usb::HubStrings& strings, HubVendorConfig config = {},
                                  const std::string& name = "slavehub");
// The same for a machine that is being built (a description's loader).
SIM_API HubVendor& AttachSlaveHub(Machine& machine, HubVendor& master, const usb::HubStrings& strings,
                                  HubVendorConfig config, const std::string& name);
// The model of a hub chip by its name, or null.
SIM_API HubVendor* FindHubVendor(const std::string& chipName);

// CRC-16 with polynomial 0x1021, initial value 0xFFFF, no reflection (the exchange's check).
SIM_API uint16_t HubCrc16(std::span<const uint8_t> data);

}  // namespace sim

// An MStar/MTK display scaler behind the hub, as the hub's I2C master reaches it: its
// serial-debug port (mode, register and bus-control commands), its ISP port (an SPI engine in
// front of the monitor's flash) and its DDC/CI face at 0x6E (monitor information). The model
// keeps its own tables, written from the chip's side; a host reaches it through the hub's relay
// 0x7A/0x7B (sim/hub_vendor.h) and the DDC/CI pair 0x7C/0x7F.
//
//   auto& hub = sim::AttachHubVendor(sim::usb::AddZqHub(tree, port, options));
//   sim::MStarScalerConfig config;
//   config.family = sim::MStarFamily::TsumG;
//   auto scaler = sim::AttachMStarScaler(hub, config);  // wires relay selectors 0, 1 and 3
//   ... UpdateFw ...
//   EXPECT_EQ(scaler->flash().bytes()[0x8000], image[0]);
//
// Serial-debug port (debugAddress; each I2C write transaction is one command):
// - Locked until its 5-byte key (debugKey): every other write and every read NAKs. With
//   debugKeyWakes the first key after the lock wakes the port and is itself NAKed; the next
//   one opens it. FaultKind::RefuseDebugKey NAKs the key.
// - Open: exact strings first: the key again (no change); 10 C0 C1 53 single step 1;
//   10 1F C1 53 single step 2 (single step holds once 2 follows 1); 10 00 00 00 debug mode;
//   10 C0 C1 FF 00 leaves single step; 45 ends debug mode and bus control, not the key (a
//   paused CPU re-enters debug mode without it); only a restart of the monitor locks the
//   port again.
// - Bus control, one byte a transaction: 80/81, 82/83, 84/85 give bits 0, 1, 2 of a bus
//   channel, 7F latches it (channel 0, 3 and 4 are 80 82 84, 81 83 84 and 80 82 85); 51, 53,
//   37 and 61 are taken without effect; 35 then 71 hands the register bus to the port (a new
//   channel or 45 takes it back). Any other byte NAKs.
// - Register forms by length, then: 10 bank reg value (4 bytes) and 10 a3 a2 a1 a0 value
//   (6 bytes) write; 10 bank reg (3) and 10 a3 a2 a1 a0 (5) point a read, which returns the
//   register and the ones after it. Registers answer only with single step, debug mode and
//   bus control, on the family's channel (TSUM_G and MST9U channel 0, TSUM_R2 channel 3, the
//   others any); the 32-bit ones are the MST9U's R2 CPU registers, on channel 4. Else NAK.
// - The family's GPIO pin drives the flash's /WP: released (high) when its bits are set in the
//   output register and clear in the enable register (an output); at power-up it is an input
//   and /WP is low. While /WP is low the flash takes no erase, program or status write.
//   Output/enable register and pin bits: TSUM_V 1B26/1B28 06, TSUM_G 0434/0436 10, TSUM_U
//   0200/0201 21, TSUM_CD 0220/0222 08, TSUM_2 0202/0203 01, TSUM_B 1B26/1B28 01, TSUM_R2 and
//   MST9U 0426/0428 01 (output 00, enable FF at power-up).
// - Families other than MST9U power up with bit 1 set in 0x06A8 and 0x07A8 (ispLocked): while
//   either holds it the ISP port refuses its key. On MST9U bit 7 of 0x100FD7 pauses the R2
//   CPU; while it runs the ISP port refuses its key.
//
// ISP port (ispAddress): locked until its 5-byte key (ispKey; FaultKind::RefuseIspKey NAKs
// it), then: 10 and bytes open an SPI command with those bytes (chip select low; a command
// still open is ended first), 11 turns the following port reads into its data reads, 12 ends
// it (chip select high; the flash acts on a write command then), 24 leaves ISP mode and the
// monitor restarts (every port locked, registers at their power-up values). Reads without an
// open command in data mode NAK; 12 without a command is taken. The flash is an SpiFlash of
// flashSize (up to 16 MiB) answering jedecId to RDID (FF FF FF and 00 00 00 are allowed);
// its write-enable latch is needed for erase, program and status write; status reads show
// stuckStatusBits set.
//
// DDC/CI (0x6E, with the hub's 0x7C/0x7F): a request 51 80|n payload checksum (the XOR with
// 6E in front) is answered, after replyLatencyMs (reads before NAK), with 6E 80|L data chk
// (chk: the XOR with 50 in place of the fetched 6F). A request with a wrong checksum or length
// is ignored; an unknown one is answered with the null message 6E 80 BE. Answers, by payload:
//   CD 01 07  CD 01 07 00 state[0] state[1]      CD 01 0B  CD 01 0B 00 modelName
//   CD 01 80  CD 01 80 00 extendedModelName      CD 01 20  CD 01 20 00 combinationId (LE)
//   CD 01 E2  CD 01 E2 00 serialNumber           CD 01 06  CD 01 06 00 packageVersion (BE)
//   CD 01 22  CD 01 22 00 monitorPackageVersion (BE; CD 03 22 v3 v2 v1 v0 sets it)
//   CD 03 30  keeps its 4 bytes (scheduleConfig)  CD 99 CA/C9/CC  ladm fwVersion/modelName/serial
//   CD 99 CE  ladm hardwareType                   CD 99 D3  osd[1] 00 osd[0] 00
//   CD 99 D4 b 0 0 0 a 0 0 0  sets osd = {a, b}
//   C0 99 EE 0F (the part-number query): 6E, partNumber (14 bytes, no length byte), chk.
// Sets are answered with the null message. When ISP mode is left and trailerAddress is set,
// the package version becomes the version of the image trailer there: the 256 bytes XORed
// with trailerKey (byte i with key[i % 5]) that read "MTK_RSA_HEADER", big-endian u32 at 104.
//
// Faults (Inject): each takes `times` matching events (kForever: all), optionally only at a
// flash address (the sector or page that holds it); the ISP port NAKs the write that carries
// the command (nothing happens inside), or corrupts the data.
//
// Machine description: an entry of a "zqHubVendor" hub's "i2c" list with "model":
// "mstarScaler" (every key optional):
//   {"model": "mstarScaler", "family": "TSUM_G", "debugAddress": "0xB2", "ispAddress": "0x92",
//    "debugKey": "5A51444247", "ispKey": "5A51495350", "trailerKey": "5A5154524C",
//    "debugKeyWakes": false, "ispLocked": true, "wireRelay": true, "ddcci": true,
//    "registers": {"0x0434": "0x00"},
//    "flash": {"size": 16777216, "jedecId": "0xEF4018", "stuckStatusBits": "0x80",
//              "contents": [{"address", "bytes"}], "bankPointer": {"address": "0x3000",
//              "value": "0x1F0000"}, "faults": {"busyNeverClearsAfter": 0, "failErase": [...],
//              "stuckBits": [...], "powerLossAfter": n} (SpiFlash's faults)},
//    "monitor": {"modelName", "extendedModelName", "combinationId", "serialNumber",
//                "packageVersion", "monitorPackageVersion", "partNumber", "state": "AA55",
//                "replyLatencyMs", "trailerAddress",
//                "ladm": {"fwVersion", "modelName", "serialNumber", "hardwareType", "osd": [a, b]}},
//    "faults": [{"kind": "nakErase", "address": "0x8000", "times": 1}],
//    "ddcFaults": [{"kind": "badChecksum", "times": 1}, {"kind": "raw", "bytes": "6E83..."}]}
// family: TSUM_V TSUM_G TSUM_U TSUM_CD TSUM_2 TSUM_B TSUM_R2 MST9U. Fault kinds: refuseDebugKey
// refuseIspKey nakErase nakProgram nakRead corruptProgram corruptRead; DDC kinds: badChecksum
// wrongAddress length61 raw; a fault's times default to all, a DDC fault's to 1. registers
// are by bank << 8 | reg, above 0xFFFF the 32-bit ones. Bytes are hexadecimal pairs or arrays;
// numbers may be C texts.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/i2c.h"
#include "sim/mstar_image.h"
#include "sim/spi_flash.h"

namespace sim {

class HubVendor;

enum class MStarFamily { TsumV, TsumG, TsumU, TsumCd, Tsum2, TsumB, TsumR2, Mst9u };
// "TSUM_V", ... "MST9U"; FamilyFromName is empty for another text.
SIM_API const char* MStarFamilyName(MStarFamily family);
SIM_API std::optional<MStarFamily> MStarFamilyFromName(const std::string& name);

struct MStarMonitorInfo {
  std::string modelName = "ZQ MONITOR 27";
  std::string extendedModelName = "ZQ MONITOR 27 PRO";
  uint32_t combinationId = 0x00010203;
  std::string serialNumber = "ZQ00000001";
  uint32_t packageVersion = 0x01000000;
  uint32_t monitorPackageVersion = 0x01000000;
  std::string partNumber = "ZQPN0000000001";    // 14 bytes are sent (padded with zero bytes)
  std::array<uint8_t, 2> state = {0x00, 0x00};  // bytes 7 and 8 of the state answer
  uint64_t replyLatencyMs = 0;
  // Where the trailer of the image in flash is read after ISP mode is left; unset: never.
  std::optional<uint32_t> trailerAddress;
  // The local-dimming module.
  std::string ladmFwVersion = "LD1.0.3";
  std::string ladmModelName = "ZQLD-27";
  std::string ladmSerialNumber = "LD00000001";
  uint8_t ladmHardwareType = 2;
  std::array<uint32_t, 2> osd = {0, 0};  // the first and second OSD id values
};

struct MStarScalerConfig {
  MStarFamily family = MStarFamily::TsumG;
  uint8_t debugAddress = 0xB2;  // 8-bit write form
  uint8_t ispAddress = 0x92;
  MStarKey debugKey = {0x5A, 0x51, 0x44, 0x42, 0x47};  // our own bytes; real monitors have their maker's
  MStarKey ispKey = {0x5A, 0x51, 0x49, 0x53, 0x50};    // our own bytes
  MStarKey trailerKey = kMStarTrailerKey;              // our own bytes (sim/mstar_image.h)
  bool debugKeyWakes = false;                          // the first key after the lock wakes the port and is NAKed
  bool ispLocked = true;                               // bit 1 of 0x06A8/0x07A8 at power-up (not on MST9U)
  // Register values at power-up over the family's own (16-bit bank << 8 | reg, 32-bit as is).
  std::map<uint32_t, uint8_t> registers;
  size_t flashSize = 16u << 20;
  uint32_t jedecId = 0xEF4018;
  // Status bits a status read (05) always shows set, whatever was written: a part whose
  // status-register protect bit sticks reads 0x80.
  uint8_t stuckStatusBits = 0;
  bool ddcci = true;      // also answer DDC/CI at 0x6E
  bool wireRelay = true;  // AttachMStarScaler wires the hub's relay selectors 0, 1, 3 here
  MStarMonitorInfo monitor;
};

// One register write the serial-debug port carried out (NAKed ones are not kept).
struct MStarRegisterWrite {
  uint32_t address;
  bool wide;  // the 32-bit form
  uint8_t value;
  bool operator==(const MStarRegisterWrite&) const = default;
};

class SIM_API MStarScaler : public std::enable_shared_from_this<MStarScaler> {
 public:
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
  static constexpr uint8_t kDdcAddress = 0x6E;

  enum class FaultKind {
    RefuseDebugKey,  // the serial-debug key NAKs
    RefuseIspKey,    // the ISP key NAKs
    NakErase,        // 10 20 A2 A1 A0 (at the sector) NAKs
    NakProgram,      // 10 02 A2 A1 A0 ... (at the page) NAKs
    NakRead,         // a data read of a read command (started in the sector) NAKs
    CorruptProgram,  // a page program takes its first byte with bit 0 inverted
    CorruptRead,     // the first data read of a read command returns its first byte with bit 0 inverted
  };
  enum class DdcFaultKind {
    BadChecksum,   // the answer's checksum is off by one
    WrongAddress,  // the answer starts 6C instead of 6E
    Length61,      // the length byte is 0xBD
    Raw,           // these bytes instead of the answer
  };

  explicit MStarScaler(MStarScalerConfig config);

  const MStarScalerConfig& config() const { return config_; }
  SpiFlash& flash() { return flash_; }  // its faults (StickBusyAfter, FailErase, ...) are the flash's own
  void SetStuckStatusBits(uint8_t bits);
  MStarMonitorInfo& monitor() { return config_.monitor; }
  // Three bytes at `address`, little-endian (where the firmware keeps its user-code bank).
  void SetBankPointer(uint32_t address, uint32_t value);

  // The I2C faces, for attaching to a bus.
  std::shared_ptr<I2cDevice> debugPort();
  std::shared_ptr<I2cDevice> ispPort();
  std::shared_ptr<I2cDevice> ddcPort();

  // State as the chip holds it.
  bool debugOpen() const;
  bool singleStep() const;
  bool debugMode() const;
  bool busControl() const;
  std::optional<uint8_t> channel() const;  // the latched bus channel
  bool inIsp() const;
  bool writeProtected() const;  // /WP low
  bool ispPathLocked() const;
  bool r2Paused() const;
  uint8_t Register(uint32_t address) const;
  void SetRegister(uint32_t address, uint8_t value);
  std::vector<MStarRegisterWrite> RegisterWrites() const;
  int ispExits() const;  // times ISP mode was left (each a restart of the monitor)
  // SPI commands the ISP port carried out, one per chip-select period: the bytes sent.
  std::vector<std::vector<uint8_t>> SpiCommands() const;
  size_t blockedByWriteProtect() const;  // writing commands /WP kept from the flash
  // DDC/CI requests taken (their payloads) and the schedule configuration last set.
  std::vector<std::vector<uint8_t>> DdcRequests() const;
  std::vector<uint8_t> scheduleConfig() const;
  void ClearLogs();

  void Inject(FaultKind kind, uint64_t times = kForever, std::optional<uint32_t> address = std::nullopt);
  void InjectDdc(DdcFaultKind kind, uint64_t times = 1, std::vector<uint8_t> raw = {});
  void ClearFaults();

  // The monitor's power cycle: every port locked, registers at their power-up values.
  void Restart();

  class Port;  // one I2C face (defined with the model)

 private:
  struct Fault {
    FaultKind kind;
    uint64_t times;
    std::optional<uint32_t> address;
  };
  struct DdcFault {
    DdcFaultKind kind;
    uint64_t times;
    std::vector<uint8_t> raw;
  };

  // Runs f under the model's lock (the I2C faces and the test's readers may be on two threads).
  template <class F>
  auto Locked(F f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }
  bool DebugWrite(std::span<const uint8_t> data);
  bool DebugRead(std::span<uint8_t> data);
  bool BusByte(uint8_t byte);
  bool RegisterReachable(bool wide) const;
  uint8_t Value(uint32_t address) const;  // a 16-bit-form register, 0 when never set
  bool WriteProtectedLocked() const;
  bool IspPathLockedLocked() const;
  void WriteRegister(uint32_t address, bool wide, uint8_t value);
  bool IspWrite(std::span<const uint8_t> data);
  bool IspRead(std::span<uint8_t> data);
  void EndCommand();
  bool DdcWrite(std::span<const uint8_t> data);
  bool DdcRead(std::span<uint8_t> data);
  std::vector<uint8_t> DdcAnswer(std::span<const uint8_t> payload);
  bool TakeFault(FaultKind kind, std::optional<uint32_t> address = std::nullopt, size_t unit = 0);
  void PowerOn();
  void ReadTrailer();
  uint64_t NowUs() const;

  mutable std::mutex mutex_;
  MStarScalerConfig config_;
  SpiFlash flash_;
  std::shared_ptr<Port> debugPort_, ispPort_, ddcPort_;
  // Serial-debug port.
  bool debugOpen_ = false;
  bool debugWoken_ = false;
  bool singleStep1_ = false, singleStep_ = false;
  bool debugMode_ = false;
  bool busArmed_ = false, busControl_ = false;
  uint8_t channelBits_ = 0;
  std::optional<uint8_t> channel_;
  std::optional<std::pair<uint32_t, bool>> pointer_;  // register and form a read goes on from
  std::map<uint32_t, uint8_t> registers_, wideRegisters_;
  std::vector<MStarRegisterWrite> registerWrites_;
  // ISP port.
  bool isp_ = false;
  int ispExits_ = 0;
  std::optional<std::vector<uint8_t>> command_;  // the open SPI command
  bool dataMode_ = false;
  size_t clocked_ = 0;  // data bytes read in this command
  std::vector<std::vector<uint8_t>> spiCommands_;
  size_t blocked_ = 0;
  // DDC/CI.
  std::vector<uint8_t> reply_;
  uint64_t replyReadyUs_ = 0;
  std::vector<std::vector<uint8_t>> ddcRequests_;
  std::vector<uint8_t> scheduleConfig_;
  std::vector<Fault> faults_;
  std::deque<DdcFault> ddcFaults_;
};

// Attaches a new scaler to the hub's I2C bus at its two port addresses (and 0x6E unless
// config.ddcci is off) and, unless config.wireRelay is off, wires the hub's relay selectors 0
// (ISP port), 1 and 3 (serial-debug port) to them.
SIM_API std::shared_ptr<MStarScaler> AttachMStarScaler(HubVendor& hub, MStarScalerConfig config = {});
// A fault kind by its description name ("nakErase", ...); empty for another text.
SIM_API std::optional<MStarScaler::FaultKind> MStarFaultKindFromName(const std::string& name);
// The scaler whose serial-debug port is at `debugAddress` behind the named hub chip, or null.
SIM_API std::shared_ptr<MStarScaler> FindMStarScaler(const std::string& chipName, uint8_t debugAddress = 0xB2);

}  // namespace sim

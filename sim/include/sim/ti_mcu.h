// The dock's TI MCUs behind the hub's I2C master, reached with the hub's packet pair: 0xC4
// (OUT) writes a packet to the address in wValue's low byte, 0xC3 (IN) reads wLength bytes
// from it (sim/src/hub_vendor_mcu.cpp). Two of them sit on a dock: "IFBD" at 0x8A and "FAN"
// at 0x88. Each runs an application and a boot loader; both take framed command packets.
//
//   auto& vendor = sim::AttachHubVendor(hub);
//   auto ifbd = sim::AttachTiMcu(vendor, sim::TiMcuConfig::Ifbd());
//   auto fan = sim::AttachTiMcu(vendor, sim::TiMcuConfig::Fan());
//   ifbd->LoadImage(sim::BuildTiMcuImage(sim::TiMcuTarget::Ifbd, 0x01020304));
//   ... UpdateFw ...
//   EXPECT_EQ(ifbd->ApplicationVersion(), 0x01020305u);
//
// Packet (a write transaction): 0x80, N, command, payload, CRC low, CRC high; N counts the
// command and payload bytes, the CRC is CRC-16/CCITT-FALSE over them. Multi-byte values go
// low byte first. A write whose start byte, N (1 or more, the transaction N + 4 bytes long) or
// CRC is wrong is ACKed on the bus (the MCU checks a packet once it has it whole) and leaves
// its status: kBadFrame or kBadCrc.
//
// Answer (a read transaction): the MCU keeps the answer of the last packet: byte 0 the status,
// then the command's data (a status-only command: the status alone). A read of n bytes gets
// the first n bytes of it, zeros past its end; reading does not use it up. For the first
// `readyAfterReads` reads after a packet (and, for an erase, until `eraseMs` have passed) the
// answer is not ready: status kBusy, zeros after it. Before any packet the status is kNoCommand.
//
// Commands (in the application / in the loader):
//   0xAA  start the loader: the MCU restarts into its loader (from the loader too); for
//         `restartMs` it is off the bus (every transaction NACKed) and the answer is lost.
//   0x1C  start the application, the same way into the application.
//   0x1A  version, 4 bytes: the application answers the bytes at 11, 10, 9, 8 of its first
//         area (the image's big-endian version at 8 read back as a little-endian u32); the
//         loader answers `loaderVersion`, low byte first. (How a real application orders its
//         answer is an assumption to confirm on hardware.)
//   0x30  hardware revision, 10 bytes      0x32  combination id, u32   0x34  region id, u32
//   0x36  monitor firmware packet version, u32      0x38  serial number, 10 bytes
//   0x3A  model name, 10 bytes
//   0x33, 0x37  (payload u32) set the combination id / monitor firmware packet version.
//         The fields are the application's: in the loader they answer kWrongState.
//   0x15  erase (loader only): every application area to 0xFF; busy for `eraseMs`.
//   0x10  write (loader only): a 3-byte address, then 1-16 data bytes, all inside one
//         application area and on erased (0xFF) bytes, else nothing is written. The loader
//         area itself is never written nor erased.
//   Anything else: kUnknownCommand. A payload of the wrong length: kBadLength.
//
// Power-on (PowerCycle): the loader starts the application unless the first 4 bytes of its
// first area are erased, in which case it stays in the loader. A new MCU starts in
// `startInLoader`'s state whatever its flash holds.
//
// Faults (knobs):
// - NeverReady(): every answer stays kBusy from now on.
// - RefuseCrc(count): the next `count` packets (kForever: all) are taken as a wrong CRC.
// - GoneInLoader(): once the MCU enters its loader it leaves the bus for good (every
//   transaction NACKed), as an MCU that never comes back between the update's two passes.
// - SetPresent(false): off the bus now (NACKs) until SetPresent(true).
// - PowerLossAfter(bytes): after that many more data bytes are written the power fails in the
//   middle of the write: the flash keeps exactly the bytes written, the MCU is off the bus
//   until PowerCycle().
//
// In a machine description, an entry of a "zqHubVendor" hub's "i2c" list:
//   {"model": "tiMcu", "chip": "IFBD", "address": "0x8A", "state": "application",
//    "image": {"version": "0x01020304", "seed": 7}, "contents": [{"address", "bytes"}],
//    "loaderVersion": "0x00010002", "hwRevision": "REV-A", "serialNumber": "SN01234567",
//    "modelName": "IFBD-1", "combinationId": 1, "regionId": 2, "mntFwPacketVersion": 3,
//    "restartMs": 100, "readyAfterReads": 2, "eraseMs": 400,
//    "faults": {"neverReady": true, "refuseCrc": 1, "goneInLoader": true, "powerLossAfter": 100}}
// chip "IFBD" (default) or "FAN" chooses the areas and the default address (0x8A, 0x88);
// state "application" (default) or "loader"; image loads a built image (BuildTiMcuImage) at
// its places, contents then preset bytes; the 10-byte fields are texts of at most 10
// characters (padded with zeros); refuseCrc is a count of packets or true for every one. Other keys are
// refused.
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
#include "sim/ti_mcu_image.h"

namespace sim {

class HubVendor;

// A range of flash the loader writes and erases.
struct TiMcuArea {
  uint32_t start;
  uint32_t size;
};

struct TiMcuConfig {
  std::string chip = "IFBD";
  uint8_t address = 0x8A;
  std::vector<TiMcuArea> areas;  // the application's areas, the first holds the version
  uint32_t flashSize = 0x20000;
  bool startInLoader = false;
  uint32_t loaderVersion = 0x00010000;
  std::array<uint8_t, 10> hwRevision{};
  std::array<uint8_t, 10> serialNumber{};
  std::array<uint8_t, 10> modelName{};
  uint32_t combinationId = 0;
  uint32_t regionId = 0;
  uint32_t mntFwPacketVersion = 0;
  uint64_t restartMs = 100;  // off the bus after 0xAA / 0x1C
  int readyAfterReads = 0;   // reads that answer kBusy after a packet (0: ready at once)
  uint64_t eraseMs = 400;    // time the erase keeps the MCU busy

  static TiMcuConfig Ifbd();  // 0x8A, areas 0x4400-0x7FFF and 0x10000-0x143FF
  static TiMcuConfig Fan();   // 0x88, area 0x8000-0xBFFF
  static TiMcuConfig For(TiMcuTarget target);
};

// One packet as the MCU took it.
struct TiMcuPacket {
  uint8_t command;               // 0 when the frame was too short to hold one
  std::vector<uint8_t> payload;  // the bytes between the command and the CRC
  uint8_t status;                // the status it left (kBusy while it worked: the final one)
  bool inLoader;                 // the state it arrived in
};

class SIM_API TiMcu : public I2cDevice {
 public:
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
  static constexpr uint8_t kStart = 0x80;
  static constexpr size_t kAnswerBytes = 16;
  static constexpr size_t kMaxWrite = 16;

  enum Command : uint8_t {
    kWriteData = 0x10,
    kErase = 0x15,
    kVersion = 0x1A,
    kStartApplication = 0x1C,
    kHwRevision = 0x30,
    kCombinationId = 0x32,
    kSetCombinationId = 0x33,
    kRegionId = 0x34,
    kMntFwPacketVersion = 0x36,
    kSetMntFwPacketVersion = 0x37,
    kSerialNumber = 0x38,
    kModelName = 0x3A,
    kStartLoader = 0xAA,
  };
  // The status byte (the MCU's own codes; 0 is done).
  enum Status : uint8_t {
    kDone = 0x00,
    kBusy = 0x01,
    kBadFrame = 0x02,
    kBadCrc = 0x03,
    kUnknownCommand = 0x04,
    kWrongState = 0x05,
    kOutsideArea = 0x06,
    kNotErased = 0x07,
    kBadLength = 0x08,
    kNoCommand = 0x09,
  };

  explicit TiMcu(TiMcuConfig config);

  bool Write(std::span<const uint8_t> data) override;
  bool Read(std::span<uint8_t> data) override;

  const TiMcuConfig& config() const { return config_; }
  std::vector<uint8_t> Flash() const;
  void LoadFlash(size_t address, std::span<const uint8_t> bytes);
  // A built image at its places in the application areas.
  void LoadImage(std::span<const uint8_t> image);
  // The application areas read back in image order (the image that would have written them).
  std::vector<uint8_t> ApplicationImage() const;
  // The version the application answers (its bytes 11, 10, 9, 8 as a little-endian u32).
  uint32_t ApplicationVersion() const;

  bool inLoader() const;   // at the current machine time (a restart finishes on its own)
  bool present() const;    // on the bus now
  uint8_t status() const;  // byte 0 of a read now, without counting as a read
  uint32_t combinationId() const;
  uint32_t mntFwPacketVersion() const;
  int erases() const;             // erases started
  uint64_t bytesWritten() const;  // data bytes programmed
  int loaderEntries() const;      // restarts into the loader
  int applicationStarts() const;  // restarts into the application
  uint64_t reads() const;         // read transactions answered
  std::vector<TiMcuPacket> Packets() const;
  void ClearPackets();

  void NeverReady();
  void RefuseCrc(uint64_t count = kForever);
  void GoneInLoader();
  void SetPresent(bool present);
  void PowerLossAfter(uint64_t bytes);
  void ClearFaults();
  void PowerCycle();

 private:
  void Settle(uint64_t nowUs) const;  // finishes a restart whose time has come
  bool OnBus(uint64_t nowUs) const;
  uint8_t Run(uint8_t command, std::span<const uint8_t> payload);
  uint8_t RunWrite(std::span<const uint8_t> payload);
  void Restart(bool toLoader, uint64_t nowUs);
  bool InAreas(uint32_t address, size_t size) const;
  void SetAnswer(uint8_t status, std::vector<uint8_t> data = {}, uint64_t busyUntilUs = 0);

  mutable std::mutex mutex_;
  TiMcuConfig config_;
  std::vector<uint8_t> flash_;
  mutable bool loader_ = false;
  mutable std::optional<std::pair<uint64_t, bool>> restart_;  // until (µs), into the loader
  bool present_ = true;
  bool gone_ = false;  // fell off the bus (a fault) until power returns
  uint8_t status_ = kNoCommand;
  std::vector<uint8_t> data_;
  int busyReads_ = 0;
  uint64_t busyUntilUs_ = 0;
  int erases_ = 0, loaderEntries_ = 0, applicationStarts_ = 0;
  uint64_t bytesWritten_ = 0, reads_ = 0;
  std::vector<TiMcuPacket> packets_;
  bool neverReady_ = false, goneInLoader_ = false;
  uint64_t refuseCrc_ = 0;
  std::optional<uint64_t> powerLossAfter_;
};

// Attaches a new MCU to the hub's I2C bus at config.address (replacing what answered there).
SIM_API std::shared_ptr<TiMcu> AttachTiMcu(HubVendor& hub, TiMcuConfig config);
// The MCU at the address behind the named hub chip, or null (no such hub, or another device).
SIM_API std::shared_ptr<TiMcu> FindTiMcu(const std::string& chipName, uint8_t address);

// CRC-16/CCITT-FALSE, as the MCU checks its packets.
SIM_API uint16_t TiMcuCrc(std::span<const uint8_t> bytes);
// A whole packet: 0x80, N, command, payload, CRC (the framing a host sends).
SIM_API std::vector<uint8_t> TiMcuFrame(uint8_t command, std::span<const uint8_t> payload = {});

}  // namespace sim

// An MT905x MCU behind the hub, as the hub's I2C master reaches it: its ISP port, an SPI
// engine in front of the MCU's 16 MiB flash. The port is the same engine as the MStar/MTK
// scaler's (sim/mstar_scaler.h, "ISP port"), so the model runs that engine with only its ISP
// face on the bus: no serial-debug port, no DDC/CI, /WP strapped high, no ISP-path lock.
// A host reaches it through the hub's relay 0x7A/0x7B, selector 0, and the hub's own forms on
// that selector (piece run 0x10-0x40/0xD0, paced on a hub whose vendor byte 19 has bit 2 set).
//
//   auto& hub = sim::AttachHubVendor(sim::usb::AddZqHub(tree, port, options));
//   auto mcu = sim::AttachMt905xMcu(hub);        // wires relay selector 0 to its ISP port
//   ... UpdateFw of {7, 1, 0} ...
//   EXPECT_TRUE(std::equal(image.begin(), image.end(), mcu->flash().bytes().begin() + 0x200000));
//
// The chip's side, where the host's protocol leaves it open (the model decides):
// - The ISP port NAKs everything until its 5-byte key (ispKey, our own bytes 5A 51 4D 54 39,
//   "ZQMT9"; real chips have their maker's). Then 10 and bytes open an SPI command, 11 turns
//   the following port reads into its data reads, 12 ends it (the flash acts then), 24 leaves
//   ISP mode (the MCU restarts, the port is locked again; the flash is not power-cycled, so
//   its status stays as written). The key again while open is taken.
// - Status register 1 powers up with bit 7 (powerUpStatus 0x80) set; a status write of 00
//   after a write enable clears it. The flash answers jedecId to 9F (0: 00 00 00).
// - The flash holds the MCU's boot code below 0x200000 (bootBytes): a preset pattern,
//   byte i = (i * 7 + (i >> 8) + bootSeed) & 0xFF, the rest is erased (FF). The model does
//   not guard it: a host that erases or programs there overwrites it, as a real chip would.
//
// Knobs: the key (config.ispKey; Inject(RefuseIspKey) NAKs it), stuck busy
// (flash().StickBusyAfter(n)), a mismatching program (Inject(CorruptProgram[, address])),
// a dropped program (Inject(NakProgram)), id 00 00 00 (config.jedecId = 0), power loss
// (flash().LosePowerAfter(bytes); PowerCycle() brings the MCU back).
//
// Machine description: an entry of a "zqHubVendor" hub's "i2c" list with "model":
// "mt905xMcu" (every key optional):
//   {"model": "mt905xMcu", "address": "0x92", "ispKey": "5A514D5439", "wireRelay": true,
//    "flash": {"jedecId": "0xEF4018", "powerUpStatus": "0x80", "bootBytes": "0x200000",
//              "bootSeed": 1, "contents": [{"address", "bytes"}],
//              "faults": {"busyNeverClearsAfter", "failErase", "stuckBits", "powerLossAfter"}},
//    "faults": [{"kind": "corruptProgram", "address": "0x200000", "times": 1}]}
// Fault kinds: refuseIspKey nakErase nakProgram nakRead corruptProgram corruptRead (times
// default to all).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/i2c.h"
#include "sim/mstar_scaler.h"
#include "sim/spi_flash.h"

namespace sim {

class HubVendor;

struct Mt905xMcuConfig {
  uint8_t ispAddress = 0x92;                         // 8-bit write form
  MStarKey ispKey = {0x5A, 0x51, 0x4D, 0x54, 0x39};  // our own bytes
  uint32_t jedecId = 0xEF4018;
  uint8_t powerUpStatus = 0x80;
  size_t bootBytes = 0x200000;  // preset boot code from address 0
  uint8_t bootSeed = 1;
  bool wireRelay = true;  // AttachMt905xMcu wires the hub's relay selector 0 here
};

class SIM_API Mt905xMcu : public std::enable_shared_from_this<Mt905xMcu> {
 public:
  using FaultKind = MStarScaler::FaultKind;
  static constexpr uint64_t kForever = MStarScaler::kForever;
  static constexpr size_t kFlashBytes = 16u << 20;
  static constexpr uint32_t kImageAddress = 0x200000;  // where the MCU's application starts

  explicit Mt905xMcu(Mt905xMcuConfig config = {});

  const Mt905xMcuConfig& config() const { return config_; }
  SpiFlash& flash() { return engine_->flash(); }
  // The preset boot code (what bootBytes held at power-on), to compare the flash with.
  std::vector<uint8_t> BootCode() const;

  std::shared_ptr<I2cDevice> ispPort();

  bool inIsp() const { return engine_->inIsp(); }
  int ispExits() const { return engine_->ispExits(); }
  // SPI commands carried out, one per chip-select period: the bytes sent after 10.
  std::vector<std::vector<uint8_t>> SpiCommands() const { return engine_->SpiCommands(); }
  void ClearLogs() { engine_->ClearLogs(); }

  void Inject(FaultKind kind, uint64_t times = kForever, std::optional<uint32_t> address = std::nullopt) {
    engine_->Inject(kind, times, address);
  }
  void ClearFaults();

  // Power off and on: the flash's volatile state at power-up (status bit 7 set again), the
  // ISP port locked.
  void PowerCycle();

  class Port;

 private:
  Mt905xMcuConfig config_;
  std::shared_ptr<MStarScaler> engine_;
};

// Attaches a new MT905x to the hub's I2C bus at config.ispAddress and, unless
// config.wireRelay is off, wires the hub's relay selector 0 to it.
SIM_API std::shared_ptr<Mt905xMcu> AttachMt905xMcu(HubVendor& hub, Mt905xMcuConfig config = {});
// The MT905x whose ISP port is at `address` behind the named hub chip, or null.
SIM_API std::shared_ptr<Mt905xMcu> FindMt905xMcu(const std::string& chipName, uint8_t address = 0x92);

}  // namespace sim

// The MT905x MCU behind the hub: the scaler model's ISP-port engine over the MCU's flash, with
// only that face wired (sim/include/sim/mt905x_mcu.h describes what the chip does).
#include "sim/mt905x_mcu.h"

#include "sim/hub_vendor.h"

namespace sim {

namespace {

// The scaler family whose /WP pin the engine models; the MCU's /WP is strapped high, so its
// output bit is set and driven (enable clear) from power-up.
constexpr uint32_t kWpOutput = 0x0434, kWpEnable = 0x0436;
constexpr uint8_t kWpPin = 0x10;

MStarScalerConfig EngineConfig(const Mt905xMcuConfig& c) {
  MStarScalerConfig e;
  e.family = MStarFamily::TsumG;
  e.ispAddress = c.ispAddress;
  e.ispKey = c.ispKey;
  e.ispLocked = false;
  e.registers = {{kWpOutput, kWpPin}, {kWpEnable, 0x00}};
  e.flashSize = Mt905xMcu::kFlashBytes;
  e.jedecId = c.jedecId;
  e.ddcci = false;
  e.wireRelay = false;
  return e;
}

uint8_t BootByte(size_t i, uint8_t seed) { return static_cast<uint8_t>(i * 7 + (i >> 8) + seed); }

}  // namespace

// The ISP face on the bus, keeping the MCU it belongs to findable.
class Mt905xMcu::Port : public I2cDevice {
 public:
  explicit Port(std::shared_ptr<Mt905xMcu> owner) : owner_(std::move(owner)), port_(owner_->engine_->ispPort()) {}
  bool Write(std::span<const uint8_t> data) override { return port_->Write(data); }
  bool Read(std::span<uint8_t> data) override { return port_->Read(data); }
  const std::shared_ptr<Mt905xMcu>& owner() const { return owner_; }

 private:
  std::shared_ptr<Mt905xMcu> owner_;
  std::shared_ptr<I2cDevice> port_;
};

Mt905xMcu::Mt905xMcu(Mt905xMcuConfig config)
    : config_(std::move(config)), engine_(std::make_shared<MStarScaler>(EngineConfig(config_))) {
  if (config_.bootBytes > kFlashBytes) config_.bootBytes = kFlashBytes;
  SpiFlash& chip = engine_->flash();
  chip.part().name = "MT905x flash";
  chip.part().powerUpStatus = config_.powerUpStatus;
  chip.PowerOn();
  const std::vector<uint8_t> boot = BootCode();
  chip.Load(0, boot);
}

std::vector<uint8_t> Mt905xMcu::BootCode() const {
  std::vector<uint8_t> boot(config_.bootBytes);
  for (size_t i = 0; i < boot.size(); ++i) boot[i] = BootByte(i, config_.bootSeed);
  return boot;
}

std::shared_ptr<I2cDevice> Mt905xMcu::ispPort() { return std::make_shared<Port>(shared_from_this()); }

void Mt905xMcu::ClearFaults() {
  engine_->ClearFaults();
  engine_->flash().ClearFaults();
}

void Mt905xMcu::PowerCycle() {
  engine_->flash().PowerOff();
  engine_->flash().PowerOn();
  engine_->Restart();
}

std::shared_ptr<Mt905xMcu> AttachMt905xMcu(HubVendor& hub, Mt905xMcuConfig config) {
  auto mcu = std::make_shared<Mt905xMcu>(std::move(config));
  hub.i2c().Attach(mcu->config().ispAddress, mcu->ispPort());
  if (mcu->config().wireRelay) hub.WireRelayPort(0, mcu->config().ispAddress);
  return mcu;
}

std::shared_ptr<Mt905xMcu> FindMt905xMcu(const std::string& chipName, uint8_t address) {
  HubVendor* hub = FindHubVendor(chipName);
  if (!hub) return nullptr;
  auto port = std::dynamic_pointer_cast<Mt905xMcu::Port>(hub->i2c().Find(address));
  return port ? port->owner() : nullptr;
}

}  // namespace sim

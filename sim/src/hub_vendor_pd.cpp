// The hub's request 0xA8: register writes and reply reads of the ZQ8373 PDs on its I2C bus,
// their alert lines (one per slot of the PD chain) and the chain's basic configuration. The
// chain lives beside the hub's model, so the hub's own request set needs only the one code.
#include "hub_vendor_pd.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "sim/zq8373_pd.h"

namespace sim {

namespace {

constexpr size_t kChainSlots = 4;
constexpr uint16_t kAlertOn = 1, kAlertOff = 2, kBasicConfiguration = 2, kAlertStatus = 1;

struct Chain {
  bool alertReporting = false;
  uint8_t configuration = 0;
  std::optional<uint8_t> count;  // the count byte the hub's firmware reports, when not the chain's length
  std::vector<std::pair<uint8_t, std::shared_ptr<Zq8373Pd>>> pds;  // slave address, PD; by slot
};

struct PdChains : Component {
  std::mutex mutex;
  std::map<const HubVendor*, Chain> byHub;
};

}  // namespace

usb::Reply AnswerPdBridge(HubVendor& hub, const usb::Request& r) {
  const usb::Setup& s = r.setup;
  if (s.wValue != 0) {
    const uint8_t slave = static_cast<uint8_t>(s.wValue >> 8), reg = static_cast<uint8_t>(s.wValue);
    if (s.In()) {
      std::vector<uint8_t> data(s.wLength);
      const uint8_t out[] = {reg};
      return hub.i2c().WriteRead(slave, out, data) ? usb::Reply::Ack(std::move(data)) : usb::Reply::Stall();
    }
    std::vector<uint8_t> bytes{reg};
    bytes.insert(bytes.end(), r.data.begin(), r.data.end());
    return hub.i2c().Write(slave, bytes) ? usb::Reply::Ack() : usb::Reply::Stall();
  }
  auto& chains = Machine::Get().Part<PdChains>();
  std::unique_lock<std::mutex> lock(chains.mutex);
  Chain& chain = chains.byHub[&hub];
  if (!s.In()) {
    if (s.wIndex != kAlertOn && s.wIndex != kAlertOff) return usb::Reply::Stall();
    chain.alertReporting = s.wIndex == kAlertOn;
    return usb::Reply::Ack();
  }
  if (s.wIndex == kBasicConfiguration) {
    std::vector<uint8_t> answer{
        chain.count.value_or(static_cast<uint8_t>(chain.pds.size())), chain.configuration, 0, 0, 0, 0};
    for (size_t i = 0; i < chain.pds.size(); ++i) answer[2 + i] = chain.pds[i].first;
    return usb::Reply::Ack(std::move(answer));
  }
  if ((s.wIndex & 0xFF) == kAlertStatus) {
    const size_t slot = s.wIndex >> 8;
    std::shared_ptr<Zq8373Pd> pd = slot < chain.pds.size() ? chain.pds[slot].second : nullptr;
    const bool reporting = chain.alertReporting;
    lock.unlock();
    return usb::Reply::Ack({static_cast<uint8_t>(reporting && pd && pd->alert() ? 1 : 0)});
  }
  return usb::Reply::Stall();
}

std::shared_ptr<Zq8373Pd> AttachZq8373Pd(Machine& machine, HubVendor& hub, uint8_t address, Zq8373PdConfig config) {
  auto& chains = machine.Part<PdChains>();
  std::lock_guard<std::mutex> lock(chains.mutex);
  Chain& chain = chains.byHub[&hub];
  if (chain.pds.size() == kChainSlots) throw std::invalid_argument("zq8373: a hub's PD chain holds 4 PDs");
  if (hub.i2c().Find(address)) throw std::invalid_argument("zq8373: the hub's bus has a device at that address");
  auto pd = std::make_shared<Zq8373Pd>(std::move(config));
  hub.i2c().Attach(address, pd);
  chain.pds.emplace_back(address, pd);
  return pd;
}

std::shared_ptr<Zq8373Pd> AttachZq8373Pd(HubVendor& hub, uint8_t address, Zq8373PdConfig config) {
  return AttachZq8373Pd(Machine::Get(), hub, address, std::move(config));
}

void SetZq8373ChainConfiguration(Machine& machine, HubVendor& hub, uint8_t value) {
  auto& chains = machine.Part<PdChains>();
  std::lock_guard<std::mutex> lock(chains.mutex);
  chains.byHub[&hub].configuration = value;
}

void SetZq8373ChainConfiguration(HubVendor& hub, uint8_t value) {
  SetZq8373ChainConfiguration(Machine::Get(), hub, value);
}

void SetZq8373ChainCount(HubVendor& hub, std::optional<uint8_t> count) {
  auto& chains = Machine::Get().Part<PdChains>();
  std::lock_guard<std::mutex> lock(chains.mutex);
  chains.byHub[&hub].count = count;
}

std::vector<std::shared_ptr<Zq8373Pd>> Zq8373Chain(const HubVendor& hub) {
  auto& chains = Machine::Get().Part<PdChains>();
  std::lock_guard<std::mutex> lock(chains.mutex);
  std::vector<std::shared_ptr<Zq8373Pd>> pds;
  auto it = chains.byHub.find(&hub);
  if (it != chains.byHub.end())
    for (auto& entry : it->second.pds) pds.push_back(entry.second);
  return pds;
}

bool Zq8373AlertReporting(const HubVendor& hub) {
  auto& chains = Machine::Get().Part<PdChains>();
  std::lock_guard<std::mutex> lock(chains.mutex);
  auto it = chains.byHub.find(&hub);
  return it != chains.byHub.end() && it->second.alertReporting;
}

}  // namespace sim

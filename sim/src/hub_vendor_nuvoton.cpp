// The hub's relay of 64-byte packets to a Nuvoton boot loader on its I2C bus. The hub chip's
// own requests leave it open: this model defines it (sim/nuvoton_mcu.h). Its on/off state lives
// beside the hub's model, so the hub's own request set is unchanged.
#include "hub_vendor_nuvoton.h"

#include <map>
#include <mutex>

#include "sim/nuvoton_mcu.h"

namespace sim {

namespace {

constexpr uint8_t kPacket = 0xB4, kReply = 0xB5, kSwitch = 0xB6;
constexpr uint16_t kOff = 0, kOn = 1;
constexpr size_t kPacketBytes = 64, kCommandBytes = 60;

struct NuvotonRelays : Component {
  mutable std::mutex mutex;
  std::map<const HubVendor*, bool> on;
};

bool RelayOn(const HubVendor& hub) {
  auto* relays = Machine::Get().FindPart<NuvotonRelays>();
  if (!relays) return false;
  std::lock_guard<std::mutex> lock(relays->mutex);
  auto it = relays->on.find(&hub);
  return it != relays->on.end() && it->second;
}

}  // namespace

bool IsNuvotonRelayForm(const usb::Setup& s) {
  return (s.bRequest == kPacket || s.bRequest == kSwitch) ? !s.In() : s.bRequest == kReply && s.In();
}

usb::Reply AnswerNuvotonRelay(HubVendor& hub, const usb::Request& r) {
  const usb::Setup& s = r.setup;
  const uint8_t slave = static_cast<uint8_t>(s.wIndex);
  switch (s.bRequest) {
    case kSwitch: {
      // The byte the request carries means nothing to the hub.
      if (s.wValue != kOn && s.wValue != kOff) return usb::Reply::Stall();
      auto& relays = Machine::Get().Part<NuvotonRelays>();
      std::lock_guard<std::mutex> lock(relays.mutex);
      relays.on[&hub] = s.wValue == kOn;
      return usb::Reply::Ack();
    }
    case kPacket: {
      if (!RelayOn(hub) || r.data.size() != kCommandBytes) return usb::Reply::Stall();
      std::vector<uint8_t> packet{static_cast<uint8_t>(s.wValue), static_cast<uint8_t>(s.wValue >> 8), 0, 0};
      packet.insert(packet.end(), r.data.begin(), r.data.end());
      return hub.i2c().Write(slave, packet) ? usb::Reply::Ack() : usb::Reply::Stall();
    }
    case kReply: {
      if (!RelayOn(hub) || s.wLength != kPacketBytes) return usb::Reply::Stall();
      std::vector<uint8_t> data(kPacketBytes);
      return hub.i2c().Read(slave, data) ? usb::Reply::Ack(std::move(data)) : usb::Reply::Stall();
    }
  }
  return usb::Reply::Stall();
}

bool NuvotonRelayOn(const HubVendor& hub) { return RelayOn(hub); }

}  // namespace sim

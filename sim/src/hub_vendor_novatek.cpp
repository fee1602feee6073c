// The hub's path to a scaler behind it. The hub chip's own requests leave it open: this model
// defines it (sim/hub_scaler_path.h). The path's state lives beside the hub's model, so the
// hub's own request set needs only the three codes.
#include "hub_vendor_novatek.h"

#include <map>
#include <mutex>

#include "sim/hub_scaler_path.h"

namespace sim {

namespace {

constexpr uint16_t kRawWrite = 0x0110;
constexpr uint16_t kRawRead = 0x0F;

struct PathState {
  std::shared_ptr<HubScalerPort> port;
  std::optional<uint8_t> lastRawAddress;
};

struct ScalerPaths : Component {
  std::mutex mutex;
  std::map<const HubVendor*, PathState> byHub;
};

PathState Snapshot(const HubVendor& hub) {
  auto* paths = Machine::Get().FindPart<ScalerPaths>();
  if (!paths) return {};
  std::lock_guard<std::mutex> lock(paths->mutex);
  auto it = paths->byHub.find(&hub);
  return it == paths->byHub.end() ? PathState{} : it->second;
}

void NoteRawAddress(const HubVendor& hub, uint8_t address) {
  auto& paths = Machine::Get().Part<ScalerPaths>();
  std::lock_guard<std::mutex> lock(paths.mutex);
  paths.byHub[&hub].lastRawAddress = address;
}

}  // namespace

HubScalerPort::~HubScalerPort() = default;

void ConnectScalerPort(HubVendor& hub, std::shared_ptr<HubScalerPort> port) {
  ConnectScalerPort(Machine::Get(), hub, std::move(port));
}

void ConnectScalerPort(Machine& machine, HubVendor& hub, std::shared_ptr<HubScalerPort> port) {
  auto& paths = machine.Part<ScalerPaths>();
  std::lock_guard<std::mutex> lock(paths.mutex);
  paths.byHub[&hub].port = std::move(port);
}

std::optional<uint8_t> LastRawWriteAddress(const HubVendor& hub) { return Snapshot(hub).lastRawAddress; }

usb::Reply AnswerScalerPath(HubVendor& hub, const usb::Request& r) {
  const usb::Setup& s = r.setup;
  const bool in = s.bRequest == kScalerAnswer;
  if (s.In() != in) return usb::Reply::Stall();
  PathState path = Snapshot(hub);
  if (s.bRequest == kScalerCommand && s.wValue == kRawWrite) {
    if (r.data.empty()) return usb::Reply::Stall();
    NoteRawAddress(hub, r.data[0]);
    bool acked = hub.i2c().Write(r.data[0], std::span<const uint8_t>(r.data).subspan(1));
    return acked ? usb::Reply::Ack() : usb::Reply::Stall();
  }
  if (in && s.wValue == kRawRead) {
    if (!path.lastRawAddress) return usb::Reply::Stall();
    usb::Bytes data(s.wLength);
    return hub.i2c().Read(*path.lastRawAddress, data) ? usb::Reply::Ack(std::move(data)) : usb::Reply::Stall();
  }
  if (!path.port) return usb::Reply::Stall();
  if (in) {
    auto answer = path.port->Answer(s);
    return answer ? usb::Reply::Ack(std::move(*answer)) : usb::Reply::Stall();
  }
  bool taken = s.bRequest == kScalerIspMode ? path.port->IspMode(s) : path.port->Command(s, r.data);
  return taken ? usb::Reply::Ack() : usb::Reply::Stall();
}

}  // namespace sim

// The hub's relay 0x7A/0x7B to the ports of chips behind it (a scaler's ISP and serial-debug
// ports, an MCU's ISP port), with the hub-assisted flash forms of its ISP port. The forms are
// the hub's own: the host's protocol sends them without saying what the hub does with them, so
// this model defines them (sim/include/sim/hub_vendor.h lists them).
#include <algorithm>

#include "sim/hub_vendor.h"

namespace sim {

namespace {

enum : uint8_t { kRelayRead = 0x7A, kRelayWrite = 0x7B };

constexpr uint16_t kIspSelector = 0;
constexpr uint16_t kIspOn = 1;            // OUT 0x7A
constexpr uint16_t kStatusRead = 0x0504;  // IN 0x7A
constexpr uint8_t kLargeProgram = 4;      // OUT 0x7B, low byte of wValue
constexpr uint16_t kLastPiece = 0xD0;     // OUT 0x7B
constexpr size_t kPieceBytes = 64, kLastPieceBytes = 5;
constexpr size_t kPageBytes = 256;

// The ISP port's byte strings.
constexpr uint8_t kCommand = 0x10, kDataRead = 0x11, kEnd = 0x12;
constexpr uint8_t kWriteEnable = 0x06, kPageProgram = 0x02, kReadStatus = 0x05;
constexpr uint8_t kBusy = 0x01;

// Pacing: how often the hub looks at the flash, and when it gives up.
constexpr uint64_t kPacePollUs = 100;
constexpr uint64_t kPaceLimitUs = 100000;

// 1-4 for the pieces 0x10-0x40, 5 for the last one, 0 for anything else.
unsigned PieceNumber(uint16_t wValue) {
  if (wValue == kLastPiece) return 5;
  if (wValue >= 0x10 && wValue <= 0x40 && (wValue & 0x0F) == 0) return wValue >> 4;
  return 0;
}

}  // namespace

void HubVendor::FailRelay(uint16_t wValue, uint64_t times, uint64_t after) {
  relayFaults_.push_back({wValue, after, times});
}

bool HubVendor::PacesRelayedWrites() const {
  const auto& vendor = chip_.strings().vendor;
  return vendor.size() > 19 && (vendor[19] & 0x04) != 0;
}

bool HubVendor::RelayFaulted(uint16_t wValue) {
  for (RelayFault& f : relayFaults_) {
    if (f.wValue != wValue || f.times == 0) continue;
    if (f.after > 0) {
      --f.after;
      continue;
    }
    if (f.times != kRelayForever) --f.times;
    return true;
  }
  return false;
}

usb::Reply HubVendor::PortRelay(const usb::Request& r) {
  const usb::Setup& s = r.setup;
  if (RelayFaulted(s.wValue)) return usb::Reply::Stall();
  auto isp = relayPorts_.find(kIspSelector);
  const bool read = s.bRequest == kRelayRead;
  if (isp != relayPorts_.end()) {
    const uint8_t port = isp->second;
    if (read && !s.In() && s.wValue == kIspOn && r.data.empty()) {
      ++relayIspOns_;
      relayIspOpen_ = true;
      return usb::Reply::Ack();
    }
    const bool ispPort = s.wValue == kIspSelector || (read && s.wValue == kStatusRead) ||
                         (!read && ((s.wValue & 0xFF) == kLargeProgram || PieceNumber(s.wValue)));
    if (ispPort && config_.relayNeedsIspOn && !relayIspOpen_) return usb::Reply::Stall();
    if (read && s.In() && s.wValue == kStatusRead) {
      std::optional<uint8_t> status = RelayStatus(port);
      if (!status) return usb::Reply::Stall();
      std::vector<uint8_t> data(s.wLength, *status);
      return usb::Reply::Ack(std::move(data));
    }
    if (!read && !s.In() && (s.wValue & 0xFF) == kLargeProgram) {
      if (r.data.empty() || r.data.size() > kPageBytes) return usb::Reply::Stall();
      size_t address = size_t{static_cast<uint8_t>(s.wValue >> 8)} << 16 | size_t{static_cast<uint8_t>(s.wIndex)} << 8 |
                       static_cast<uint8_t>(s.wIndex >> 8);
      return RelayPageProgram(port, address, r.data);
    }
    if (!read && !s.In() && PieceNumber(s.wValue)) return RelayPiece(r, port);
  }
  auto port = relayPorts_.find(s.wValue);
  if (port == relayPorts_.end() || s.In() != read) return usb::Reply::Stall();
  if (s.In()) return I2cIn(port->second, {}, s.wLength, true);
  return I2cOut(port->second, r.data, true);
}

usb::Reply HubVendor::RelayPiece(const usb::Request& r, uint8_t port) {
  const unsigned piece = PieceNumber(r.setup.wValue);
  const size_t expected = piece == 5 ? kLastPieceBytes : kPieceBytes;
  const size_t before = kPieceBytes * (piece - 1);  // what pieces 1 to piece - 1 hold
  if (r.data.size() != expected) return usb::Reply::Stall();
  if (piece == 1) {
    if (r.data[0] != kCommand || r.data[1] != kPageProgram) {
      pieceRun_.clear();
      return usb::Reply::Stall();
    }
    pieceRun_.assign(r.data.begin(), r.data.end());
    return usb::Reply::Ack();
  }
  if (pieceRun_.size() < before) return usb::Reply::Stall();
  pieceRun_.resize(before);
  pieceRun_.insert(pieceRun_.end(), r.data.begin(), r.data.end());
  if (piece < 5) return usb::Reply::Ack();
  // 10 02 A2 A1 A0 and 256 data bytes.
  const size_t address = size_t{pieceRun_[2]} << 16 | size_t{pieceRun_[3]} << 8 | pieceRun_[4];
  std::vector<uint8_t> data(pieceRun_.begin() + 5, pieceRun_.end());
  usb::Reply reply = RelayPageProgram(port, address, data);
  if (reply.stall)
    pieceRun_.resize(before);  // pieces 1-4 stay for the last piece sent again
  else
    pieceRun_.clear();
  return reply;
}

usb::Reply HubVendor::RelayPageProgram(uint8_t port, size_t address, std::span<const uint8_t> data) {
  auto send = [&](std::vector<uint8_t> bytes) { return i2c_.Write(port, bytes); };
  std::vector<uint8_t> program = {kCommand, kPageProgram, static_cast<uint8_t>(address >> 16),
                                  static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  program.insert(program.end(), data.begin(), data.end());
  if (!send({kCommand, kWriteEnable}) || !send({kEnd}) || !send(program) || !send({kEnd})) return usb::Reply::Stall();
  if (!PacesRelayedWrites()) return usb::Reply::Ack();
  Clock& clock = Machine::Get().clock();
  const uint64_t start = clock.NowUs();
  for (;;) {
    std::optional<uint8_t> status = RelayStatus(port);
    if (!status) return usb::Reply::Stall();
    if (!(*status & kBusy)) return usb::Reply::Ack();
    if (clock.NowUs() - start >= kPaceLimitUs) return usb::Reply::Stall();
    clock.AdvanceUs(kPacePollUs);
  }
}

std::optional<uint8_t> HubVendor::RelayStatus(uint8_t port) {
  const uint8_t command[] = {kCommand, kReadStatus}, dataRead[] = {kDataRead}, end[] = {kEnd};
  if (!i2c_.Write(port, command)) return std::nullopt;
  uint8_t status = 0xFF;
  bool done = i2c_.Write(port, dataRead) && i2c_.Read(port, std::span<uint8_t>(&status, 1));
  done = i2c_.Write(port, end) && done;  // the command is ended whatever the read did
  if (!done) return std::nullopt;
  return status;
}

}  // namespace sim

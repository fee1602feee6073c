#include "faces_fixture.h"

#include <cstdio>

namespace rtkfacetest {

std::string Hex(const Bytes& bytes) {
  std::string text;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%s%02X", text.empty() ? "" : " ", v);
    text += b;
  }
  return text;
}

std::vector<std::string> RelayLog() {
  std::vector<std::string> lines;
  for (const auto& t : sim::usb::Tree::Get().log().transfers) {
    const auto& s = t.setup;
    if (s.bRequest != 0xAA && s.bRequest != 0xAB) continue;
    char head[32];
    std::snprintf(head, sizeof head, "%c %02X %02X: ", s.bRequest == 0xAB ? 'W' : 'R', s.wValue & 0xFF, s.wValue >> 8);
    std::string line = head;
    line += s.bRequest == 0xAB ? Hex(t.data) : std::to_string(s.wLength);
    if (t.error) line += " NAK";
    lines.push_back(line);
  }
  return lines;
}

namespace {
uint8_t Xor(const Bytes& bytes, uint8_t seed) {
  for (uint8_t b : bytes) seed ^= b;
  return seed;
}
}  // namespace

bool ScriptedMonitor::Write(std::span<const uint8_t> data) {
  // [0x51, 0x80 | n, n bytes, checksum]
  if (data.size() < 3 || data[0] != 0x51) return true;
  const Bytes payload(data.begin() + 2, data.end() - 1);
  if (payload.size() == 2 && payload[0] == 0x01) return true;  // Get VCP: the chosen block stands
  reply_.clear();
  if (payload.size() != 4 || payload[0] != 0x03 || payload[1] != 0xF5) return true;
  ++setVcpRequests;
  const size_t at = size_t{payload[3]} * 4;
  Bytes block(4, 0);
  for (size_t i = 0; i < 4 && at + i < text.size(); ++i) block[i] = static_cast<uint8_t>(text[at + i]);
  reply_ = {0x6E, 0x88, 0x02, 0x00, 0xF5, 0x00, block[0], block[1], block[2], block[3]};
  reply_.push_back(Xor(reply_, 0x50) ^ (badChecksum ? 1 : 0));
  return true;
}

bool ScriptedMonitor::Read(std::span<uint8_t> data) {
  for (size_t i = 0; i < data.size(); ++i) data[i] = i < reply_.size() ? reply_[i] : 0;
  return true;
}

void ScalerFaces::Start(const std::string& scalerLines, sim::RealtekScalerConfig config, bool codesign) {
  config.debugSwitch = {0x5A, 0xA5, 0x01};  // the same switch as the settings name
  rtktest::DockOptions dock;
  dock.codesignHub = codesign;
  Build("RetryDelay=5\nDebugModeSwitch=5AA501\n" + scalerLines, std::move(config), dock);
  ctrl_ = std::make_unique<zqi::RealtekScalerCtrl>();
  peer_ = std::make_unique<zqi::RealtekScalerCtrlPeer>(*ctrl_);
}

}  // namespace rtkfacetest

#include "pd_fixture.h"

#include <algorithm>
#include <cstring>
#include <iomanip>

#include "device/isp_device_info.h"
#include "device_fixtures.h"
#include "foundation/ini_setting.h"
#include "pd_dock.h"
#include "sim/machine.h"
#include "sim/realtek_pd_image.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace rtkpdtest {

StandInPd::StandInPd() {
  status = {15, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (Bytes& bank : banks) bank.assign(0x20000, 0xFF);
}

bool StandInPd::Write(std::span<const uint8_t> data) {
  if (writes++ == nackWrite || data.empty()) return false;
  const uint8_t command = data[0];
  static constexpr uint8_t kWrites[] = {0x04, 0x06, 0x13, 0x14};
  static constexpr uint8_t kReads[] = {0x24, 0x26, 0x33, 0x34};
  const auto* write = std::find(std::begin(kWrites), std::end(kWrites), command);
  const auto* read = std::find(std::begin(kReads), std::end(kReads), command);
  if (command == 0x3A) {
    answer_.assign(status.begin(), status.end());
  } else if (write != std::end(kWrites) && data.size() >= 5) {
    const size_t index = write - std::begin(kWrites);
    const size_t at = (index % 2) * 0x10000 + (data[2] | data[3] << 8);
    std::copy(data.begin() + 5, data.end(), banks[index / 2].begin() + at);
  } else if (read != std::end(kReads) && data.size() == 5) {
    const size_t index = read - std::begin(kReads);
    const size_t at = (index % 2) * 0x10000 + (data[2] | data[3] << 8);
    answer_.assign(1, data[4]);
    answer_.insert(answer_.end(), banks[index / 2].begin() + at, banks[index / 2].begin() + at + data[4]);
    if (flashReads++ == corruptRead) answer_[1] ^= 0x01;
  }
  return true;
}

bool StandInPd::Read(std::span<uint8_t> data) {
  std::fill(data.begin(), data.end(), 0);
  std::copy_n(answer_.begin(), std::min(answer_.size(), data.size()), data.begin());
  return true;
}

std::ostream& operator<<(std::ostream& os, const Wire& w) {
  os << "{" << (w.read ? "R" : "W");
  for (uint8_t b : w.data) os << " " << std::hex << std::setw(2) << std::setfill('0') << int(b);
  return os << std::dec << "}";
}

void PdTest::Build(const std::string& pdSettings, uint8_t address) {
  dir_.Write("ZQHub.ini",
             "[Log]\nDebugLevel=0x80070001\n[ZQHub]\nRetryVendorCommandTimes=0\n[PD]\n" + pdSettings + "\n");
  devicetest::PlaceModulesIn(dir_.path());
  zqi::HubIniSetting::GetInstance().Load("ZQHub.*\\.ini");
  devicetest::FreshMachine();
  hub_ = &AddPdDock('3');
  pd_ = std::make_shared<StandInPd>();
  hub_->i2c().Attach(address, pd_);
  device_ = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(hub_->chip().usb2()));
  Clear();
}

void PdTest::BuildModel(sim::RealtekPdConfig config, uint16_t version) {
  Build();
  model_ = AttachRunningPd(*hub_, config, {.version = version});
  pd_.reset();
  Clear();
}

std::vector<Wire> PdTest::Bus() const {
  std::vector<Wire> wires;
  for (const sim::I2cTransfer& t : hub_->i2c().Transfers()) wires.push_back({t.read, t.data});
  return wires;
}

std::vector<Bytes> PdTest::Packets() const {
  std::vector<Bytes> packets;
  for (const sim::I2cTransfer& t : hub_->i2c().Transfers())
    if (!t.read) packets.push_back(t.data);
  return packets;
}

void PdTest::Clear() {
  hub_->i2c().ClearTransfers();
  sim::usb::Tree::Get().log().Clear();
}

void PdTest::Watch(zqi::RealtekPdCtrl& ctrl) {
  callback_.context = this;
  callback_.function = [](void* context, int32_t type, void* data) {
    if (type != 5) return;
    auto* self = static_cast<PdTest*>(context);
    self->percents_.push_back(*static_cast<uint64_t*>(data));
    self->packetsAtPercent_.push_back(self->Packets().size());
  };
  ctrl.SetCallback(&callback_);
}

std::shared_ptr<zqi::FwImage> PdTest::Image(const Bytes& bytes) const {
  auto image = std::make_shared<zqi::FwImage>();
  image->data = bytes;
  image->size = bytes.size();
  image->regions.push_back({0, bytes.size(), {zqi::FW_KIND_EPD, zqi::FW_VENDOR_REALTEK, 0, zqi::kFwVersionUnknown}});
  return image;
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  uint32_t x = 0x2545F491u ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

std::string Text(const std::vector<Bytes>& packets) {
  std::string text;
  char pair[4];
  for (const Bytes& p : packets) {
    for (uint8_t b : p) {
      std::snprintf(pair, sizeof pair, "%02x ", b);
      text += pair;
    }
    text += "\n";
  }
  return text;
}

}  // namespace rtkpdtest

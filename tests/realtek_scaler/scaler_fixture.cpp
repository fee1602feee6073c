#include "scaler_fixture.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "device/hub_vendor_command.h"
#include "device_fixtures.h"
#include "foundation/ini_setting.h"
#include "sim/machine.h"
#include "sim/usb.h"

namespace zqi {

ResultCode RealtekScalerCtrlPeer::Bind(DevicePtr device) { return c_.vendor_->SetDevice(std::move(device)); }

ResultCode RealtekScalerCtrlPeer::StartRun(DevicePtr device) {
  c_._StartRun(device);
  return Bind(device);
}

}  // namespace zqi

namespace rtktest {

std::ostream& operator<<(std::ostream& os, const Wire& w) {
  os << "{" << std::hex << int(w.address) << (w.read ? " R" : " W");
  for (uint8_t b : w.data) os << " " << std::setw(2) << std::setfill('0') << int(b);
  return os << std::dec << "}";
}

std::vector<Wire> Collapsed(const std::vector<Wire>& bus) {
  std::vector<Wire> out;
  for (size_t i = 0; i < bus.size(); ++i) {
    const bool pair = i + 1 < bus.size() && !bus[i].read && bus[i].data.size() == 1 && bus[i + 1].read;
    if (pair && out.size() >= 2 && out[out.size() - 2] == bus[i] && out.back().read &&
        out.back().data.size() == bus[i + 1].data.size()) {
      out.back() = bus[i + 1];  // the poll's last answer stands for the run
      ++i;
      continue;
    }
    out.push_back(bus[i]);
  }
  return out;
}

::testing::AssertionResult SameWires(const std::vector<Wire>& expected, const std::vector<Wire>& actual) {
  const size_t n = std::max(expected.size(), actual.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= expected.size() || i >= actual.size()) {
      std::ostringstream os;
      os << "lengths differ: expected " << expected.size() << ", bus " << actual.size()
         << "; first extra: " << (i < actual.size() ? actual[i] : expected[i]);
      return ::testing::AssertionFailure() << os.str();
    }
    const Wire& e = expected[i];
    const Wire& a = actual[i];
    const bool any = e.read && e.data.empty() && a.read && a.address == e.address && a.data.size() == 1;
    if (!any && !(e == a)) {
      std::ostringstream os;
      os << "at " << i << ": expected " << e << ", bus " << a;
      return ::testing::AssertionFailure() << os.str();
    }
  }
  return ::testing::AssertionSuccess();
}

void ScalerTest::Build(const std::string& scaler, sim::RealtekScalerConfig config, const DockOptions& dock,
                       const std::string& extra) {
  dir_.Write("ZQHub.ini",
             "[Log]\nDebugLevel=0x80070001\n[ZQHub]\nRetryVendorCommandTimes=0\n[Scaler]\n" + scaler + "\n" + extra);
  devicetest::PlaceModulesIn(dir_.path());
  // A table of settings in one case reads each anew; the library reads its file once otherwise.
  zqi::HubIniSetting::GetInstance().Load("ZQHub.*\\.ini");
  devicetest::FreshMachine();
  const Dock first = AddDock(1, std::move(config), dock);
  hub_ = first.hub;
  scaler_ = first.scaler;
  device_ = first.device;
  Clear();
}

Dock ScalerTest::AddDock(uint8_t port, sim::RealtekScalerConfig config, const DockOptions& dock) {
  sim::usb::Tree& tree = sim::usb::Tree::Get();
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.FormatLevel('8').VendorFormat("10").Vendor(4, '1').Bonding(105);
  if (dock.codesignHub) strings.Vendor(10, '1');
  if (!dock.project.empty()) strings.Project(dock.project);
  sim::usb::ZqHubOptions options;
  options.name = "dock" + std::to_string(port);
  options.pid3 = 0;
  options.strings = strings.Build();
  sim::usb::ZqHubChip& chip = sim::usb::AddZqHub(tree, {&tree.HostControllers().front()->rootHub(), port}, options);
  sim::HubVendorConfig vendor;
  vendor.codesign = dock.codesignHub;
  Dock made;
  made.hub = &sim::AttachHubVendor(chip, vendor);
  made.scaler = sim::AttachRealtekScaler(*made.hub, std::move(config));
  made.device = std::make_shared<zqi::IspDeviceInfo>(devicetest::ReadHubRecord(chip.usb2()));
  return made;
}

std::vector<Wire> ScalerTest::Bus() const {
  std::vector<Wire> wires;
  for (const sim::I2cTransfer& t : hub_->i2c().Transfers()) wires.push_back({t.address, t.read, t.data});
  return wires;
}

void ScalerTest::Clear() {
  hub_->i2c().ClearTransfers();
  sim::usb::Tree::Get().log().Clear();
}

uint64_t ScalerTest::NowMs() const { return sim::Machine::Get().clock().NowMs(); }

size_t ScalerTest::RelayRequests() const {
  const sim::usb::RequestLog& log = sim::usb::Tree::Get().log();
  return log.With(0xAA).size() + log.With(0xAB).size();
}

Bytes ScalerTest::Flash(uint32_t address, size_t size) const {
  const auto& bytes = scaler_->flash().bytes();
  return Bytes(bytes.begin() + address, bytes.begin() + address + size);
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  uint32_t x = 0x9E3779B9u ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(x >> 24);
  }
  // Every fifth page erased-looking: such pages are never sent.
  for (size_t page = 0; page * 256 < size; page += 5)
    std::fill(bytes.begin() + page * 256, bytes.begin() + std::min(size, page * 256 + 256), 0xFF);
  return bytes;
}

Bytes Dense(size_t size, uint8_t seed) {
  Bytes bytes = Pattern(size, seed);
  std::replace(bytes.begin(), bytes.end(), uint8_t{0xFF}, uint8_t{0x5A});
  return bytes;
}

Bytes KeyedImage(const Bytes& code, const Bytes& block1, const Bytes& block2) {
  Bytes image = code;
  Bytes area(0x10000, 0x00);
  auto le32 = [&](size_t at, size_t value) {
    for (int i = 0; i < 4; ++i) area[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  le32(12, block1.size());
  le32(16, block2.size());
  std::copy(block1.begin(), block1.end(), area.begin() + 20);
  std::copy(block2.begin(), block2.end(), area.begin() + 20 + block1.size());
  image.insert(image.end(), area.begin(), area.end());
  return image;
}

}  // namespace rtktest

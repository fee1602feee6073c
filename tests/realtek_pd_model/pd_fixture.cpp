#include "pd_fixture.h"

#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace pdtest {

namespace usb = sim::usb;

namespace {
const nlohmann::json kDockUsb = nlohmann::json::parse(R"({"hostControllers": [{"driverKeyIndex": 0,
    "devices": [{"kind": "zqHub", "name": "dock", "port": 2}]}]})");
}

void PdTest::Build(sim::RealtekPdConfig config, const Bytes& bank1, const Bytes& bank2) {
  sim::Machine::Reset();
  auto& tree = usb::Tree::Get();
  auto& controller = tree.AddHostController();
  usb::ZqHubOptions options;
  options.name = "dock";
  hub_ = &sim::AttachHubVendor(usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, options));
  pd_ = sim::AttachRealtekPd(*hub_, config);
  pd_->LoadBank(1, 0, bank1);
  pd_->LoadBank(2, 0, bank2);
  pd_->PowerCycle();
}

void PdTest::Describe(const std::string& pd) {
  nlohmann::json hub = {{"chip", "dock"}, {"i2c", nlohmann::json::array({nlohmann::json::parse(pd)})}};
  sim::Machine::LoadJson({{"usb", kDockUsb}, {"zqHubVendor", nlohmann::json::array({hub})}});
  hub_ = sim::FindHubVendor("dock");
  pd_ = sim::FindRealtekPd("dock");
  ASSERT_NE(pd_, nullptr);
}

uint32_t PdTest::Packet(const Bytes& bytes) {
  return testsupport::FilterControl(0x40, 0xB5, kPd, 0, bytes, static_cast<uint16_t>(bytes.size())).error;
}

int PdTest::Ping() {
  testsupport::HubAnswer a = testsupport::FilterControl(0xC0, 0xB6, 0xFF00 | kPd, 10, {}, 1);
  return a.error == 0 && a.data.size() == 1 ? a.data[0] : -1;
}

int PdTest::Send(const Bytes& bytes) { return Packet(bytes) == 0 ? Ping() : -1; }

Bytes PdTest::Fetch(uint16_t n) {
  testsupport::HubAnswer a = testsupport::FilterControl(0xC0, 0xB4, kPd, 0, {}, n);
  return a.error == 0 ? a.data : Bytes{};
}

Bytes PdTest::IcStatus() {
  if (Send({0x3A, 0x03, 0x00, 0x00, 0x0F}) != kDone) return {};
  return Fetch(16);
}

int PdTest::WriteBank(int bank, const Bytes& image) {
  const Codes codes = CodesOf(bank);
  for (size_t half = 0; half * 0x10000 < image.size(); ++half) {
    size_t end = std::min(image.size(), (half + 1) * 0x10000);
    for (size_t at = half * 0x10000; at < end; at += 29) {
      size_t k = std::min<size_t>(29, end - at), o = at - half * 0x10000;
      if (std::all_of(image.begin() + at, image.begin() + at + k, [](uint8_t b) { return b == 0xFF; })) continue;
      Bytes p(k + 5);
      p[0] = codes.write[half];
      p[1] = static_cast<uint8_t>(k + 3);
      p[2] = static_cast<uint8_t>(o);
      p[3] = static_cast<uint8_t>(o >> 8);
      p[4] = static_cast<uint8_t>(k);
      for (size_t i = 0; i < k; ++i) p[5 + i] = image[at + i];
      int status = Send(p);
      if (status != kDone) return status;
    }
  }
  return kDone;
}

Bytes PdTest::ReadBank(int bank, size_t n) {
  const Codes codes = CodesOf(bank);
  Bytes out;
  for (size_t at = 0, k = 0; at < n; at += k) {
    size_t half = at / 0x10000, o = at % 0x10000;
    k = std::min<size_t>({31, n - at, 0x10000 - o});
    if (Send({codes.read[half], 0x03, static_cast<uint8_t>(o), static_cast<uint8_t>(o >> 8),
              static_cast<uint8_t>(k)}) != kDone)
      return {};
    Bytes answer = Fetch(static_cast<uint16_t>(k + 1));
    if (answer.size() != k + 1 || answer[0] != k) return {};
    out.insert(out.end(), answer.begin() + 1, answer.end());
  }
  return out;
}

}  // namespace pdtest

/*
 * Builds a simulated dock with the PD behind its hub, in code or from JSON, and turns test steps
 * into control requests. Out and In carry every request; Byte, EnterFlashMode, Stream and ReadBack
 * are built on them. Requests find the device through the global machine, while vendor_ and pd_
 * give direct access to its inside, so both are set again whenever the machine is replaced.
 */
#include "zq8372_pd_fixture.h"

#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace zq8372test {

namespace usb = sim::usb;

namespace {

const nlohmann::json kDockUsb = nlohmann::json::parse(R"({"hostControllers": [{"driverKeyIndex": 0,
    "devices": [{"kind": "zqHub", "name": "dock", "port": 2}]}]})");

}  // namespace

void Zq8372PdTest::Build(sim::Zq8372PdOptions options) {
  // Reset comes first, so the dock is attached to an empty machine.
  sim::Machine::Reset();
  auto& tree = usb::Tree::Get();
  auto& controller = tree.AddHostController();
  usb::ZqHubOptions hub;
  hub.name = "dock";
  sim::HubVendorConfig config;
  config.registers[0x0700] = kPdAddress;
  vendor_ = &sim::AttachHubVendor(usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, hub), config);
  pd_ = sim::AttachZq8372Pd(*vendor_, options);
}

void Zq8372PdTest::Describe(const std::string& hubVendor) {
  // The hub named "dock" must be in the USB part, since the lookups below go by that name.
  nlohmann::json description = {{"usb", kDockUsb}, {"zqHubVendor", nlohmann::json::parse(hubVendor)}};
  sim::Machine::LoadJson(description);
  vendor_ = sim::FindHubVendor("dock");
  pd_ = sim::FindZq8372Pd("dock");
}

uint32_t Zq8372PdTest::Out(uint8_t command, uint8_t parameter, const Bytes& data, uint16_t index) {
  return testsupport::FilterControl(0x40, kPdRequest, static_cast<uint16_t>(command | parameter << 8), index, data,
                                    static_cast<uint16_t>(data.size()))
      .error;
}

Answer Zq8372PdTest::In(uint8_t command, uint8_t parameter, uint16_t length, uint16_t index) {
  testsupport::HubAnswer a =
      testsupport::FilterControl(0xC0, kPdRequest, static_cast<uint16_t>(command | parameter << 8), index, {}, length);
  return {a.error, std::move(a.data)};
}

int Zq8372PdTest::Byte(uint8_t command, uint8_t parameter) {
  Answer a = In(command, parameter, 1);
  return a.error == 0 && a.data.size() == 1 ? a.data[0] : -1;
}

// A failed ASSERT leaves only this method; the calling test goes on.
void Zq8372PdTest::EnterFlashMode(unsigned slot) {
  ASSERT_EQ(Out(Zq8372Pd::kSelect, static_cast<uint8_t>(slot)), 0u);
  ASSERT_EQ(Out(Zq8372Pd::kSink), 0u);
  ASSERT_EQ(Out(Zq8372Pd::kStart), 0u);
  sim::Machine::Get().clock().Advance(pd_->options().startBusyMs);
  ASSERT_EQ(Byte(Zq8372Pd::kState), Zq8372Pd::kReady);
}

// The data must be a whole number of packets, since each one copies kPacket bytes.
uint32_t Zq8372PdTest::Stream(unsigned bank, const Bytes& data) {
  for (size_t at = 0; at < data.size(); at += Zq8372Pd::kPacket) {
    bool last = at + Zq8372Pd::kPacket >= data.size();
    // Bank 1 gives 3 for each packet and 2 for the last.
    uint8_t flag = static_cast<uint8_t>(bank * 2 + (last ? 0 : 1));
    Bytes packet(data.begin() + static_cast<ptrdiff_t>(at),
                 data.begin() + static_cast<ptrdiff_t>(at + Zq8372Pd::kPacket));
    if (uint32_t error = Out(Zq8372Pd::kProgram, flag, packet)) return error;
  }
  return 0;
}

Answer Zq8372PdTest::ReadBack(unsigned bank, size_t length) {
  Answer out{0, {}};
  // A stalled set-up gives -1 and a busy one 0xFF, so both end here as kStalled.
  if (Byte(Zq8372Pd::kVerifySetup, static_cast<uint8_t>(bank * 2)) != 0) return {kStalled, {}};
  for (size_t at = 0; at < length; at += Zq8372Pd::kPacket) {
    size_t n = std::min(Zq8372Pd::kPacket, length - at);
    // For 100 bytes of bank 0 this reads 64 with flag 1, then 36 with flag 0.
    bool last = at + n >= length;
    Answer a = In(Zq8372Pd::kReadData, static_cast<uint8_t>(bank * 2 + (last ? 0 : 1)), static_cast<uint16_t>(n));
    if (a.error) return {a.error, out.data};
    out.data.insert(out.data.end(), a.data.begin(), a.data.end());
  }
  return out;
}

void Zq8372PdTest::Preset(unsigned slot, const Bytes& bank0, const Bytes& bank1) {
  pd_->LoadBank(slot, 0, bank0);
  pd_->LoadBank(slot, 1, bank1);
  // The bank to run is chosen at power-up, so the cycle must follow both loads.
  pd_->PowerCycle();
}

}  // namespace zq8372test

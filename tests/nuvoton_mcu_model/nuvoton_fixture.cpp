/*
 * Sets up a simulated dock with the MCU behind its hub and plays the host's side of the update
 * protocol. Build attaches the parts in code and Describe loads them from JSON; both leave hub_
 * and mcu_ pointing at the current machine. A packet goes from Command through RawCommand to the
 * hub's filter driver, Fetch reads and decodes the answer, and Exchange joins the two with a wait
 * on the simulated clock. Update chains exchanges into a whole programming run and checks each
 * reply against Sum. The relay must be on, through Switch(1), before packets get through.
 */
#include "nuvoton_fixture.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace nuvotontest {

namespace usb = sim::usb;

namespace {
// Same hub name and port as in Build, so the lookups by "dock" in Describe find it.
const nlohmann::json kDockUsb = nlohmann::json::parse(R"({"hostControllers": [{"driverKeyIndex": 0,
    "devices": [{"kind": "zqHub", "name": "dock", "port": 2}]}]})");
}

// Low byte first: 0x01020304 becomes 04 03 02 01.
Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

void NuvotonTest::Build(sim::NuvotonMcuConfig config) {
  sim::Machine::Reset();
  auto& tree = usb::Tree::Get();
  auto& controller = tree.AddHostController();
  usb::ZqHubOptions options;
  options.name = "dock";
  hub_ = &sim::AttachHubVendor(usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, options));
  mcu_ = sim::AttachNuvotonMcu(*hub_, config);
}

void NuvotonTest::Describe(const std::string& mcu) {
  nlohmann::json hub = {{"chip", "dock"}, {"i2c", nlohmann::json::array({nlohmann::json::parse(mcu)})}};
  sim::Machine::LoadJson({{"usb", kDockUsb}, {"zqHubVendor", nlohmann::json::array({hub})}});
  hub_ = sim::FindHubVendor("dock");
  mcu_ = sim::FindNuvotonMcu("dock");
  // Refused entries leave through an exception before this point; this catches a description that
  // loads but yields no MCU.
  ASSERT_NE(mcu_, nullptr);
}

uint32_t NuvotonTest::Switch(uint16_t value) { return testsupport::FilterControl(0x40, 0xB6, value, 0, {0}, 1).error; }

uint32_t NuvotonTest::RawCommand(uint16_t code, const Bytes& sixty, uint8_t slave) {
  return testsupport::FilterControl(0x40, 0xB4, code, slave, sixty, static_cast<uint16_t>(sixty.size())).error;
}

uint32_t NuvotonTest::Command(uint32_t code, uint32_t number, const Bytes& data) {
  Bytes sixty = U32(number);
  sixty.insert(sixty.end(), data.begin(), data.end());
  // Brings the packet to exactly 60 bytes: short data is padded with zeros and anything beyond 56
  // data bytes is cut off.
  sixty.resize(60, 0);
  return RawCommand(static_cast<uint16_t>(code), sixty);
}

Reply NuvotonTest::Fetch(uint16_t length, uint8_t slave) {
  testsupport::HubAnswer a = testsupport::FilterControl(0xC0, 0xB5, 0, slave, {}, length);
  Reply r;
  r.error = a.error;
  r.raw = a.data;
  // Other lengths are not decoded: checksum and number stay 0, and only raw shows what came.
  if (a.error == 0 && a.data.size() == 64) {
    r.checksum = static_cast<uint16_t>(a.data[0] | a.data[1] << 8);
    // Bytes 2 and 3 are skipped. The top byte is widened to unsigned before the shift, since
    // shifting it as an int could reach the sign bit.
    r.number = a.data[4] | a.data[5] << 8 | a.data[6] << 16 | static_cast<uint32_t>(a.data[7]) << 24;
    r.data.assign(a.data.begin() + 8, a.data.end());
  }
  return r;
}

Reply NuvotonTest::Exchange(uint32_t code, uint32_t number, const Bytes& data, uint64_t waitMs) {
  uint32_t error = Command(code, number, data);
  // Stops before the fetch, so an older reply cannot be mistaken for the answer to this packet.
  if (error != 0) {
    Reply failed;
    failed.error = error;
    return failed;
  }
  Wait(waitMs);
  return Fetch();
}

uint16_t NuvotonTest::Sum(uint32_t code, uint32_t number, const Bytes& data) {
  uint32_t sum = 0;
  for (uint8_t b : U32(code)) sum += b;
  for (uint8_t b : U32(number)) sum += b;
  // The limit of 56 mirrors the cut in Command, and zero padding adds nothing, so a short piece
  // needs no special case. At most 64 bytes of 255 are added, 16320, which fits 16 bits.
  for (size_t i = 0; i < std::min<size_t>(data.size(), 56); ++i) sum += data[i];
  return static_cast<uint16_t>(sum);
}

int NuvotonTest::Update(const Bytes& image, uint32_t announced, uint32_t start) {
  if (uint32_t e = Switch(1)) return static_cast<int>(e);
  uint32_t number = 1;
  auto step = [&](uint32_t code, const Bytes& data, uint64_t waitMs) {
    Reply r = Exchange(code, number, data, waitMs);
    if (r.error) return static_cast<int>(r.error);
    if (r.checksum != Sum(code, number, data) || r.number != number + 1) return 1;
    // The reply uses the number in between, so the next packet is two higher.
    number += 2;
    return 0;
  };
  if (int e = step(0xA4, U32(1), 100)) return e;
  Bytes first = U32(start);
  for (uint8_t b : U32(announced)) first.push_back(b);
  // Start and length take 8 of the 56 data bytes, leaving 48 for the image.
  first.insert(first.end(), image.begin(), image.begin() + static_cast<ptrdiff_t>(std::min<size_t>(48, image.size())));
  // The wait equals the default erase time; a longer eraseMs would make this fetch stall.
  if (int e = step(0xA0, first, 2000)) return e;
  // An image of up to 48 bytes skips the loop. One of 1000 bytes leaves 952, exactly 17 pieces of
  // 56.
  for (size_t at = 48; at < image.size(); at += 56) {
    Bytes piece(image.begin() + static_cast<ptrdiff_t>(at),
                image.begin() + static_cast<ptrdiff_t>(std::min(image.size(), at + 56)));
    if (int e = step(0x00, piece, 100)) return e;
  }
  // Only a complete run switches the relay off; an earlier return leaves it on.
  return static_cast<int>(Switch(0));
}

void NuvotonTest::Wait(uint64_t ms) { sim::Machine::Get().clock().Advance(ms); }

}  // namespace nuvotontest

/*
 * Builds a simulated dock with a scaler behind its hub and drives it through vendor control
 * requests. Control carries each request, W and R wrap it as relay writes and reads, and the flash
 * steps are sequences of those register accesses. Operations that take time are started by a
 * register bit and then polled with WaitClear, which advances the machine's simulated clock.
 * Erase, program and instruction steps expect EnterIsp and DefaultValues to have run first, since
 * the engine acts only in ISP mode and takes its write-enable opcode from a register.
 */
#include "scaler_fixture.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace scalertest {

namespace usb = sim::usb;

namespace {
const nlohmann::json kDockUsb = nlohmann::json::parse(R"({"hostControllers": [{"driverKeyIndex": 0,
    "devices": [{"kind": "zqHub", "name": "dock", "port": 2}]}]})");
}

// The hub must exist before the scaler is attached to it. A test may call this again after SetUp;
// hub_ and scaler_ are then replaced, so references taken from the earlier ones should not be
// kept.
void ScalerTest::Build(sim::RealtekScalerConfig config) {
  sim::Machine::Reset();
  auto& tree = usb::Tree::Get();
  auto& controller = tree.AddHostController();
  usb::ZqHubOptions options;
  options.name = "dock";
  hub_ = &sim::AttachHubVendor(usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, options));
  scaler_ = sim::AttachRealtekScaler(*hub_, std::move(config));
}

// The hub's "chip" has to match the device name in kDockUsb, and both lookups use that same name.
// Malformed JSON throws from parse before the machine is loaded.
void ScalerTest::Describe(const std::string& scaler) {
  nlohmann::json hub = {{"chip", "dock"}, {"i2c", nlohmann::json::array({nlohmann::json::parse(scaler)})}};
  sim::Machine::LoadJson({{"usb", kDockUsb}, {"zqHubVendor", nlohmann::json::array({hub})}});
  hub_ = sim::FindHubVendor("dock");
  scaler_ = sim::FindRealtekScaler("dock");
  ASSERT_NE(scaler_, nullptr);
}

Answer ScalerTest::Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const Bytes& out,
                           uint16_t length) {
  testsupport::HubAnswer a = testsupport::FilterControl(type, request, value, index, out, length);
  return {a.error, std::move(a.data)};
}

// The register goes in wValue's high byte and the slave in the low one: register 0x64 at 0x94
// gives 0x6494.
uint32_t ScalerTest::W(uint8_t slave, uint8_t reg, const Bytes& data) {
  return Control(0x40, 0xAB, static_cast<uint16_t>(reg << 8 | slave), 0, data, static_cast<uint16_t>(data.size()))
      .error;
}

Answer ScalerTest::R(uint8_t slave, uint8_t reg, uint16_t length) {
  return Control(0xC0, 0xAA, static_cast<uint16_t>(reg << 8 | slave), 0, {}, length);
}

// -1 lies outside 0 to 255, so a failed request can't be mistaken for a register value.
int ScalerTest::Reg(uint8_t reg) {
  Answer a = R(kIsp, reg, 1);
  return a.error == 0 && a.data.size() == 1 ? a.data[0] : -1;
}

void ScalerTest::EnterIsp() {
  ASSERT_EQ(W(kIsp, 0x6F, {0x80}), 0u);
  ASSERT_EQ(Reg(0x6F) & 0x80, 0x80);
}

void ScalerTest::DefaultValues() {
  Write16(0x06A0, 0x74);
  // 0x62 holds the write-enable opcode 0x06 that the engine sends by itself before an erase or a
  // status write; without it the flash ignores them.
  const std::pair<uint8_t, uint8_t> table[] = {{0x1B, 0x02}, {0x1C, 0x30}, {0x1D, 0x1C}, {0x1E, 0x02}, {0x1F, 0x00},
                                               {0x20, 0x1C}, {0x2C, 0x02}, {0x2D, 0x00}, {0x2E, 0x1C}, {0x62, 0x06},
                                               {0x63, 0x50}, {0x6A, 0x03}, {0x6B, 0x0B}, {0x6C, 0x00}, {0xED, 0x84},
                                               {0xEE, 0x04}, {0xE9, 0x81}};
  for (auto [reg, value] : table) ASSERT_EQ(W(kIsp, reg, {value}), 0u);
}

Bytes ScalerTest::ReadInstruction(uint8_t opcode, size_t count) {
  SetAddress(0x64, 0);
  // 0x46 arms a read instruction and 0x47, the same value with bit 0 set, runs it. The opcode goes
  // in between, and bit 0 reads as busy until the result is in 0x67 onwards.
  EXPECT_EQ(W(kIsp, 0x60, {0x46}), 0u);
  EXPECT_EQ(W(kIsp, 0x61, {opcode}), 0u);
  EXPECT_EQ(W(kIsp, 0x60, {0x47}), 0u);
  EXPECT_TRUE(WaitClear(0x60, 0x01));
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(Reg(static_cast<uint8_t>(0x67 + i))));
  return out;
}

void ScalerTest::WriteInstruction(uint8_t opcode, uint8_t data) {
  // The data byte shares 0x64 with the top address byte, so an address set earlier must be set
  // again afterwards.
  ASSERT_EQ(W(kIsp, 0x64, {data}), 0u);
  ASSERT_EQ(W(kIsp, 0x60, {0x68}), 0u);
  ASSERT_EQ(W(kIsp, 0x61, {opcode}), 0u);
  ASSERT_EQ(W(kIsp, 0x60, {0x69}), 0u);
  EXPECT_TRUE(WaitClear(0x60, 0x01));
}

void ScalerTest::SetAddress(uint8_t first, uint32_t address) {
  // Highest byte first: 0x012000 puts 0x01, 0x20 and 0x00 in three consecutive registers.
  for (uint8_t i = 0; i < 3; ++i)
    ASSERT_EQ(W(kIsp, static_cast<uint8_t>(first + i), {static_cast<uint8_t>(address >> (16 - 8 * i))}), 0u);
}

void ScalerTest::EraseSector(uint32_t address) {
  // Rounds down to the 4 KB sector, so 0x12345 erases from 0x12000.
  SetAddress(0x64, address & 0xFFF000);
  ASSERT_EQ(W(kIsp, 0x60, {0xB8}), 0u);
  ASSERT_EQ(W(kIsp, 0x61, {0x20}), 0u);
  ASSERT_EQ(W(kIsp, 0x60, {0xB9}), 0u);
  EXPECT_TRUE(WaitClear(0x60, 0x01));
}

uint8_t ScalerTest::HwCrc(uint32_t start, uint32_t end) {
  SetAddress(0x64, start);
  SetAddress(0x72, end);
  // Setting bit 2 on top of the value read keeps the ISP mode bit. The bit clears when the CRC
  // over start to end, end included, is ready in 0x75.
  int v = Reg(0x6F);
  EXPECT_EQ(W(kIsp, 0x6F, {static_cast<uint8_t>(v | 0x04)}), 0u);
  EXPECT_TRUE(WaitClear(0x6F, 0x04));
  return static_cast<uint8_t>(Reg(0x75));
}

void ScalerTest::ProgramPage(uint32_t address, const Bytes& data) {
  ASSERT_EQ(W(kIsp, 0x6D, {0x02}), 0u);
  // The register holds the count less one, so 256 bytes are written as 0xFF; data must hold 1 to
  // 256 bytes.
  ASSERT_EQ(W(kIsp, 0x71, {static_cast<uint8_t>(data.size() - 1)}), 0u);
  SetAddress(0x64, address);
  ASSERT_EQ(Reg(0x6F) & 0x10, 0x10) << "FIFO ready";
  ASSERT_EQ(W(kIsp, 0x70, data), 0u);
  // 0xA0 is the ISP mode bit 0x80 plus the program bit 0x20, which clears once the page is done.
  ASSERT_EQ(W(kIsp, 0x6F, {0xA0}), 0u);
  EXPECT_TRUE(WaitClear(0x6F, 0x20));
}

Bytes ScalerTest::ReadData(uint32_t address, size_t length) {
  // The port prefetches, so the address is set one lower and the first byte read is dropped: for
  // 0x1000 it is the one at 0x0FFF. The mask wraps address 0 to 0xFFFFFF.
  SetAddress(0x64, (address - 1) & 0xFFFFFF);
  EXPECT_EQ(W(kIsp, 0x6A, {0x03}), 0u);
  Answer first = R(kIsp, 0x70, 1);
  EXPECT_EQ(first.error, 0u);
  Bytes out;
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(Reg(0x70)));
  return out;
}

void ScalerTest::Write16(uint16_t reg, uint8_t value) {
  // 0xF4 selects and 0xF5 carries the data: 0x9F selects the high address byte, then the low byte
  // selects the register itself. For 0x0D42 that is 9F, 0D, 42, value.
  ASSERT_EQ(W(kIsp, 0xF4, {0x9F}), 0u);
  ASSERT_EQ(W(kIsp, 0xF5, {static_cast<uint8_t>(reg >> 8)}), 0u);
  ASSERT_EQ(W(kIsp, 0xF4, {static_cast<uint8_t>(reg)}), 0u);
  ASSERT_EQ(W(kIsp, 0xF5, {value}), 0u);
}

int ScalerTest::Read16(uint16_t reg) {
  EXPECT_EQ(W(kIsp, 0xF4, {0x9F}), 0u);
  EXPECT_EQ(W(kIsp, 0xF5, {static_cast<uint8_t>(reg >> 8)}), 0u);
  EXPECT_EQ(W(kIsp, 0xF4, {static_cast<uint8_t>(reg)}), 0u);
  return Reg(0xF5);
}

// A failed read counts as still busy. Each miss advances the clock 30 ms, so the default 50 reads
// give up after 1500 ms.
bool ScalerTest::WaitClear(uint8_t reg, uint8_t mask, int reads) {
  for (int i = 0; i < reads; ++i) {
    int v = Reg(reg);
    if (v >= 0 && (v & mask) == 0) return true;
    Sleep(30);
  }
  return false;
}

// Moves only the simulated clock, without really waiting; inside the class this name hides the
// Windows function.
void ScalerTest::Sleep(uint64_t ms) { sim::Machine::Get().clock().Advance(ms); }
uint64_t ScalerTest::NowMs() const { return sim::Machine::Get().clock().NowMs(); }

Bytes ScalerTest::Packet(const Bytes& payload) {
  Bytes p = {0x6E, 0x51, static_cast<uint8_t>(0x80 | payload.size())};
  for (uint8_t b : payload) p.push_back(b);
  // The checksum is the XOR of all bytes before it, 0x6E included: payload 01 gives 6E 51 81 01
  // and then BF.
  uint8_t sum = 0;
  for (uint8_t b : p) sum ^= b;
  p.push_back(sum);
  return p;
}

uint32_t ScalerTest::DdcSend(const Bytes& payload) {
  Bytes p = Packet(payload);
  // The relay supplies the first two bytes itself, 0x6E as the slave and 0x51 as the register,
  // though the checksum still covers them.
  return W(kDdc, 0x51, Bytes(p.begin() + 2, p.end()));
}

Answer ScalerTest::DdcFetch(uint8_t reg, uint16_t length) { return R(kDdc, reg, length); }

Bytes ScalerTest::FlashAt(size_t address, size_t n) const {
  const auto& bytes = scaler_->flash().bytes();
  // Copies straight from the simulated flash without bus traffic; address + n must stay within its
  // size.
  return Bytes(bytes.begin() + address, bytes.begin() + address + n);
}

}  // namespace scalertest

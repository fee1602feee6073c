// An MStar/MTK scaler behind a hub on a bus of its own: relay and DDC/CI requests in as a host
// sends them, the hub's answer, the I2C log and the scaler's state out.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/mstar_scaler.h"
#include "sim/usb_zq.h"

namespace scalertest {

using sim::MStarFamily;
using sim::MStarScaler;
using sim::MStarScalerConfig;
using sim::usb::Bytes;
using sim::usb::TransferResult;
namespace usb = sim::usb;

constexpr uint8_t kRelayRead = 0x7A, kRelayWrite = 0x7B;
constexpr uint16_t kIsp = 0, kDebug = 1, kRegister = 3;
constexpr uint32_t kOk = 0, kStalled = 31;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The family's chip type wiring as a host table gives it: channel bytes before / after debug
// mode, the GPIO row and whether the ISP path has to be unlocked.
struct FamilyCase {
  MStarFamily family;
  std::vector<uint8_t> channelBeforeDebug, channelAfterDebug;
  uint8_t bank, outputReg, enableReg, orBits, andMask;
  bool unlock;
};
inline const std::vector<uint8_t> kCh0 = {0x80, 0x82, 0x84, 0x51, 0x7F, 0x37, 0x61};
inline const std::vector<uint8_t> kCh3 = {0x81, 0x83, 0x84, 0x51, 0x7F};
inline const std::vector<uint8_t> kCh4 = {0x80, 0x82, 0x85, 0x53, 0x7F};
inline const FamilyCase kFamilyCases[] = {
    {MStarFamily::TsumV, {}, {}, 0x1B, 0x26, 0x28, 0x06, 0xF9, true},
    {MStarFamily::TsumG, kCh0, {}, 0x04, 0x34, 0x36, 0x10, 0xEF, true},
    {MStarFamily::TsumU, {}, {}, 0x02, 0x00, 0x01, 0x21, 0xDE, true},
    {MStarFamily::TsumCd, {}, {}, 0x02, 0x20, 0x22, 0x0A, 0xF6, true},
    {MStarFamily::Tsum2, {}, {}, 0x02, 0x02, 0x03, 0x01, 0xFE, true},
    {MStarFamily::TsumB, {}, {}, 0x1B, 0x26, 0x28, 0x01, 0xFE, true},
    {MStarFamily::TsumR2, {}, kCh3, 0x04, 0x26, 0x28, 0x01, 0xFE, true},
    {MStarFamily::Mst9u, kCh0, {}, 0x04, 0x26, 0x28, 0x01, 0xFE, false},
};

class ScalerTest : public ::testing::Test {
 protected:
  // paced: the hub's vendor string byte 19 carries bit 2 (it paces relayed page programs).
  void Build(MStarScalerConfig config = {}, bool paced = false) {
    BuildHub(paced);
    scaler_ = sim::AttachMStarScaler(*vendor_, config);
    config_ = scaler_->config();
  }
  // The hub alone, for a chip model of another kind behind the same relay.
  void BuildHub(bool paced, sim::HubVendorConfig hubConfig = {}) {
    sim::Machine::Reset();
    auto& tree = usb::Tree::Get();
    auto& controller = tree.AddHostController();
    usb::ZqHubOptions options;
    options.name = "dock";
    usb::HubStringsBuilder strings;
    strings.FormatLevel('9');
    if (paced) strings.Vendor(19, '4');
    options.strings = strings.Build();
    hub_ = &usb::AddZqHub(tree, usb::Port{&controller.rootHub(), 2}, options);
    vendor_ = &sim::AttachHubVendor(*hub_, std::move(hubConfig));
  }

  TransferResult In(uint8_t request, uint16_t value, uint16_t length, uint16_t index = 0) {
    return usb::Tree::Get().Transfer(usb::Transport::Filter, hub_->usb2(), {0xC0, request, value, index, length}, {});
  }
  TransferResult Out(uint8_t request, uint16_t value, const Bytes& data = {}, uint16_t index = 0) {
    usb::Setup setup{0x40, request, value, index, static_cast<uint16_t>(data.size())};
    return usb::Tree::Get().Transfer(usb::Transport::Filter, hub_->usb2(), setup, data);
  }
  bool Send(uint16_t selector, const Bytes& bytes) { return Out(kRelayWrite, selector, bytes).error == kOk; }
  // Each byte in a request of its own (bus control); false at the first refused one.
  bool SendEach(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
      if (!Send(kDebug, {b})) return false;
    return true;
  }
  Bytes Key(const sim::MStarKey& key) const { return Bytes(key.begin(), key.end()); }

  // Serial debug up to register access, as the family needs it.
  void OpenRegisters(const FamilyCase& c) {
    ASSERT_TRUE(Send(kDebug, Key(config_.debugKey)));
    ASSERT_TRUE(Send(kDebug, {0x10, 0xC0, 0xC1, 0x53}));
    ASSERT_TRUE(Send(kDebug, {0x10, 0x1F, 0xC1, 0x53}));
    ASSERT_TRUE(SendEach(c.channelBeforeDebug));
    ASSERT_TRUE(Send(kDebug, {0x10, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(SendEach(c.channelAfterDebug));
    ASSERT_TRUE(SendEach({0x35, 0x71}));
  }
  std::optional<uint8_t> ReadRegister(uint8_t bank, uint8_t reg) {
    if (!Send(kRegister, {0x10, bank, reg})) return std::nullopt;
    TransferResult r = In(kRelayRead, kRegister, 1);
    if (r.error != kOk || r.data.size() != 1) return std::nullopt;
    return r.data[0];
  }
  bool WriteRegister(uint8_t bank, uint8_t reg, uint8_t value) { return Send(kDebug, {0x10, bank, reg, value}); }
  // Unlocks the ISP path and releases /WP for the family, then enters ISP mode.
  void OpenIsp(const FamilyCase& c) {
    OpenRegisters(c);
    if (c.unlock)
      for (uint8_t bank : {0x06, 0x07}) {
        auto v = ReadRegister(bank, 0xA8);
        ASSERT_TRUE(v);
        ASSERT_TRUE(WriteRegister(bank, 0xA8, *v & 0xFD));
      }
    auto out = ReadRegister(c.bank, c.outputReg);
    ASSERT_TRUE(out);
    ASSERT_TRUE(WriteRegister(c.bank, c.outputReg, *out | c.orBits));
    auto enable = ReadRegister(c.bank, c.enableReg);
    ASSERT_TRUE(enable);
    ASSERT_TRUE(WriteRegister(c.bank, c.enableReg, *enable & c.andMask));
    if (c.family == MStarFamily::Mst9u) {
      ASSERT_TRUE(Send(kDebug, {0x45}));
      ASSERT_TRUE(Send(kDebug, {0x10, 0x00, 0x00, 0x00}));
      ASSERT_TRUE(SendEach(kCh4));
      ASSERT_TRUE(SendEach({0x35, 0x71}));
      ASSERT_TRUE(Send(kRegister, {0x10, 0x00, 0x10, 0x0F, 0xD7}));
      TransferResult r = In(kRelayRead, kRegister, 1);
      ASSERT_EQ(r.error, kOk);
      ASSERT_TRUE(Send(kDebug, {0x10, 0x00, 0x10, 0x0F, 0xD7, static_cast<uint8_t>(r.data[0] | 0x80)}));
    }
    ASSERT_TRUE(Send(kIsp, Key(config_.ispKey)));
  }
  void OpenIsp() { OpenIsp(kFamilyCases[1]); }  // the default family, TSUM_G

  // The ISP port's SPI steps, as a host sends them.
  bool Spi(const Bytes& command) { return Send(kIsp, Bytes{0x10} + command) && Send(kIsp, {0x12}); }
  bool WriteEnable() { return Spi({0x06}); }
  Bytes ReadId() {
    EXPECT_TRUE(Send(kIsp, {0x10, 0x9F}));
    EXPECT_TRUE(Send(kIsp, {0x11}));
    TransferResult r = In(kRelayRead, kIsp, 3);
    EXPECT_TRUE(Send(kIsp, {0x12}));
    return r.data;
  }
  uint8_t Status() {
    TransferResult r = In(kRelayRead, 0x0504, 1);
    EXPECT_EQ(r.error, kOk);
    return r.data.empty() ? 0xEE : r.data[0];
  }
  // A read of `length` bytes at `address` in `chunk`-byte port reads; empty on a failed read.
  std::optional<Bytes> ReadFlash(uint32_t address, size_t length, uint16_t chunk) {
    EXPECT_TRUE(Send(kIsp, {0x10, 0x03, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address)}));
    EXPECT_TRUE(Send(kIsp, {0x11}));
    Bytes out;
    bool ok = true;
    for (size_t done = 0; done < length && ok; done += chunk) {
      TransferResult r = In(kRelayRead, kIsp, chunk);
      ok = r.error == kOk;
      out.insert(out.end(), r.data.begin(), r.data.end());
    }
    EXPECT_TRUE(Send(kIsp, {0x12}));
    if (!ok) return std::nullopt;
    return out;
  }
  bool EraseSector(uint32_t address) {
    return WriteEnable() && Spi({0x20, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                                 static_cast<uint8_t>(address)});
  }
  // The large page program: wValue (A2 << 8) | 4, wIndex (A0 << 8) | A1.
  TransferResult LargeProgram(uint32_t address, const Bytes& data) {
    return Out(kRelayWrite, static_cast<uint16_t>((address >> 16 & 0xFF) << 8 | 4), data,
               static_cast<uint16_t>((address & 0xFF) << 8 | (address >> 8 & 0xFF)));
  }
  // The five pieces of one 256-byte page.
  std::vector<Bytes> Pieces(uint32_t address, const Bytes& page) {
    Bytes full = {0x10, 0x02, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                  static_cast<uint8_t>(address)};
    full.insert(full.end(), page.begin(), page.end());
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < 256; at += 64) pieces.emplace_back(full.begin() + at, full.begin() + at + 64);
    pieces.emplace_back(full.begin() + 256, full.end());
    return pieces;
  }
  static constexpr uint16_t kPieceValues[5] = {0x10, 0x20, 0x30, 0x40, 0xD0};

  void Advance(uint64_t ms) { sim::Machine::Get().clock().Advance(ms); }
  uint64_t NowUs() const { return sim::Machine::Get().clock().NowUs(); }
  std::vector<sim::I2cTransfer> I2c() const { return vendor_->i2c().Transfers(); }
  void ClearLogs() {
    vendor_->i2c().ClearTransfers();
    usb::Tree::Get().log().Clear();
    scaler_->ClearLogs();
  }

  usb::ZqHubChip* hub_ = nullptr;
  sim::HubVendor* vendor_ = nullptr;
  std::shared_ptr<MStarScaler> scaler_;
  MStarScalerConfig config_;
};

}  // namespace scalertest

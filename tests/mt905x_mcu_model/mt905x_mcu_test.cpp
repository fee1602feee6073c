// The simulated MT905x behind a hub: its ISP port reached through the hub's relay as a host
// drives it (key, status, id, erase, page program in pieces, read back), its faults and its
// description entry, read back from the MCU's flash and the I2C log.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "../mstar_scaler_model/scaler_fixture.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/mt905x_mcu.h"
#include "sim/usb_zq.h"
#include "test_support.h"

namespace {

using sim::Mt905xMcu;
using sim::Mt905xMcuConfig;
using sim::usb::Bytes;
using sim::usb::TransferResult;
namespace usb = sim::usb;

using scalertest::kIsp;
using scalertest::kOk;
using scalertest::kRelayRead;
using scalertest::kRelayWrite;
constexpr uint32_t kImage = Mt905xMcu::kImageAddress;
constexpr uint16_t kPieceValues[5] = {0x10, 0x20, 0x30, 0x40, 0xD0};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return b;
}
Bytes A24(uint32_t address) {
  return {static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The scaler tests' hub and its relay requests, with the MT905x behind selector 0.
class Mt905xTest : public scalertest::ScalerTest {
 protected:
  void Build(Mt905xMcuConfig config = {}, bool paced = true, sim::HubVendorConfig hubConfig = {}) {
    BuildHub(paced, std::move(hubConfig));
    mcu_ = sim::AttachMt905xMcu(*vendor_, config);
  }
  TransferResult In(uint16_t value, uint16_t length) { return ScalerTest::In(kRelayRead, value, length); }
  bool Send(const Bytes& bytes) { return Out(kRelayWrite, kIsp, bytes).error == kOk; }
  bool Spi(const Bytes& command) { return Send(Cat({0x10}, command)) && Send({0x12}); }
  bool Enter() {
    const auto& key = mcu_->config().ispKey;
    return Out(kRelayRead, 1).error == kOk && Send(Bytes(key.begin(), key.end()));
  }
  // 10 op; 11; a read of n bytes; 12 (the host's id and status reads).
  std::optional<Bytes> Query(uint8_t op, uint16_t n) {
    if (!Send({0x10, op}) || !Send({0x11})) return std::nullopt;
    TransferResult r = In(kIsp, n);
    if (!Send({0x12}) || r.error != kOk) return std::nullopt;
    return r.data;
  }
  uint8_t Status() {
    auto s = Query(0x05, 1);
    return s ? (*s)[0] : 0xEE;
  }
  // Status polls 10 ms apart until bits 0 and 7 are clear, at most 500; the polls taken.
  int WaitReady() {
    int polls = 0;
    for (; polls < 500 && (Status() & 0x81); ++polls) sim::Machine::Get().clock().Advance(10);
    return polls;
  }
  // The host's sector step: enable, clear status, disable, ready, enable, erase.
  bool Erase(uint32_t address) {
    return Spi({0x06}) && Spi({0x01, 0x00}) && Spi({0x04}) && WaitReady() < 500 && Spi({0x06}) &&
           Spi(Cat({0x20}, A24(address)));
  }
  // 16 pages of a 4 KiB block as piece runs after one write enable.
  bool WriteBlock(uint32_t address, const Bytes& block) {
    if (!Send({0x10, 0x06})) return false;
    for (uint32_t page = 0; page < 16; ++page) {
      Bytes full = Cat(Cat({0x10, 0x02}, A24(address + page * 256)),
                       Bytes(block.begin() + page * 256, block.begin() + (page + 1) * 256));
      for (size_t piece = 0; piece < 5; ++piece) {
        Bytes data(full.begin() + piece * 64, piece < 4 ? full.begin() + (piece + 1) * 64 : full.end());
        if (Out(kRelayWrite, kPieceValues[piece], data).error != kOk) return false;
      }
    }
    return Send({0x12});
  }
  std::optional<Bytes> ReadBlock(uint32_t address) {
    if (!Send(Cat({0x10, 0x03}, A24(address))) || !Send({0x11})) return std::nullopt;
    Bytes out;
    for (int i = 0; i < 64; ++i) {
      TransferResult r = In(kIsp, 64);
      if (r.error != kOk) return std::nullopt;
      out.insert(out.end(), r.data.begin(), r.data.end());
    }
    if (!Send({0x12})) return std::nullopt;
    return out;
  }
  bool FlashHolds(uint32_t address, const Bytes& data) const {
    return std::equal(data.begin(), data.end(), mcu_->flash().bytes().begin() + address);
  }
  bool BootIntact() const { return FlashHolds(0, mcu_->BootCode()); }

  std::shared_ptr<Mt905xMcu> mcu_;
};

TEST_F(Mt905xTest, PortTakesNothingButItsKeyUntilOpenAndLocksAgainOnExit) {
  Mt905xMcuConfig config;
  config.ispKey = {1, 2, 3, 4, 5};
  Build(config);
  EXPECT_FALSE(Send({0x10, 0x9F})) << "locked";
  EXPECT_FALSE(Send({0x5A, 0x51, 0x4D, 0x54, 0x39})) << "the default key is not this chip's";
  EXPECT_FALSE(mcu_->inIsp());
  ASSERT_TRUE(Enter());
  EXPECT_TRUE(mcu_->inIsp());
  EXPECT_TRUE(Send({1, 2, 3, 4, 5})) << "the key again is taken";
  EXPECT_EQ(Query(0x9F, 3), (Bytes{0xEF, 0x40, 0x18}));
  ASSERT_TRUE(Send({0x24}));
  EXPECT_FALSE(mcu_->inIsp());
  EXPECT_EQ(mcu_->ispExits(), 1);
  EXPECT_FALSE(Send({0x10, 0x9F})) << "locked after the exit";

  mcu_->Inject(Mt905xMcu::FaultKind::RefuseIspKey, 1);
  EXPECT_FALSE(Enter());
  EXPECT_TRUE(Enter()) << "refused once";
}

TEST_F(Mt905xTest, HubThatNeedsIspOnStallsTheIspPortUntilItAndAgainAfterAPowerCycle) {
  sim::HubVendorConfig hub;
  hub.relayNeedsIspOn = true;
  Build({}, true, hub);
  const auto& key = mcu_->config().ispKey;
  const Bytes keyBytes(key.begin(), key.end());
  EXPECT_FALSE(Send(keyBytes));
  EXPECT_EQ(In(kIsp, 1).error, scalertest::kStalled);
  EXPECT_EQ(In(0x0504, 1).error, scalertest::kStalled);
  EXPECT_EQ(Out(kRelayWrite, 0x10, Bytes(64, 0)).error, scalertest::kStalled);
  EXPECT_TRUE(I2c().empty()) << "nothing reaches the MCU before ISP on";
  ASSERT_TRUE(Enter());
  EXPECT_TRUE(Spi({0x06}));
  EXPECT_FALSE(I2c().empty());
  vendor_->PowerCycle();
  Advance(2000);  // back on the bus
  EXPECT_FALSE(Send(keyBytes)) << "a power cycle closes the port again";
  EXPECT_TRUE(Enter());
}

TEST_F(Mt905xTest, StatusBit7IsSetAtPowerOnUntilStatusZeroIsWritten) {
  Build();
  ASSERT_TRUE(Enter());
  EXPECT_EQ(Status(), 0x80);
  ASSERT_TRUE(Spi({0x01, 0x00}));
  EXPECT_EQ(Status(), 0x80) << "no write enable: the status write is ignored";
  ASSERT_TRUE(Spi({0x06}));
  EXPECT_EQ(Status(), 0x82);
  ASSERT_TRUE(Spi({0x01, 0x00}));
  for (int i = 0; i < 100 && (Status() & 0x01); ++i) sim::Machine::Get().clock().Advance(1);
  EXPECT_EQ(Status(), 0x00);
  mcu_->PowerCycle();
  EXPECT_FALSE(mcu_->inIsp());
  ASSERT_TRUE(Enter());
  EXPECT_EQ(Status(), 0x80) << "set again at the next power-on";
}

TEST_F(Mt905xTest, FlashIdsAsConfigured) {
  for (uint32_t id : {0xEF4018u, 0x000000u, 0xFFFFFFu}) {
    SCOPED_TRACE(id);
    Mt905xMcuConfig config;
    config.jedecId = id;
    Build(config);
    ASSERT_TRUE(Enter());
    EXPECT_EQ(Query(0x9F, 8)->at(0), static_cast<uint8_t>(id >> 16));
    EXPECT_EQ(Bytes(Query(0x9F, 3).value()), A24(id));
  }
}

TEST_F(Mt905xTest, ABlockWrittenAsAHostDoesLandsAtItsAddressAndLeavesTheBootCode) {
  Build();
  const Bytes boot = mcu_->BootCode();
  ASSERT_EQ(boot.size(), 0x200000u);
  EXPECT_NE(std::count(boot.begin(), boot.end(), 0xFF), static_cast<long>(boot.size())) << "preset, not erased";
  EXPECT_TRUE(BootIntact());
  mcu_->flash().Load(kImage, Bytes(0x2000, 0x00));  // an older image: the erase has to run
  ASSERT_TRUE(Enter());
  const Bytes block = Pattern(4096, 3);
  for (uint32_t at : {kImage, kImage + 0x1000}) {
    ASSERT_TRUE(Erase(at));
    ASSERT_LT(WaitReady(), 500);
  }
  EXPECT_EQ(mcu_->flash().counters().erases, 2u);
  ASSERT_TRUE(WriteBlock(kImage, block));
  Bytes partial(4096, 0xFF);
  partial[0] = 0x5C;
  ASSERT_TRUE(WriteBlock(kImage + 0x1000, partial));
  EXPECT_EQ(mcu_->flash().counters().programs, 32u);
  EXPECT_EQ(ReadBlock(kImage), block);
  EXPECT_EQ(ReadBlock(kImage + 0x1000), partial);
  EXPECT_TRUE(FlashHolds(kImage, block));
  EXPECT_TRUE(FlashHolds(kImage + 0x1000, partial));
  EXPECT_TRUE(BootIntact());
}

// Why an MT905x dock's hub paces: pages sent back to back without a poll reach a busy flash.
TEST_F(Mt905xTest, AnUnpacedHubLosesPagesSentBackToBack) {
  Build({}, false);
  ASSERT_TRUE(Enter());
  ASSERT_TRUE(Erase(kImage));
  ASSERT_LT(WaitReady(), 500);
  const Bytes block = Pattern(4096, 3);
  ASSERT_TRUE(WriteBlock(kImage, block));
  EXPECT_LT(mcu_->flash().counters().programs, 16u);
  EXPECT_FALSE(FlashHolds(kImage, block));
}

TEST_F(Mt905xTest, InjectedFaultsShowAtTheWire) {
  struct Case {
    const char* name;
    std::function<void(Mt905xMcu&)> inject;
    bool eraseReady, written, readBack, equal;
  } cases[] = {
      {"stuck busy", [](Mt905xMcu& m) { m.flash().StickBusyAfter(1); }, false, false, true, false},
      {"corrupt program", [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::CorruptProgram, 1, kImage + 0x300); }, true,
       true, true, false},
      {"dropped program", [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::NakProgram, 1); }, true, false, true,
       false},
      {"read refused", [](Mt905xMcu& m) { m.Inject(Mt905xMcu::FaultKind::NakRead, 1); }, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    c.inject(*mcu_);
    ASSERT_TRUE(Enter());
    ASSERT_TRUE(Erase(kImage));
    EXPECT_EQ(WaitReady() < 500, c.eraseReady);
    const Bytes block = Pattern(4096, 9);
    EXPECT_EQ(WriteBlock(kImage, block), c.written);
    auto back = ReadBlock(kImage);
    EXPECT_EQ(back.has_value(), c.readBack);
    if (!c.readBack) back = ReadBlock(kImage);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back == block, c.equal);
    EXPECT_TRUE(BootIntact());
  }
}

TEST_F(Mt905xTest, PowerLostMidWriteKeepsWhatWasProgrammedAndARerunCompletes) {
  Build();
  mcu_->flash().LosePowerAfter(1000);
  const Bytes block = Pattern(4096, 21);
  ASSERT_TRUE(Enter());
  ASSERT_TRUE(Erase(kImage));
  ASSERT_LT(WaitReady(), 500);
  EXPECT_FALSE(WriteBlock(kImage, block)) << "the paced hub sees no ready flash";
  EXPECT_FALSE(mcu_->flash().powered());
  EXPECT_TRUE(FlashHolds(kImage, Bytes(block.begin(), block.begin() + 1000)));
  EXPECT_NE(mcu_->flash().bytes()[kImage + 1000], block[1000]);
  mcu_->PowerCycle();
  ASSERT_TRUE(Enter());
  ASSERT_TRUE(Erase(kImage));
  ASSERT_LT(WaitReady(), 500);
  ASSERT_TRUE(WriteBlock(kImage, block));
  EXPECT_EQ(ReadBlock(kImage), block);
  EXPECT_TRUE(BootIntact());
}

nlohmann::json Description(const nlohmann::json& mcu) {
  nlohmann::json d = nlohmann::json::parse(R"({"usb": {"hostControllers": [{"devices": [
      {"kind": "zqHub", "name": "dock", "port": 1}]}]}})");
  d["zqHubVendor"] = nlohmann::json::array({{{"chip", "dock"}, {"i2c", nlohmann::json::array({mcu})}}});
  return d;
}

TEST(Mt905xDescription, EveryKeyReachesTheModel) {
  sim::Machine::LoadJson(Description(nlohmann::json::parse(R"({
      "model": "mt905xMcu", "address": "0x94", "ispKey": "0A0B0C0D0E", "wireRelay": true,
      "flash": {"jedecId": 0, "powerUpStatus": "0x84", "bootBytes": "0x1000", "bootSeed": 7,
                "contents": [{"address": "0x200000", "bytes": "C0FFEE"}],
                "faults": {"powerLossAfter": 10}},
      "faults": [{"kind": "corruptProgram", "address": "0x200100", "times": 1}]})")));
  auto mcu = sim::FindMt905xMcu("dock", 0x94);
  ASSERT_NE(mcu, nullptr);
  EXPECT_EQ(sim::FindMt905xMcu("dock"), nullptr) << "not at the default address";
  const Mt905xMcuConfig& c = mcu->config();
  EXPECT_EQ(c.ispKey, (sim::MStarKey{0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
  EXPECT_EQ(c.jedecId, 0u);
  EXPECT_EQ(c.powerUpStatus, 0x84);
  EXPECT_EQ(c.bootBytes, 0x1000u);
  EXPECT_EQ(mcu->BootCode().size(), 0x1000u);
  EXPECT_EQ(mcu->flash().bytes()[0x1000], 0xFF);
  const Bytes boot = mcu->BootCode();
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), mcu->flash().bytes().begin()));
  EXPECT_EQ(mcu->flash().bytes()[0x200002], 0xEE);
  EXPECT_EQ(mcu->flash().ReadStatus(0x05, 0), 0x84);
  auto* vendor = sim::FindHubVendor("dock");
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->relayPorts().at(0), 0x94);
}

TEST(Mt905xDescription, RefusedEntries) {
  const char* bad[] = {
      R"({"model": "mt905xMcu", "ispKey": "0102"})",
      R"({"model": "mt905xMcu", "colour": 1})",
      R"({"model": "mt905xMcu", "flash": {"size": 4096}})",
      R"({"model": "mt905xMcu", "flash": {"bootBytes": "0x1000001"}})",
      R"({"model": "mt905xMcu", "faults": [{"kind": "refuseDebugKey"}]})",
      R"({"model": "mt905xMcu", "faults": [{"kind": "melt"}]})",
  };
  for (const char* entry : bad) {
    SCOPED_TRACE(entry);
    EXPECT_THROW(sim::Machine::LoadJson(Description(nlohmann::json::parse(entry))), std::runtime_error);
  }
}

// The example dock (bin/dock-mt905x.json): the hub lists the MT905x (vendor byte 3 is '3'),
// paces relayed programs, and its selector 0 reaches the MCU, which opens to the key the
// comment names and holds its boot code.
TEST_F(Mt905xTest, ExampleDockHasTheMcuItsCommentDescribes) {
  sim::Machine::LoadFile(testsupport::BinDir() / "dock-mt905x.json");
  vendor_ = sim::FindHubVendor("dock");
  ASSERT_NE(vendor_, nullptr);
  hub_ = &vendor_->chip();
  mcu_ = sim::FindMt905xMcu("dock", 0x92);
  ASSERT_NE(mcu_, nullptr);
  EXPECT_EQ(vendor_->chip().strings().vendor.at(3), '3');
  EXPECT_TRUE(vendor_->PacesRelayedWrites());
  EXPECT_EQ(mcu_->config().ispKey, (sim::MStarKey{0x5A, 0x51, 0x4D, 0x54, 0x39}));
  ASSERT_TRUE(Enter());
  EXPECT_EQ(Status(), 0x80);
  const Bytes boot = mcu_->BootCode();
  EXPECT_EQ(ReadBlock(0), Bytes(boot.begin(), boot.begin() + 4096));
}

}  // namespace

// The scaler in a machine description: every knob read into the model, the relay wired, and
// descriptions the loader refuses.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "scaler_fixture.h"
#include "test_support.h"

using namespace scalertest;

namespace {

nlohmann::json Description(const nlohmann::json& scaler) {
  nlohmann::json d = nlohmann::json::parse(R"({"usb": {"hostControllers": [{"devices": [
      {"kind": "zqHub", "name": "monitor", "port": 1, "bcdUSB3": "0x0300"}]}]}})");
  d["zqHubVendor"] = nlohmann::json::array({{{"chip", "monitor"}, {"i2c", nlohmann::json::array({scaler})}}});
  return d;
}

TEST(MStarScalerDescription, EveryKeyReachesTheModel) {
  sim::Machine::LoadJson(Description(nlohmann::json::parse(R"({
      "model": "mstarScaler", "family": "MST9U", "debugAddress": "0xB6", "ispAddress": "0x96",
      "debugKey": "0102030405", "ispKey": [6, 7, 8, 9, 10], "trailerKey": "A1A2A3A4A5",
      "debugKeyWakes": true, "ispLocked": false, "ddcci": true,
      "registers": {"0x0426": "0x01", "0x0428": "0xFE", "0x100FD7": "0x80"},
      "flash": {"size": "0x800000", "jedecId": "0xFFFFFF", "stuckStatusBits": "0x80",
                "faults": {"busyNeverClearsAfter": 0},
                "contents": [{"address": "0x100", "bytes": "C0FFEE"}],
                "bankPointer": {"address": "0x3000", "value": "0x1F0000"}},
      "monitor": {"modelName": "M1", "extendedModelName": "M1X", "combinationId": 17, "serialNumber": "S1",
                  "packageVersion": "0x01020304", "monitorPackageVersion": 5, "partNumber": "PN",
                  "state": "AA55", "replyLatencyMs": 300, "trailerAddress": "0x7FFF00",
                  "ladm": {"fwVersion": "F", "modelName": "LM", "serialNumber": "LS", "hardwareType": 3,
                           "osd": [1, 2]}},
      "faults": [{"kind": "nakErase", "address": "0x1000", "times": 1}],
      "ddcFaults": [{"kind": "raw", "bytes": "6E80BE"}]})")));
  auto* vendor = sim::FindHubVendor("monitor");
  ASSERT_NE(vendor, nullptr);
  auto scaler = sim::FindMStarScaler("monitor", 0xB6);
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(sim::FindMStarScaler("monitor"), nullptr) << "not at the default address";
  const MStarScalerConfig& c = scaler->config();
  EXPECT_EQ(c.family, MStarFamily::Mst9u);
  EXPECT_EQ(c.ispAddress, 0x96);
  EXPECT_EQ(c.debugKey, (sim::MStarKey{1, 2, 3, 4, 5}));
  EXPECT_EQ(c.ispKey, (sim::MStarKey{6, 7, 8, 9, 10}));
  EXPECT_EQ(c.trailerKey, (sim::MStarKey{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  EXPECT_TRUE(c.debugKeyWakes);
  EXPECT_FALSE(c.ispLocked);
  EXPECT_EQ(scaler->Register(0x0426), 0x01);
  EXPECT_TRUE(scaler->r2Paused());
  EXPECT_EQ(scaler->flash().size(), 0x800000u);
  EXPECT_EQ(scaler->flash().part().jedecId, 0xFFFFFFu);
  EXPECT_EQ(c.stuckStatusBits, 0x80);
  EXPECT_EQ(scaler->flash().bytes()[0x100], 0xC0);
  EXPECT_EQ(scaler->flash().bytes()[0x102], 0xEE);
  EXPECT_EQ(scaler->flash().bytes()[0x3002], 0x1F);
  const auto& m = c.monitor;
  EXPECT_EQ(m.modelName, "M1");
  EXPECT_EQ(m.extendedModelName, "M1X");
  EXPECT_EQ(m.combinationId, 17u);
  EXPECT_EQ(m.serialNumber, "S1");
  EXPECT_EQ(m.packageVersion, 0x01020304u);
  EXPECT_EQ(m.monitorPackageVersion, 5u);
  EXPECT_EQ(m.partNumber, "PN");
  EXPECT_EQ(m.state, (std::array<uint8_t, 2>{0xAA, 0x55}));
  EXPECT_EQ(m.replyLatencyMs, 300u);
  EXPECT_EQ(m.trailerAddress, 0x7FFF00u);
  EXPECT_EQ(m.ladmFwVersion, "F");
  EXPECT_EQ(m.ladmModelName, "LM");
  EXPECT_EQ(m.ladmSerialNumber, "LS");
  EXPECT_EQ(m.ladmHardwareType, 3);
  EXPECT_EQ(m.osd, (std::array<uint32_t, 2>{1, 2}));
  EXPECT_EQ(vendor->relayPorts(), (std::map<uint16_t, uint8_t>{{0, 0x96}, {1, 0xB6}, {3, 0xB6}}));
  auto* chip = dynamic_cast<usb::ZqHubChip*>(usb::Tree::Get().FindChip("monitor"));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->usb3()->descriptor.bcdUSB, 0x0300);

  // Through the relay: the key wakes the port first; the ISP key opens (no lock, R2 paused).
  auto send = [&](uint16_t selector, const Bytes& bytes) {
    usb::Setup setup{0x40, kRelayWrite, selector, 0, static_cast<uint16_t>(bytes.size())};
    return usb::Tree::Get().Transfer(usb::Transport::Filter, chip->usb2(), setup, bytes).error;
  };
  EXPECT_EQ(send(kDebug, {1, 2, 3, 4, 5}), kStalled);
  EXPECT_EQ(send(kDebug, {1, 2, 3, 4, 5}), kOk);
  EXPECT_EQ(send(kIsp, {6, 7, 8, 9, 10}), kOk);
  EXPECT_EQ(send(kIsp, {0x10, 0x06}), kOk);
  EXPECT_EQ(send(kIsp, {0x10, 0x20, 0x00, 0x10, 0x00}), kStalled) << "the fault of the description";
  EXPECT_EQ(send(kIsp, {0x10, 0x20, 0x00, 0x10, 0x00}), kOk);
  EXPECT_EQ(send(kIsp, {0x12}), kOk);
  sim::Machine::Get().clock().Advance(1000);
  EXPECT_TRUE(scaler->flash().Busy(sim::Machine::Get().clock().NowUs())) << "the flash fault of the description";
}

TEST(MStarScalerDescription, DefaultsNeedOnlyTheModel) {
  sim::Machine::LoadJson(Description({{"model", "mstarScaler"}}));
  auto scaler = sim::FindMStarScaler("monitor");
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(scaler->config().family, MStarFamily::TsumG);
  EXPECT_EQ(scaler->flash().size(), 16u << 20);
  EXPECT_NE(sim::FindHubVendor("monitor")->i2c().Find(0x6E), nullptr);
}

TEST(MStarScalerDescription, RefusesWhatItCannotBuild) {
  const char* bad[] = {
      R"({"model": "mstarScaler", "family": "tsum_g"})",
      R"({"model": "mstarScaler", "colour": "red"})",
      R"({"model": "mstarScaler", "debugKey": "01020304"})",
      R"({"model": "mstarScaler", "flash": {"size": "0x2000000"}})",
      R"({"model": "mstarScaler", "flash": {"size": 4096, "contents": [{"address": 4080, "bytes": "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20212223242526272829"}]}})",
      R"({"model": "mstarScaler", "faults": [{"kind": "meltdown"}]})",
      R"({"model": "mstarScaler", "ddcFaults": [{"kind": "late"}]})",
      R"({"model": "mstarScaler", "monitor": {"ladm": {"osd": [1]}}})",
      R"({"model": "mstarScaler", "monitor": {"name": "x"}})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(sim::Machine::LoadJson(Description(nlohmann::json::parse(text))), std::runtime_error);
  }
}

}  // namespace

namespace {

// The example monitor (bin/dock-mstar.json): the scaler where its comment says, the hub listing
// it and pacing, and a host's key opening the scaler's port through the relay.
TEST(MStarScalerDescription, ExampleMonitorHasItsScalerBehindAPacingHub) {
  sim::Machine::LoadFile(testsupport::BinDir() / "dock-mstar.json");
  auto* vendor = sim::FindHubVendor("monitor");
  ASSERT_NE(vendor, nullptr);
  EXPECT_TRUE(vendor->PacesRelayedWrites());
  auto* chip = dynamic_cast<usb::ZqHubChip*>(usb::Tree::Get().FindChip("monitor"));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->usb3()->descriptor.bcdUSB, 0x0310);
  ASSERT_GT(chip->strings().vendor.size(), 19u);
  EXPECT_EQ(chip->strings().vendor[3], '1') << "the vendor string lists an MStar/MTK scaler";
  auto scaler = sim::FindMStarScaler("monitor");
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(scaler->config().family, MStarFamily::TsumG);
  EXPECT_EQ(scaler->config().monitor.trailerAddress, 0xFF00u);
  const Bytes key(scaler->config().debugKey.begin(), scaler->config().debugKey.end());
  EXPECT_EQ(key, (Bytes{0x5A, 0x51, 0x44, 0x42, 0x47}));
  usb::Setup setup{0x40, kRelayWrite, kDebug, 0, 5};
  EXPECT_EQ(usb::Tree::Get().Transfer(usb::Transport::Filter, chip->usb2(), setup, key).error, kOk);
  EXPECT_TRUE(scaler->debugOpen());
}

}  // namespace

namespace {

TEST(MStarScalerDescription, RelayFaultsOfTheHubStallTheirRequests) {
  nlohmann::json d = Description({{"model", "mstarScaler"}});
  d["zqHubVendor"][0]["relayFaults"] = nlohmann::json::parse(R"([{"wValue": "0x20", "times": 1, "after": 1},
      {"wValue": "0xD0"}])");
  sim::Machine::LoadJson(d);
  auto* chip = dynamic_cast<usb::ZqHubChip*>(usb::Tree::Get().FindChip("monitor"));
  ASSERT_NE(chip, nullptr);
  auto out = [&](uint16_t value, const Bytes& data) {
    usb::Setup setup{0x40, kRelayWrite, value, 0, static_cast<uint16_t>(data.size())};
    return usb::Tree::Get().Transfer(usb::Transport::Filter, chip->usb2(), setup, data).error;
  };
  Bytes first(64, 0);
  first[0] = 0x10;
  first[1] = 0x02;
  const uint32_t expected[] = {kOk, kStalled, kOk};  // the first 0x20 passes, the next stalls once
  EXPECT_EQ(out(0x10, first), kOk);
  for (uint32_t want : expected) EXPECT_EQ(out(0x20, Bytes(64, 0)), want);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out(0xD0, Bytes(5, 0)), kStalled) << "every 0xD0";
  EXPECT_TRUE(sim::FindHubVendor("monitor")->i2c().Transfers().empty()) << "nothing reached the scaler";
  d["zqHubVendor"][0]["relayFaults"] = nlohmann::json::parse(R"([{"value": 1}])");
  EXPECT_THROW(sim::Machine::LoadJson(d), std::runtime_error);
}

}  // namespace

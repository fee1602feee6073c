// The "realtekScaler" entry of a machine description: every key reaches the model.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "scaler_fixture.h"
#include "sim/machine.h"
#include "test_support.h"

namespace scalertest {
namespace {

using DescriptionTest = ScalerTest;

TEST_F(DescriptionTest, EveryKeyReachesTheModel) {
  // Numbers may be given plain or as hex strings. Starting in debug mode lets the checks at the
  // end use 0x6A without the switch sequence, and bank 1 running decides where the key is held.
  Describe(R"({"model": "realtekScaler",
    "flash": {"part": "MX25L1606E", "size": "0x200000", "jedecId": "0xC22015", "status": "0x80",
              "sectorEraseMs": 10, "contents": [{"address": "0x10", "bytes": "0A0B"}],
              "faults": {"failErase": ["0x3000"]}},
    "banks": [{"code": "0x10000", "userFlag": "0xF0000", "verifyKey": "0xF1000", "signature": "0xF2000"},
              {"code": "0x100000", "userFlag": "0x1F0000", "verifyKey": "0x1F1000", "signature": "0x1F2000"}],
    "runningBank": 1, "versionOffset": "0x10", "userFlag": "5A5A", "debugSwitch": [1, 2, 3],
    "bootRule": "command7", "mode": "debug",
    "wpGpio": {"register": "0x0100", "mask": "0x01", "value": "0x00"},
    "modelName": "M1", "serialNumber": "S1", "partNumber": "P1", "panelType": "T1", "packageVersion": "V1",
    "packageDate": "D1", "combinationId": 7, "monitorPacketVersion": "0x01000000", "vcp": {"0x60": [3, 1]}, "vendorReplies": {"0x02": "CB01"},
    "customer": true, "signMs": 5, "signState": "0x10", "currentKey": "C0FFEE",
    "faults": {"notReady": {"2": "forever", "3": 2}, "nackRestarts": 1, "corruptPrograms": 1,
               "ddcNacks": 0, "ddcBusyReads": 0}})");
  const sim::RealtekScalerConfig& c = scaler_->config();
  EXPECT_EQ(scaler_->flash().size(), 0x200000u);
  EXPECT_EQ(scaler_->flash().part().jedecId, 0xC22015u);
  EXPECT_EQ(scaler_->flash().part().times.sectorErase, 10u);
  EXPECT_EQ(FlashAt(0x10, 2), (Bytes{0x0A, 0x0B}));
  EXPECT_EQ(c.banks[0].code, 0x10000u);
  EXPECT_EQ(c.banks[1].signature, 0x1F2000u);
  EXPECT_EQ(scaler_->runningBank(), 1u);
  EXPECT_EQ(c.versionOffset, 0x10u);
  EXPECT_EQ(c.userFlag, (Bytes{0x5A, 0x5A}));
  EXPECT_EQ(c.debugSwitch, (Bytes{1, 2, 3}));
  EXPECT_EQ(c.bootRule, sim::RealtekScalerConfig::BootRule::Command7);
  EXPECT_TRUE(scaler_->debugMode());
  EXPECT_FALSE(scaler_->wpAsserted()) << "released with the register at 0";
  // One joined string checks six keys at once; as the letters differ, two swapped values would
  // show.
  EXPECT_EQ(c.modelName + c.serialNumber + c.partNumber + c.panelType + c.packageVersion + c.packageDate,
            "M1S1P1T1V1D1");
  EXPECT_EQ(c.combinationId, 7u);
  EXPECT_EQ(scaler_->monitorPacketVersion(), 0x01000000u);
  EXPECT_EQ(c.vcp.at(0x60), (std::pair<uint16_t, uint16_t>{3, 1}));
  EXPECT_EQ(c.vendorReplies.at(0x02), (Bytes{0xCB, 0x01}));
  EXPECT_TRUE(c.customer);
  EXPECT_EQ(c.signMs, 5u);
  EXPECT_EQ(c.signState, 0x10);
  // The key lies behind its length, four bytes with the low byte first: C0FFEE is stored as 03 00
  // 00 00 C0 FF EE. The address is the verifyKey of bank 1, the one set to run.
  EXPECT_EQ(FlashAt(0x1F1000, 7), (Bytes{3, 0, 0, 0, 0xC0, 0xFF, 0xEE})) << "held by the running bank";
  // The faults, on the wire.
  ASSERT_EQ(W(kDebug, 0xCA, {2}), 0u);
  EXPECT_EQ(R(kDebug, 0xCA, 4).data, Bytes(4, 0));
  ASSERT_EQ(W(kDebug, 0xCA, {3}), 0u);
  EXPECT_EQ(R(kDebug, 0xCA, 1).data, Bytes(1, 0));
  // The refused write still restarts the scaler: the host sees a stall, yet the restart counter
  // below is 1.
  EXPECT_EQ(W(kIsp, 0xEE, {0x02}), kStalled);
  EXPECT_EQ(scaler_->restarts(), 1);
}

TEST_F(DescriptionTest, WrongEntriesAreRefused) {
  // Each entry has one thing wrong. Among them are an unknown key, one bank where two are needed,
  // a running bank other than 0 or 1, a command 9 that does not exist and a VCP pair with one
  // number. Two bytes at 0x3FFFFF would reach 0x400000, one past the end of a 4 MB flash.
  const char* entries[] = {
      R"({"model": "realtekScaler", "colour": 1})",
      R"({"model": "realtekScaler", "banks": [{"code": 0}]})",
      R"({"model": "realtekScaler", "banks": [{"code": "0x1000"}, {"code": 0}]})",
      R"({"model": "realtekScaler", "banks": [{"code": "0x1000000"}, {"code": 0}]})",
      R"({"model": "realtekScaler", "runningBank": 2})",
      R"({"model": "realtekScaler", "bootRule": "never"})",
      R"({"model": "realtekScaler", "mode": "isp"})",
      R"({"model": "realtekScaler", "flash": {"part": "nothing"}})",
      R"({"model": "realtekScaler", "flash": {"size": "0x2000000"}})",
      R"({"model": "realtekScaler", "flash": {"contents": [{"address": "0x3FFFFF", "bytes": "0102"}]}})",
      R"({"model": "realtekScaler", "faults": {"notReady": {"9": 1}}})",
      R"({"model": "realtekScaler", "vcp": {"0x10": [1]}})",
  };
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    // The type matters: exceptions of nlohmann::json do not derive from std::runtime_error, so one
    // that escaped unconverted would fail here. EXPECT lets the remaining entries run.
    EXPECT_THROW(Describe(entry), std::runtime_error);
  }
}

}  // namespace
}  // namespace scalertest

namespace scalertest {
namespace {

// The example dock carries a scaler behind its hub, in DDC/CI mode.
TEST(ExampleDock, HasAScalerBehindItsHub) {
  testsupport::TempDir dir;
  // The machine is loaded from a copy in a temporary directory, away from the files beside the
  // binaries. Without the recursive option, the copy of the "dock" directory takes the files
  // directly in it but no subdirectories.
  std::filesystem::copy(testsupport::BinDir() / "dock.json", dir / "dock.json");
  std::filesystem::copy(testsupport::BinDir() / "dock", dir / "dock");
  sim::Machine::LoadFile(dir / "dock.json");
  auto scaler = sim::FindRealtekScaler("dock");
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(scaler->config().versionOffset, 0x100u);
  EXPECT_FALSE(scaler->debugMode());
  // All three addresses are registered on the hub's bus even in DDC/CI mode; the mode decides
  // which of them answers, not which is present.
  for (uint8_t address : {0x94, 0x6E, 0x6A}) EXPECT_NE(sim::FindHubVendor("dock")->i2c().Find(address), nullptr);
}

}  // namespace
}  // namespace scalertest

namespace scalertest {
namespace {

// The DDC/CI faults from a description, on the wire.
TEST_F(ScalerTest, DdcFaultsFromADescription) {
  // The two faults count apart: the nacks are used up by the first two writes, so the third
  // passes, while "forever" keeps the reads at 0xFF however often the host asks.
  Describe(R"({"model": "realtekScaler", "faults": {"ddcNacks": 2, "ddcBusyReads": "forever"}})");
  EXPECT_EQ(DdcSend({0x01, 0x10}), kStalled);
  EXPECT_EQ(DdcSend({0x01, 0x10}), kStalled);
  ASSERT_EQ(DdcSend({0x01, 0x10}), 0u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(DdcFetch(0x51, 2).data, (Bytes{0xFF, 0xFF}));
}

}  // namespace
}  // namespace scalertest

// The slave hub behind the master's I2C bridge, seen from the host: the requests the master
// relays, the slave's own flash and boot, its version in the slave-hub information.
#include "hub_fixture.h"
#include "machine_files.h"
#include "sim/hub_image.h"
#include "test_support.h"

namespace hubtest {
namespace {

using sim::hub::ChipId;

constexpr uint8_t kMode = 0x81, kIspRead = 0x82, kIspWrite = 0x83, kSlaveInfo = 0xD4;
const Bytes kBridgeOpen = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};

// A ZQ4725 (version 31) behind the master, booting from its own flash.
class SlaveHub : public HubChip {
 protected:
  void SetUp() override {
    Build();
    HubVendorConfig config;
    config.bootFromFlash = true;
    slave_ = &sim::AttachSlaveHub(*vendor_, usb::HubStringsBuilder("4725", 31).Build(), config, "panel");
  }
  // A valid hub region of `version` in bank `bank` of the slave's hub code.
  Bytes Region(uint16_t version) {
    return sim::hub::BuildHubImage(sim::hub::PlainSpec(ChipId::kZq4725, 31, 0, version)).loaded;
  }
  size_t Bank(unsigned bank) { return sim::hub::BankAddresses(ChipId::kZq4725, 31, 0).at(bank); }
  Bytes BridgeCheck() { return In(kIspRead, 8, 0, 10).data; }
  Bytes Read(size_t address, uint16_t length) {
    return In(kIspRead, static_cast<uint16_t>((address >> 16) << 8 | 4), static_cast<uint16_t>(address), length).data;
  }
  uint16_t InfoVersion() {
    TransferResult r = In(kSlaveInfo, 0, 0, 13);
    EXPECT_EQ(r.error, 0u);
    return r.data.size() == 13 ? static_cast<uint16_t>(r.data[0] << 8 | r.data[1]) : 0;
  }
  sim::HubVendor* slave_ = nullptr;
};

TEST_F(SlaveHub, TheBridgeCheckOpensTheRelayAndLeavingIspClosesIt) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(Out(kMode, 1).error, 0u);
  ASSERT_EQ(Out(kIspWrite, 0x0004, 0x2000, data).error, 0u);  // the master's own flash
  EXPECT_FALSE(vendor_->relayOpen());

  EXPECT_EQ(BridgeCheck(), kBridgeOpen);
  EXPECT_TRUE(vendor_->relayOpen());
  EXPECT_TRUE(slave_->inIsp()) << "the master's ISP mode carries over";
  ASSERT_EQ(Out(kIspWrite, 0x0104, 0x0100, data).error, 0u);  // 0x10100 of the slave
  EXPECT_EQ(Read(0x10100, 8), data);
  EXPECT_EQ(Read(0x2000, 8), Bytes(8, 0xFF)) << "the master's bytes are not the slave's";

  ASSERT_EQ(Out(kMode, 0).error, 0u);
  EXPECT_FALSE(vendor_->relayOpen());
  EXPECT_FALSE(slave_->inIsp());
  EXPECT_TRUE(vendor_->inIsp()) << "the exit went to the slave";
  EXPECT_EQ(Read(0x2000, 8), data);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), slave_->flash().bytes().begin() + 0x10100));
  EXPECT_EQ(vendor_->flash().bytes()[0x10100], 0xFF);
}

TEST_F(SlaveHub, EachWayOfClosingTheRelay) {
  struct Case {
    const char* name;
    uint16_t mode;  // sent while the relay is open; 0xFFFF: the master is power-cycled
    bool slaveRestarts;
    bool masterInIsp;  // after
  };
  const Case cases[] = {
      {"leave ISP", 0, false, true},
      {"relayed mask-code switch", 2, true, true},
      {"relayed hot plug", 3, true, true},
      {"master power cycle", 0xFFFF, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(Out(kMode, 1).error, 0u);
    ASSERT_EQ(BridgeCheck(), kBridgeOpen);
    ASSERT_TRUE(slave_->inIsp());
    if (c.mode == 0xFFFF)
      vendor_->PowerCycle();
    else
      ASSERT_EQ(Out(kMode, c.mode).error, 0u);
    EXPECT_FALSE(vendor_->relayOpen());
    EXPECT_FALSE(slave_->inIsp());
    EXPECT_EQ(slave_->restarts(), c.slaveRestarts ? 1 : 0);
    EXPECT_EQ(vendor_->restarts(), 0);
    EXPECT_EQ(vendor_->inIsp(), c.masterInIsp);
  }
}

TEST_F(SlaveHub, TheInformationCarriesTheVersionTheSlaveRunsAndTheSlaveRestartsWithTheMaster) {
  EXPECT_EQ(InfoVersion(), 0x0000) << "blank banks: the mask ROM";
  slave_->flash().Load(Bank(0), Region(0x0105));
  slave_->Boot();
  EXPECT_EQ(InfoVersion(), 0x0105);
  slave_->flash().Load(Bank(1), Region(0x0210));
  EXPECT_EQ(InfoVersion(), 0x0105) << "until it restarts";
  ASSERT_EQ(Out(kMode, 3).error, 0u);  // the master's own hot plug
  Advance(1000);                       // back on the bus
  EXPECT_EQ(vendor_->restarts(), 1);
  EXPECT_EQ(slave_->runningBank(), 1u);
  EXPECT_EQ(InfoVersion(), 0x0210);
  EXPECT_EQ(Out(kSlaveInfo, 0).error, error::kGenFailure);
}

TEST_F(SlaveHub, AnUpdateThroughTheRelayBootsTheSlaveOnItsNewBank) {
  const Bytes region = Region(0x0300);
  const size_t at = Bank(1);
  EXPECT_EQ(BridgeCheck(), kBridgeOpen);
  ASSERT_EQ(Out(kMode, 1).error, 0u);
  // Erase the bank in 4 KiB sectors, then program it in 4 KiB chunks.
  for (size_t a = at; a < at + region.size(); a += 0x1000) {
    ASSERT_EQ(Out(kIspWrite, 0x2001, static_cast<uint16_t>(0x100 + 16 * ((a >> 12) & 15) + ((a >> 16) & 15))).error,
              0u);
    Advance(500);
  }
  for (size_t off = 0; off < region.size(); off += 0x1000) {
    size_t a = at + off, n = std::min<size_t>(0x1000, region.size() - off);
    ASSERT_EQ(Out(kIspWrite, static_cast<uint16_t>((a >> 16) << 8 | 4), static_cast<uint16_t>(a),
                  Bytes(region.begin() + off, region.begin() + off + n))
                  .error,
              0u);
  }
  EXPECT_EQ(Byte(kIspRead, 9), 0);
  ASSERT_EQ(Out(kMode, 3).error, 0u);  // relayed: the slave restarts, the master stays
  EXPECT_EQ(vendor_->restarts(), 0);
  EXPECT_EQ(slave_->runningBank(), 1u);
  EXPECT_EQ(InfoVersion(), 0x0300);
  EXPECT_TRUE(std::all_of(vendor_->flash().bytes().begin(), vendor_->flash().bytes().end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST(SlaveHubDescription, TheDescriptionGivesTheSlaveItsIdentityFlashAndBoot) {
  testsupport::TempDir dir;
  const Bytes region = sim::hub::BuildHubImage(sim::hub::PlainSpec(ChipId::kZq4725, 31, 0, 0x0142)).loaded;
  Bytes flash(1u << 20, 0xFF);
  std::copy(region.begin(), region.end(), flash.begin() + sim::hub::BankAddresses(ChipId::kZq4725, 31, 0).at(0));
  WriteFile(dir / "slave.bin", flash);
  const nlohmann::json slaveHub = {{"name", "panel"},
                                   {"chip", {{"number", "4725"}, {"version", 31}}},
                                   {"bootFromFlash", true},
                                   {"flash", {{"loadFrom", "slave.bin"}}}};
  WriteDockMachine(dir.path(), {{"slaveHub", slaveHub}});
  sim::Machine::LoadFile(dir / "machine.json");
  sim::HubVendor* master = sim::FindHubVendor("dock");
  sim::HubVendor* slave = sim::FindHubVendor("panel");
  ASSERT_TRUE(master && slave);
  EXPECT_EQ(master->slave(), slave);
  EXPECT_EQ(slave->runningVersion(), 0x0142);
  EXPECT_EQ(slave->flash().bytes(), flash);
  EXPECT_EQ(slave->ReportedVersion(), 0x0142);
}

}  // namespace
}  // namespace hubtest

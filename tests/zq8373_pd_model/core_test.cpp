// The ZQ8373 PD core behind a ZQ hub: frames through the hub's request 0xA8, the alert rule,
// the version formats and the SPI master, read back from the hub's I2C log, the core's frame
// and SPI logs and its flash.
#include <algorithm>
#include <string>

#include "pd_bench.h"
#include "sim/hub_image.h"

namespace pdtest {
namespace {

constexpr uint8_t kSlave = 0x60;

class CoreTest : public PdBench {
 protected:
  std::shared_ptr<sim::Zq8373Pd> Pd(uint8_t slave = kSlave, sim::Zq8373PdConfig config = {}) {
    return sim::AttachZq8373Pd(*hub_, slave, config);
  }
  // A fresh machine with one PD at kSlave fitted with the part.
  std::shared_ptr<sim::Zq8373Pd> FreshPdOn(const sim::pd::FlashPartEntry& entry) {
    SetUp();
    sim::Zq8373PdConfig config;
    config.flashPart = entry.part;
    return Pd(kSlave, config);
  }
  bool AlertOfSlot(uint8_t slot) {
    auto r = HubIn(0, static_cast<uint16_t>(slot << 8 | 1), 1);
    EXPECT_EQ(r.error, 0u);
    return r.data.size() == 1 && r.data[0] == 1;
  }
};

sim::pd::Part PdPart(uint16_t version, uint8_t seed = 1) {
  sim::pd::Part part;
  part.version = version;
  part.seed = seed;
  return part;
}

TEST_F(CoreTest, RegisterWritesAndReplyReadsReachTheSlaveInWValue) {
  auto first = Pd(0x60);
  auto second = Pd(0x62);
  hub_->i2c().ClearTransfers();
  ASSERT_EQ(HubFrame(0x62, 0x01).error, 0u);
  EXPECT_TRUE(first->Frames().empty());
  ASSERT_EQ(second->Frames().size(), 1u);
  EXPECT_EQ(second->Frames()[0].reg, 0xF0);
  EXPECT_EQ(second->Frames()[0].bytes, (Bytes{0x01, 0x00}));

  auto reply = HubIn(0x62E0, 0, 7);
  ASSERT_EQ(reply.error, 0u);
  EXPECT_EQ(reply.data, (Bytes{0x01, 5, 0, 2, 0, 0, 0}));  // mask ROM: format 0 with status1

  auto log = hub_->i2c().Transfers();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].address, 0x62);
  EXPECT_FALSE(log[0].read);
  EXPECT_EQ(log[0].data, (Bytes{0xF0, 0x01, 0x00}));
  EXPECT_EQ(log[1].data, (Bytes{0xE0}));  // the register byte, then the read after a repeated start
  EXPECT_TRUE(log[2].read);

  EXPECT_EQ(HubFrame(0x64, 0x01).error, kStalled);  // nobody there: NACK, the hub stalls
  EXPECT_EQ(HubIn(0x64E0, 0, 7).error, kStalled);
}

TEST_F(CoreTest, BasicConfigurationListsTheChain) {
  Pd(0x60);
  Pd(0x62);
  Pd(0x64);
  sim::SetZq8373ChainConfiguration(*hub_, 0x5A);
  auto r = HubIn(0, 2, 6);
  ASSERT_EQ(r.error, 0u);
  EXPECT_EQ(r.data, (Bytes{3, 0x5A, 0x60, 0x62, 0x64, 0}));
  Pd(0x66);
  EXPECT_THROW(Pd(0x68), std::invalid_argument);
  EXPECT_EQ(HubIn(0, 2, 6).data, (Bytes{4, 0x5A, 0x60, 0x62, 0x64, 0x66}));
}

// Which frames raise the alert, from a PD in ISP mode with its flash parameters set.
TEST_F(CoreTest, AlertRisesForRepliesAndAcknowledgedWritesAndErases) {
  struct Case {
    uint8_t code;
    Bytes parameters;
    bool alert;
  };
  const Case cases[] = {
      {0x01, {}, true},
      {0x21, {}, true},
      {0x11, {}, false},
      {0x89, {}, false},
      {0x82, {0x06}, false},
      {0x84, {1, 0}, false},
      {0x85, {0x82, 0, 0}, false},
      {0x86, {0, 2}, false},
      {0x87, {0, 0, 0, 0, 0}, false},
      {0x8A, {1}, false},
      {0xA2, {0x9F, 0, 3}, true},
      {0xA3, {0x03, 0, 0, 0, 0, 0, 16}, true},
      {0xA6, {0x02, 0, 0, 0, 0x10, 0, 0xAA}, true},
      {0x83, {0x20, 1, 0, 0, 1}, false},
      {0xA8, {0x20, 1, 0, 0, 2}, true},
      {0x31, {0}, false},
  };
  auto pd = Pd();
  ASSERT_EQ(HubOut(0, 1).error, 0u);  // alert reporting on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << std::hex << int(c.code));
    HubFrame(kSlave, 0x11);
    HubFrame(kSlave, 0x85, {0x82, 0, 0});
    HubOut(kSlave << 8 | 0x71, 0, {0});
    sim::Machine::Get().clock().Advance(1000);  // the flash is idle again
    ASSERT_FALSE(AlertOfSlot(0));
    ASSERT_EQ(HubFrame(kSlave, c.code, c.parameters).error, 0u);
    EXPECT_TRUE(pd->Frames().back().taken);
    EXPECT_EQ(AlertOfSlot(0), c.alert);
    EXPECT_EQ(pd->alert(), c.alert);
    HubOut(kSlave << 8 | 0x71, 0, {0});
    EXPECT_FALSE(pd->alert());
  }
}

TEST_F(CoreTest, AlertStatusReadsZeroWhileReportingIsOffAndForOtherSlots) {
  auto first = Pd(0x60);
  Pd(0x62);
  HubFrame(0x60, 0x01);
  ASSERT_TRUE(first->alert());
  EXPECT_FALSE(AlertOfSlot(0));  // reporting is off after power-on
  HubOut(0, 1);
  EXPECT_TRUE(sim::Zq8373AlertReporting(*hub_));
  EXPECT_TRUE(AlertOfSlot(0));
  EXPECT_FALSE(AlertOfSlot(1));
  EXPECT_FALSE(AlertOfSlot(3));  // an empty slot
  HubOut(0, 2);
  EXPECT_FALSE(AlertOfSlot(0));
  EXPECT_TRUE(first->alert());
  EXPECT_EQ(HubOut(0, 3).error, kStalled);
  EXPECT_EQ(HubIn(0, 7, 1).error, kStalled);
}

TEST_F(CoreTest, AnOldMaskRomRaisesNoAlertForAcknowledgedErases) {
  struct Case {
    uint8_t status1;
    bool running;  // a valid bank 0
    uint8_t code;
    bool alert;
  };
  const Case cases[] = {
      {1, false, 0xA8, false}, {2, false, 0xA8, true},  {5, false, 0xA8, true},
      {1, true, 0xA8, true},   {1, false, 0x83, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status1 " << int(c.status1) << " running " << c.running);
    SetUp();
    sim::Zq8373PdConfig config;
    config.status1 = c.status1;
    auto pd = Pd(kSlave, config);
    if (c.running) {
      pd->flash().Load(0, sim::pd::PartBytes(PdPart(0x0105)));
      pd->Boot();
    }
    HubFrame(kSlave, 0x11);
    HubFrame(kSlave, 0x85, {0x82, 0, 0});
    HubFrame(kSlave, c.code, {0x20, 1, 0, 0, 4});
    EXPECT_EQ(pd->alert(), c.alert);
    sim::Machine::Get().clock().Advance(1000);
    EXPECT_EQ(pd->Flash()[0x4000], 0xFF);  // it erased either way (the pattern is not 0xFF there)
  }
}

TEST_F(CoreTest, VersionRepliesByTheBankThatRuns) {
  struct Case {
    std::optional<uint16_t> bank0, bank1;
    Bytes version;  // the 5 data bytes of 0x01
    uint8_t block;
  };
  const Case cases[] = {
      {{}, {}, {0, 2, 0, 0, 0}, 0},
      {0x0105, {}, {1, 1, 0x01, 0x05, 2}, 1},
      {{}, 0x0203, {1, 2, 0x02, 0x03, 2}, 2},
      {0x0105, 0x0104, {1, 1, 0x01, 0x05, 2}, 1},
      {0x0105, 0x0106, {1, 2, 0x01, 0x06, 2}, 2},
      {0x0105, 0x0105, {1, 1, 0x01, 0x05, 2}, 1},  // a tie runs bank 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case block " << int(c.block) << " version " << int(c.version[3]));
    SetUp();
    auto pd = Pd();
    if (c.bank0) pd->flash().Load(0, sim::pd::PartBytes(PdPart(*c.bank0)));
    if (c.bank1) pd->flash().Load(0x10000, sim::pd::PartBytes(PdPart(*c.bank1, 2)));
    HubFrame(kSlave, 0x31, {0});  // restart: boot from the flash
    HubFrame(kSlave, 0x01);
    Bytes reply = HubReply(kSlave, 5);
    Bytes expected{0x01, 5};
    expected.insert(expected.end(), c.version.begin(), c.version.end());
    EXPECT_EQ(reply, expected);
    HubFrame(kSlave, 0x11);
    HubFrame(kSlave, 0x21);
    EXPECT_EQ(HubReply(kSlave, 3), (Bytes{0x21, 3, c.block, 1, 0}));
  }
}

TEST_F(CoreTest, MalformedAndUnpreparedFramesAreDropped) {
  auto pd = Pd();
  struct Case {
    const char* name;
    Bytes frame;  // as written to 0xF0
    bool isp, parameters;
  };
  const Case cases[] = {
      {"n larger than the bytes", {0x01, 1}, true, true},
      {"n smaller than the bytes", {0x82, 0, 6}, true, true},
      {"a count the command does not take", {0x85, 2, 0x82, 0}, true, true},
      {"unknown command", {0x55, 0}, true, true},
      {"flash command outside ISP mode", {0xA2, 3, 0x9F, 0, 3}, false, true},
      {"write without parameters", {0xA6, 7, 2, 0, 0, 0, 0, 0, 0x11}, true, false},
      {"erase without parameters", {0xA8, 5, 0x20, 1, 0, 0, 0}, true, false},
      {"read longer than the reply register", {0xA3, 7, 3, 0, 0, 0, 0, 0, 71}, true, true},
      {"write longer than a frame takes", {}, true, true},
      {"erase of an unknown unit", {0xA8, 5, 0x20, 4, 0, 0, 0}, true, true},
      {"write mode 4", {0x85, 3, 0x82, 0, 4}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubFrame(kSlave, 0x31, {0});
    if (c.isp) HubFrame(kSlave, 0x11);
    if (c.parameters) HubFrame(kSlave, 0x85, {0x82, 0, 0});
    pd->ClearLogs();
    Bytes frame = c.frame;
    if (frame.empty()) {  // 65 data bytes
      frame = {0xA6, 71, 2, 0, 0, 0, 0, 0};
      frame.resize(73, 0x11);
    }
    ASSERT_EQ(HubOut(kSlave << 8 | 0xF0, 0, frame).error, 0u);  // the PD takes the bytes
    ASSERT_EQ(pd->Frames().size(), 1u);
    EXPECT_FALSE(pd->Frames()[0].taken);
    EXPECT_FALSE(pd->alert());
    EXPECT_TRUE(pd->Spi().empty());
  }
  const Bytes flash = pd->Flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

// The read-id commands of the flash-part table, sent as a host sends them (opcode, dummy count
// 3 for a non-zero dummy flag, the answer length), give the ids of each record.
TEST_F(CoreTest, ReadIdCommandsAnswerEachPartsTableRecord) {
  for (const auto& entry : sim::pd::FlashParts()) {
    SCOPED_TRACE(entry.name);
    auto pd = FreshPdOn(entry);
    HubFrame(kSlave, 0x11);
    const uint8_t dummy = entry.p[7] ? 3 : 0;
    HubFrame(kSlave, 0xA2, {entry.p[0], dummy, entry.p[1]});
    Bytes reply = HubReply(kSlave, entry.p[1]);
    ASSERT_EQ(reply.size(), size_t{entry.p[1]} + 2);
    EXPECT_EQ(reply[0], 0xA2);
    Bytes id(reply.begin() + 2, reply.end());
    id.resize(3, 0);
    for (int i = 0; i + 1 < entry.p[7]; ++i) id[i] = 0;
    EXPECT_EQ(id, (Bytes{entry.p[2], entry.p[3], entry.p[4]}));
    ASSERT_FALSE(pd->Spi().empty());
    EXPECT_EQ(pd->Spi().back().out.size(), 1u + dummy);
  }
}

// Erase, program and read back through the frames on every part, in the write mode its record
// gives (AAI, unprotect keys, 4-byte addresses).
TEST_F(CoreTest, EraseProgramAndReadBackOnEveryPart) {
  for (const auto& entry : sim::pd::FlashParts()) {
    SCOPED_TRACE(entry.name);
    auto pd = FreshPdOn(entry);
    const uint8_t mode = entry.p[9] ? 1 : entry.p[13] ? 2 : entry.p[23] >= 4 ? 3 : 0;
    HubTurnOn(kSlave, entry, mode);
    if (entry.p[23] == 5) HubFrame(kSlave, 0x82, {entry.p[26]});
    const uint32_t address = mode == 3 ? 0x1010000 : 0x10000;
    const bool blocks = entry.p[21] & 0x10;
    const uint32_t unit = blocks ? (entry.p[19] == 0x20 ? 0x8000 : 0x10000) : 0x1000;
    const uint32_t n = address / unit;
    HubFrame(kSlave, 0xA8,
             {blocks ? entry.p[18] : uint8_t{0x20}, uint8_t(blocks ? (entry.p[19] == 0x20 ? 2 : 3) : 1),
              uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    HubOut(kSlave << 8 | 0x71, 0, {0});
    HubWaitIdle(kSlave);
    HubFrame(kSlave, 0x8A, {1});
    Bytes data(61);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i);
    HubProgram(kSlave, address + 1, data, mode, mode == 1 ? entry.p[9] : uint8_t{0x02});
    EXPECT_EQ(HubRead(kSlave, address + 1, 61, mode), data);
    const auto flash = pd->Flash();
    ASSERT_GT(flash.size(), address + 64);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + address + 1));
    EXPECT_EQ(flash[address], 0xFF);
    EXPECT_EQ(flash[address + 62], 0xFF);
  }
}

TEST_F(CoreTest, ProgramsAreCutAtThePageSizeTheHostGave) {
  struct Case {
    uint8_t p6;
    uint32_t address;
    std::vector<size_t> programs;  // data bytes of each page program
  };
  const Case cases[] = {
      {0x82, 0x1000, {64}},     {0x82, 0x10E0, {32, 32}}, {0x40, 0x1020, {32, 32}},
      {0x20, 0x1000, {32, 32}}, {0x84, 0x11F0, {16, 48}},  // 512-byte pages: the one boundary in 0x11F0-0x122F is
                                                           // 0x1200
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p6 " << std::hex << int(c.p6) << " at " << c.address);
    SetUp();
    auto pd = Pd();
    HubTurnOn(kSlave, Entry("w25q80dv"), 0);
    HubFrame(kSlave, 0x85, {c.p6, 0, 0});
    HubFrame(kSlave, 0x8A, {1});
    pd->ClearLogs();
    HubProgram(kSlave, c.address, Bytes(64, 0x5A));
    std::vector<size_t> programs;
    for (const auto& t : pd->Spi())
      if (t.out[0] == 0x02) programs.push_back(t.out.size() - 4);
    EXPECT_EQ(programs, c.programs);
  }
}

// Mode 1: the PD waits out each page program; mode 0: the next page program meets a busy flash
// and is lost, as on the wire.
TEST_F(CoreTest, CheckStatusModeDecidesWhetherBackToBackProgramsLand) {
  for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int(mode));
    SetUp();
    auto pd = Pd();
    HubTurnOn(kSlave, Entry("w25q80dv"), 0);
    HubFrame(kSlave, 0x8A, {mode});
    HubProgram(kSlave, 0x10E0, Bytes(64, 0x00));  // two pages
    HubWaitIdle(kSlave);
    auto flash = pd->Flash();
    EXPECT_EQ(flash[0x10E0], 0x00);
    EXPECT_EQ(flash[0x1100], mode == 1 ? 0x00 : 0xFF);
  }
}

TEST_F(CoreTest, UnprotectKeysLiftTheProtectionOnlyWhenRight) {
  for (uint8_t key : {uint8_t{0x98}, uint8_t{0x99}}) {
    SCOPED_TRACE(int(key));
    auto entry = Entry("sst26vf016b");
    entry.p[14] = key;
    auto pd = FreshPdOn(entry);
    ASSERT_NE(pd->flash().protectBits(), 0);
    HubTurnOn(kSlave, entry, 2);
    EXPECT_EQ(pd->parameters().unprotect, (Bytes{0x01, key, 0, 0, 0}));
    EXPECT_EQ(pd->flash().protectBits() == 0, key == 0x98);
    HubFrame(kSlave, 0x8A, {1});
    HubProgram(kSlave, 0x1000, Bytes(8, 0x12));
    EXPECT_EQ(pd->Flash()[0x1000], key == 0x98 ? 0x12 : 0xFF);
    // The keys went out each after a write enable, and no status write.
    bool statusWrite = false;
    for (const auto& t : pd->Spi()) statusWrite |= t.out[0] == 0x01;
    EXPECT_FALSE(statusWrite);
  }
}

// The running firmware lives in RAM: erasing its bank changes nothing the PD reports until a
// power cycle boots again from what the flash holds.
TEST_F(CoreTest, AnErasedRunningBankKeepsRunningUntilAPowerCycle) {
  struct Case {
    const char* name;
    bool bank1Valid;
    uint8_t blockAfter;
    uint16_t versionAfter;
  };
  const Case cases[] = {{"bank 1 left", true, 2, 0x0104}, {"nothing left: mask ROM", false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto pd = Pd();
    pd->flash().Load(0, sim::pd::PartBytes(PdPart(0x0105)));
    if (c.bank1Valid) pd->flash().Load(0x10000, sim::pd::PartBytes(PdPart(0x0104, 2)));
    pd->PowerCycle();
    ASSERT_EQ(pd->runningBlock(), 1);
    const int restarts = pd->restarts();
    HubTurnOn(kSlave, Entry("w25q80dv"), 0);
    for (uint32_t a = 0; a < 0x10000; a += 0x1000) HubErase(kSlave, a);
    ASSERT_FALSE(pd->BankVersion(0));
    EXPECT_EQ(pd->runningBlock(), 1);
    ASSERT_EQ(HubFrame(kSlave, 0x21).error, 0u);
    EXPECT_EQ(HubReply(kSlave, 3), (Bytes{0x21, 3, 1, 1, 0}));  // bank 0, in ISP mode
    ASSERT_EQ(HubFrame(kSlave, 0x01).error, 0u);
    EXPECT_EQ(HubReply(kSlave, 5), (Bytes{0x01, 5, 1, 1, 0x01, 0x05, 2}));
    pd->PowerCycle();
    EXPECT_EQ(pd->restarts(), restarts + 1);
    EXPECT_FALSE(pd->inIsp());
    EXPECT_EQ(pd->runningBlock(), c.blockAfter);
    EXPECT_EQ(pd->runningVersion(), c.versionAfter);
  }
}

TEST_F(CoreTest, ResetForgetsIspModeAndParametersAndBootsTheNewerBank) {
  auto pd = Pd();
  pd->flash().Load(0, sim::pd::PartBytes(PdPart(0x0105)));
  pd->Boot();
  HubTurnOn(kSlave, Entry("w25q80dv"), 0);
  ASSERT_TRUE(pd->inIsp());
  ASSERT_TRUE(pd->parameters().set);
  pd->flash().Load(0x10000, sim::pd::PartBytes(PdPart(0x0107, 3)));
  EXPECT_EQ(pd->runningBlock(), 1);
  HubFrame(kSlave, 0x31, {0});
  EXPECT_EQ(pd->runningBlock(), 2);
  EXPECT_EQ(pd->runningVersion(), 0x0107);
  EXPECT_FALSE(pd->inIsp());
  EXPECT_FALSE(pd->parameters().set);
  EXPECT_EQ(pd->restarts(), 1);
}

TEST_F(CoreTest, RequireIspKnobDecidesWhetherFlashFramesNeedIspMode) {
  for (bool require : {true, false}) {
    SCOPED_TRACE(require);
    SetUp();
    sim::Zq8373PdConfig config;
    config.requireIsp = require;
    auto pd = Pd(kSlave, config);
    HubFrame(kSlave, 0xA2, {0x9F, 0, 3});
    EXPECT_EQ(pd->Frames().back().taken, !require);
    EXPECT_EQ(pd->alert(), !require);
    EXPECT_EQ(pd->Spi().size(), require ? 0u : 1u);
  }
}

TEST_F(CoreTest, NeverAlertKnobKeepsTheLineLow) {
  sim::Zq8373PdConfig config;
  config.neverAlert = true;
  auto pd = Pd(kSlave, config);
  HubOut(0, 1);
  HubFrame(kSlave, 0x01);
  EXPECT_FALSE(AlertOfSlot(0));
  EXPECT_EQ(HubReply(kSlave, 5)[0], 0x01);  // the reply is there all the same
  pd->SetNeverAlert(false);
  HubFrame(kSlave, 0x01);
  EXPECT_TRUE(AlertOfSlot(0));
}

TEST_F(CoreTest, DescriptionPutsPdsOnAHubsBus) {
  sim::pd::Part part = PdPart(0x0105);
  Bytes bytes = sim::pd::PartBytes(part);
  std::string hex;
  for (uint8_t b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  nlohmann::json description = {
      {"usb",
       nlohmann::json::parse(R"({"hostControllers": [{"devices": [{"kind": "zqHub", "name": "dock", "port": 1}]}]})")},
      {"zqHubVendor",
       {{{"chip", "dock"},
         {"i2c",
          {{{"model", "zq8373Pd"},
            {"address", "0x60"},
            {"configuration", 7},
            {"status1", 1},
            {"flash", {{"part", "gd25q80c"}, {"contents", {{{"address", 0}, {"bytes", hex}}}}}}},
           {{"model", "zq8373Pd"}, {"address", "0x62"}, {"neverAlert", true}}}}}}}};
  sim::Machine::LoadJson(description);
  hub_ = sim::FindHubVendor("dock");
  hubChip_ = &hub_->chip();
  auto chain = sim::Zq8373Chain(*hub_);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->runningBlock(), 1);
  EXPECT_EQ(chain[0]->runningVersion(), 0x0105);
  EXPECT_EQ(chain[0]->config().status1, 1);
  EXPECT_EQ(chain[0]->flash().part().jedecId, 0xC84014u);
  EXPECT_TRUE(chain[1]->config().neverAlert);
  EXPECT_EQ(HubIn(0, 2, 6).data, (Bytes{2, 7, 0x60, 0x62, 0, 0}));

  description["zqHubVendor"][0]["i2c"][0]["colour"] = "red";
  EXPECT_THROW(sim::Machine::LoadJson(description), std::runtime_error);
}

}  // namespace
}  // namespace pdtest

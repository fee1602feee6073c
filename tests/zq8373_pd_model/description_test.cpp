// The example machines with ZQ8373 PDs: each loads, and its PDs run what their banks hold.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "pd_bench.h"
#include "sim/zq8372_pd.h"
#include "test_support.h"

namespace pdtest {
namespace {

// PdBench::SetUp points hubChip_ and hub_ at the hub it builds itself, and the Hub helpers send
// through hubChip_. A test that loads another machine must set both again before it calls HubIn,
// HubFrame or HubReply.
class DescriptionTest : public PdBench {};

TEST_F(DescriptionTest, ExampleBillboardsRunTheirNewerBank) {
  struct Case {
    const char* file;
    bool codesign;
    char codesignByte;
    bool bank1;
  };
  const Case cases[] = {{"zq8373-billboard.json", false, '_', true},
                        {"zq8373-billboard-codesign.json", true, '3', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    sim::Machine::LoadFile(testsupport::BinDir() / c.file);
    sim::Zq8373Billboard* board = sim::FindZq8373Billboard("pd");
    // A fatal check, because the lines below dereference the board; it also ends the loop, so a
    // failure in the first case leaves the second untested.
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->config().codesign, c.codesign);
    EXPECT_EQ(board->config().hidToolCodesign, c.codesign);
    EXPECT_EQ(board->core().config().verifiedBoot, c.codesign);
    EXPECT_EQ(board->core().runningBlock(), 1);
    EXPECT_EQ(board->core().runningVersion(), 0x0104);
    EXPECT_EQ(board->chip().device().descriptor.bcdDevice, 0x0104);
    EXPECT_EQ(board->chip().strings().dynamic.at(3), c.codesignByte);
    // Blocks count from 1 and banks from 0: block 1 is the bank at flash offset 0, block 2 the one
    // at 0x10000. In the first case bank 1 is bootable but older, 0x0103 against 0x0104, so block
    // 1 has to win. In the codesign case the boot rule finds no version in bank 1 at all.
    EXPECT_EQ(board->core().BankVersion(0x10000), c.bank1 ? std::optional<uint16_t>(0x0103) : std::nullopt);
    sim::pd::Part bank0;
    bank0.version = 0x0104;
    bank0.slave = 0x38;
    const Bytes expected = sim::pd::PartBytes(bank0), flash = board->core().Flash();
    // This form of std::equal takes its length from the first range, so just the part's own bytes
    // at the start of flash are compared and bank 1 may hold anything.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    const Bytes key = board->HeldKey();
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST_F(DescriptionTest, ExampleDocksListTheirZq8373PdsBehindTheHub) {
  struct Case {
    const char* file;
    uint8_t vendor12;
    Bytes basic;                                    // the hub's answer to the basic-configuration request
    std::vector<std::pair<uint8_t, uint16_t>> run;  // per chained PD: block and version
    bool zq8372;
  };
  // The first byte of basic equals the number of entries in run, and the slave addresses start at
  // its third byte. The loop relies on that when it takes c.basic[2 + i] as the address of PD i,
  // so 0x60 goes with the first entry of run and 0x62 with the second.
  const Case cases[] = {
      {"dock-zq8373-chain.json", '4', {2, 0, 0x60, 0x62, 0, 0}, {{1, 0x0105}, {2, 0x0104}}, false},
      {"dock-zq8373-mixed.json", '5', {1, 0, 0x60, 0, 0, 0}, {{1, 0x0105}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    sim::Machine::LoadFile(testsupport::BinDir() / c.file);
    hub_ = sim::FindHubVendor("dock");
    ASSERT_NE(hub_, nullptr);
    hubChip_ = &hub_->chip();
    const Bytes& vendor = hubChip_->strings().vendor;
    ASSERT_GT(vendor.size(), 12u);
    EXPECT_EQ(vendor[12], c.vendor12);
    EXPECT_EQ(HubIn(0, 2, 6).data, c.basic);
    auto chain = sim::Zq8373Chain(*hub_);
    // Fatal, since the loop indexes c.run and c.basic by the position in chain.
    ASSERT_EQ(chain.size(), c.run.size());
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(chain[i]->runningBlock(), c.run[i].first) << i;
      EXPECT_EQ(chain[i]->runningVersion(), c.run[i].second) << i;
      // The query frame has to go out before HubReply reads its answer, and it goes through the
      // hub, so the same block and version are checked both in the model and on the wire.
      ASSERT_EQ(HubFrame(c.basic[2 + i], 0x01).error, 0u);
      const Bytes reply = HubReply(c.basic[2 + i], 5);  // {01, 5, format 1, block, version, status1}
      EXPECT_EQ(reply.at(3), c.run[i].first) << i;
      // The version arrives high byte first: 01 05 gives 0x0105.
      EXPECT_EQ(reply.at(4) << 8 | reply.at(5), c.run[i].second) << i;
    }
    EXPECT_EQ(sim::FindZq8372Pd("dock") != nullptr, c.zq8372);
  }
}

// The sample dock's billboard PD runs 0x0104; the build's image for it is a newer part that the
// PD would boot from either bank.
TEST_F(DescriptionTest, TheSampleDocksBillboardAndItsBuiltImage) {
  sim::Machine::LoadFile(testsupport::BinDir() / "dock.json");
  sim::Zq8373Billboard* board = sim::FindZq8373Billboard("dock-pd");
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->core().runningBlock(), 1);
  EXPECT_EQ(board->core().runningVersion(), 0x0104);
  std::ifstream in(testsupport::BinDir() / "dock" / "zq8373-pd.bin", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that can't be opened reads as empty, so this check also catches an image that was not
  // built.
  ASSERT_EQ(file.size(), 0x10000u);
  EXPECT_EQ(file[256], 0x38);
  sim::Zq8373Pd pd;
  pd.flash().Load(0x10000, file);
  EXPECT_EQ(pd.BankVersion(0x10000), std::optional<uint16_t>(0x0105));
  // Loading flash doesn't choose a bank; the power cycle makes the PD boot again. Bank 0 of this
  // fresh PD was never loaded, so block 2 is the expected choice.
  pd.PowerCycle();
  EXPECT_EQ(pd.runningBlock(), 2);
}

TEST_F(DescriptionTest, BankRecipesAreChecked) {
  // Wraps one bank recipe in the smallest machine that can hold it, a hub with a single PD at
  // 0x60, and returns that PD. A recipe that is refused throws out of LoadJson, which the bad
  // cases below depend on.
  auto describe = [](const nlohmann::json& bank) {
    nlohmann::json d = {
        {"usb", nlohmann::json::parse(
                    R"({"hostControllers": [{"devices": [{"kind": "zqHub", "name": "dock", "port": 1}]}]})")},
        {"zqHubVendor",
         {{{"chip", "dock"}, {"i2c", {{{"model", "zq8373Pd"}, {"address", "0x60"}, {"banks", {bank}}}}}}}}};
    sim::Machine::LoadJson(d);
    return sim::Zq8373Chain(*sim::FindHubVendor("dock")).at(0);
  };
  // The same bank is described twice, here as JSON and below as a Part: kib 32 corresponds to size
  // 0x8000, and bank 1 to flash offset 0x10000 and block 2.
  auto pd = describe({{"bank", 1}, {"version", "0x0203"}, {"kib", 32}, {"seed", 4}, {"kind", 3}});
  sim::pd::Part part;
  part.version = 0x0203;
  part.size = 0x8000;
  part.seed = 4;
  part.kind = 3;
  const Bytes expected = sim::pd::PartBytes(part), flash = pd->Flash();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin() + 0x10000));
  EXPECT_EQ(pd->runningBlock(), 2);
  EXPECT_EQ(pd->runningVersion(), 0x0203);
  // One wrong key per recipe, so that a throw can be traced to it: a bank past 1, a size past 64
  // KiB, an unknown kind and an unknown key.
  for (const nlohmann::json& bad : {nlohmann::json{{"bank", 2}}, nlohmann::json{{"kib", 65}},
                                    nlohmann::json{{"kind", 4}}, nlohmann::json{{"colour", 1}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(describe(bad), std::runtime_error);
  }
}

}  // namespace
}  // namespace pdtest

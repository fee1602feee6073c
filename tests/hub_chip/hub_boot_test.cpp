// The hub's boot from flash, seen from the host: which bank runs after power-on and after a
// restart, and what the descriptor and the vendor strings then say.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "hub_fixture.h"
#include "sim/hub_image.h"

namespace hubtest {
namespace {

using sim::hub::ChipId;

// A bank's content: a hub region of a version, or one broken in a single way.
struct BankContent {
  enum Kind { kBlank, kValid, kWrongSum, kWrongTag, kSizeBeyondBank, kCut } kind = kBlank;
  uint16_t version = 0;
};
BankContent Valid(uint16_t version) { return {BankContent::kValid, version}; }
BankContent Broken(BankContent::Kind kind, uint16_t version = 0x0200) { return {kind, version}; }

class HubBoot : public HubChip {
 protected:
  void BuildChip(ChipId chip, const std::string& number, int revision, bool codesign = false) {
    chip_ = chip;
    revision_ = revision;
    HubVendorConfig config;
    config.bootFromFlash = true;
    config.codesign = codesign;
    usb::ZqHubOptions options;
    options.strings = usb::HubStringsBuilder(number, revision).Build();
    Build(config, options);
  }
  // Puts the content into bank `bank` of the hub code.
  void Fill(unsigned bank, BankContent content) {
    if (content.kind == BankContent::kBlank) return;
    sim::hub::ImageSpec recipe = sim::hub::PlainSpec(chip_, revision_, 0, content.version);
    if (content.kind == BankContent::kWrongSum) recipe.regions[0].sum = 0x1234;
    if (content.kind == BankContent::kWrongTag) recipe.regions[0].tag = "HOST";
    if (content.kind == BankContent::kSizeBeyondBank) recipe.regions[0].sizeKiB = 0xFF;
    Bytes region = sim::hub::BuildHubImage(recipe).loaded;
    if (content.kind == BankContent::kCut) region.resize(region.size() / 2);  // an update cut half way
    vendor_->flash().Load(sim::hub::BankAddresses(chip_, revision_, 0).at(bank), region);
  }

  // What the host reads back.
  uint16_t BcdDevice() {
    TransferResult r = usb::Tree::Get().Transfer(usb::Transport::ParentHub, hub_->usb2(), {0x80, 6, 0x0100, 0, 18}, {});
    EXPECT_EQ(r.error, 0u);
    return r.data.size() >= 14 ? static_cast<uint16_t>(r.data[12] | r.data[13] << 8) : 0;
  }
  std::string String(uint8_t index) {
    TransferResult r = usb::Tree::Get().Transfer(usb::Transport::ParentHub, hub_->usb2(),
                                                 {0x80, 6, static_cast<uint16_t>(0x0300 | index), 0x0409, 255}, {});
    EXPECT_EQ(r.error, 0u);
    std::string text;
    for (size_t i = 2; i + 1 < r.data.size(); i += 2) text.push_back(static_cast<char>(r.data[i]));
    return text;
  }
  void Restart(uint16_t mode) {
    ASSERT_EQ(Out(vendor_->config().codesign ? 0xA1 : 0x81, mode).error, 0u);
    Advance(vendor_->config().absentMs);
  }

  ChipId chip_ = ChipId::kZq4796;
  int revision_ = 50;
};

TEST_F(HubBoot, TheValidBankWithTheHigherVersionRunsElseTheMaskRom) {
  struct Case {
    const char* name;
    BankContent first, second;
    std::optional<unsigned> bank;
    uint16_t bcd;
  };
  const Case cases[] = {
      {"first newer", Valid(0x0105), Valid(0x0104), 0, 0x0105},
      {"second newer", Valid(0x0104), Valid(0x0105), 1, 0x0105},
      {"a tie runs the first", Valid(0x0210), Valid(0x0210), 0, 0x0210},
      {"only the first", Valid(0x0104), {}, 0, 0x0104},
      {"only the second", {}, Valid(0x0301), 1, 0x0301},
      {"a newer bank with a wrong sum", Valid(0x0104), Broken(BankContent::kWrongSum), 0, 0x0104},
      {"a newer bank of another tag", Broken(BankContent::kWrongTag), Valid(0x0104), 1, 0x0104},
      {"a size byte beyond the bank", Broken(BankContent::kSizeBeyondBank), Valid(0x0101), 1, 0x0101},
      {"a cut update", Valid(0x0104), Broken(BankContent::kCut), 0, 0x0104},
      {"nothing valid", Broken(BankContent::kWrongSum), Broken(BankContent::kCut), std::nullopt, 0x0400},
      {"blank", {}, {}, std::nullopt, 0x0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildChip(ChipId::kZq4796, "4796", 50);
    Fill(0, c.first);
    Fill(1, c.second);
    vendor_->PowerCycle();
    Advance(vendor_->config().absentMs);
    EXPECT_EQ(vendor_->runningBank(), c.bank);
    EXPECT_EQ(vendor_->inMaskRom(), !c.bank);
    EXPECT_EQ(BcdDevice(), c.bcd);
    std::string basic = String(0x81), dynamic = String(0x82);
    ASSERT_GE(basic.size(), 31u);
    ASSERT_GE(dynamic.size(), 11u);
    char digits[8];
    snprintf(digits, sizeof digits, "%04X", c.bank ? c.bcd : 0);
    EXPECT_EQ(basic.substr(27, 4), digits);
    EXPECT_EQ(dynamic[0], c.bank ? 'F' : 'M');
    // The ZQ4796 from version 30 says the second bank in bit 1 of its dynamic byte 10.
    EXPECT_EQ(dynamic[10], c.bank == 1u ? '2' : '0');
  }
}

TEST_F(HubBoot, EachFamilyReportsTheRunningBankWhereItsHostLooks) {
  struct Case {
    ChipId chip;
    const char* number;
    int revision;
    size_t at;
    uint8_t firstBank, secondBank;  // the byte (a raw bit or a digit) for each running bank
  };
  const Case cases[] = {
      {ChipId::kZq4710, "4710", 10, 9, '0' & ~0x10, '0' | 0x10},
      {ChipId::kZq4723, "4723", 50, 9, '0' & ~0x10, '0' | 0x10},
      {ChipId::kZq4723, "4723", 20, 9, '0' & ~0x10, '0' | 0x10},
      {ChipId::kZq4723v60, "4723", 60, 9, '0' & ~0x10, '0' | 0x10},
      {ChipId::kZq4796, "4796", 20, 9, '0' & 0x7F, '0' | 0x80},
      {ChipId::kZq4797, "4797", 10, 10, '1', '2'},
      {ChipId::kZq5300, "5300", 10, 8, '1', '2'},
      {ChipId::kZq4725, "4725", 20, 10, '1', '2'},
      {ChipId::kZq4725, "4725", 30, 10, '1', '2'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " rev " + std::to_string(c.revision));
    BuildChip(c.chip, c.number, c.revision);
    Fill(0, Valid(0x0104));
    Fill(1, Valid(0x0105));
    vendor_->Boot();
    EXPECT_EQ(vendor_->runningBank(), 1u);
    EXPECT_EQ(BcdDevice(), 0x0105);
    EXPECT_EQ(static_cast<uint8_t>(String(0x82).at(c.at)), c.secondBank);

    Fill(0, Valid(0x0106));
    vendor_->Boot();
    EXPECT_EQ(vendor_->runningBank(), 0u);
    EXPECT_EQ(BcdDevice(), 0x0106);
    EXPECT_EQ(static_cast<uint8_t>(String(0x82).at(c.at)), c.firstBank);
  }
}

TEST_F(HubBoot, AfterAnUpdateAndARestartTheHostSeesWhatBoots) {
  BuildChip(ChipId::kZq4796, "4796", 50, true);
  Fill(0, Valid(0x0104));
  vendor_->Boot();
  ASSERT_EQ(BcdDevice(), 0x0104);

  // An update of the other bank that was cut: the old firmware still runs after the restart.
  Fill(1, Broken(BankContent::kCut, 0x0105));
  Restart(3);
  EXPECT_EQ(vendor_->restarts(), 1);
  EXPECT_EQ(BcdDevice(), 0x0104);
  EXPECT_EQ(String(0x82)[10], '0');

  // Written whole: the new version runs from the second bank.
  Fill(1, Valid(0x0105));
  EXPECT_EQ(BcdDevice(), 0x0104) << "nothing changes before the restart";
  Restart(3);
  EXPECT_EQ(BcdDevice(), 0x0105);
  EXPECT_EQ(String(0x81).substr(27, 4), "0105");
  EXPECT_EQ(String(0x82)[0], 'F');
  EXPECT_EQ(String(0x82)[10], '2');

  // A switch to mask code runs the mask ROM whatever the banks hold.
  Restart(2);
  EXPECT_TRUE(vendor_->inMaskRom());
  EXPECT_EQ(String(0x82)[0], 'M');
  EXPECT_EQ(BcdDevice(), 0x0400);
}

TEST_F(HubBoot, WithoutBootFromFlashTheBuiltIdentityStays) {
  Build();
  vendor_->flash().Load(0, sim::hub::BuildHubImage(sim::hub::PlainSpec(ChipId::kZq4796, 50, 0, 0x0777)).loaded);
  vendor_->PowerCycle();
  Advance(vendor_->config().absentMs);
  EXPECT_FALSE(vendor_->runningBank());
  EXPECT_EQ(hub_->usb2().descriptor.bcdDevice, usb::ZqHubOptions{}.bcdDevice);
  EXPECT_EQ(hub_->strings().basic, usb::ZqHubOptions{}.strings.basic);
}

TEST_F(HubBoot, TheDescriptionsKeysSetBootAndBusyTimes) {
  sim::Machine::Reset();
  Bytes region = sim::hub::BuildHubImage(sim::hub::PlainSpec(ChipId::kZq4796, 50, 0, 0x0123)).loaded;
  std::string hex;
  for (uint8_t b : region) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", b);
    hex += pair;
  }
  nlohmann::json description = nlohmann::json::parse(R"({
    "usb": {"hostControllers": [{"devices": [{"kind": "zqHub", "name": "dock", "port": 1}]}]},
    "zqHubVendor": [{"chip": "dock", "bootFromFlash": true, "maskRomBcdDevice": "0x0401",
                     "examineBusyMs": 250, "examineBusyReads": 0}]
  })");
  description["zqHubVendor"][0]["flash"]["contents"] = {{{"address", "0x10000"}, {"bytes", hex}}};
  sim::Machine::LoadJson(description);
  sim::HubVendor* vendor = sim::FindHubVendor("dock");
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor->runningBank(), 1u);
  EXPECT_EQ(vendor->chip().usb2().descriptor.bcdDevice, 0x0123);
  EXPECT_EQ(vendor->config().maskRomBcdDevice, 0x0401);
  EXPECT_EQ(vendor->config().examineBusyMs, 250u);
  EXPECT_EQ(vendor->config().examineBusyReads, 0);
}

}  // namespace
}  // namespace hubtest

// The TI MCU updates through the exported functions of the loaded module, with the suite's box
// on the hub's 0xC4/0xC3 requests: both passes of the IFBD, the FAN's one, and the faults that
// must end in export result 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "device_fixtures.h"
#include "sim/machine.h"
#include "test_support.h"
#include "ti_mcu_fixture.h"

namespace titest {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kIfbd = 7;                       // kind 7, index 0
constexpr uint64_t kFan = 7 | (uint64_t{1} << 32);  // kind 7, index 1

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  uint32_t x = 0x9E3779B9u ^ seed;
  for (uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// The commands written to one address, in order, each run of one command (data packets, the
// transport's own tries) as one, and the version queries of discovery left out.
Bytes Commands(uint8_t address) {
  Bytes commands;
  for (const auto& t : sim::usb::Tree::Get().log().With(0xC4)) {
    const uint8_t command = static_cast<uint8_t>(t.setup.wValue >> 8);
    if ((t.setup.wValue & 0xFF) != address || command == 0x1A) continue;
    if (!commands.empty() && commands.back() == command) continue;
    commands.push_back(command);
  }
  return commands;
}

// The data of every write packet to `address`, at the flash addresses the packets name.
std::map<uint32_t, uint8_t> Written(uint8_t address) {
  std::map<uint32_t, uint8_t> flash;
  for (const auto& t : sim::usb::Tree::Get().log().With(0xC4)) {
    if ((t.setup.wValue & 0xFF) != address || (t.setup.wValue >> 8) != 0x10) continue;
    const uint32_t at = t.data[3] | t.data[4] << 8 | t.data[5] << 16;
    for (size_t k = 6; k + 2 < t.data.size(); ++k) flash[at + static_cast<uint32_t>(k - 6)] = t.data[k];
  }
  return flash;
}

class TiExports : public ::testing::Test {
 protected:
  void SetUp() override { Build(""); }
  void TearDown() override { sdk_.UninitializeSDK(); }

  void Build(const std::string& settings) {
    if (module_) sdk_.UninitializeSDK();
    module_.reset();
    dir_.Write("ZQHub.ini", "[Log]\nDebugLevel=0x80010001\n" + settings);
    ifbd_ = Pattern(0x8000, 1);
    fan_ = Pattern(0x4000, 2);
    WriteFile("fw/ifbd.bin", ifbd_);
    WriteFile("fw/fan.bin", fan_);
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    box_ = std::make_unique<AnsweringBox>();
    box_->Install(AddTiDock().chip());
    box_->Answer(0x8B, 0x1A, {0x04, 0x03, 0x02, 0x01});
    box_->Answer(0x89, 0x1A, {0x14, 0x13, 0x12, 0x11});
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
    sdk_.InitializeSDK();
    uint64_t count = 0;
    ASSERT_EQ(sdk_.DetectUsbHub(&count), 0u);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(sdk_.GetUsbHubList(&hub_, 1), 0u);
    sim::usb::Tree::Get().log().Clear();
  }
  void WriteFile(const std::string& name, const Bytes& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<FwVersionEntry> Versions() {
    uint64_t items = 0;
    EXPECT_EQ(sdk_.QueryUsbHubFwCount(&hub_, &items), 0u);
    std::vector<FwVersionEntry> entries(items);
    if (items) {
      EXPECT_EQ(sdk_.GetUsbHubFwVersion(&hub_, entries.data(), items), 0u);
    }
    std::vector<FwVersionEntry> mcus;
    for (const FwVersionEntry& e : entries)
      if (e.kind == 7) mcus.push_back(e);
    return mcus;
  }
  uint64_t Now() const { return sim::Machine::Get().clock().NowMs(); }

  testsupport::TempDir dir_;
  Bytes ifbd_, fan_;
  std::unique_ptr<AnsweringBox> box_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

TEST_F(TiExports, DiscoveryListsBothMcusWithTheirOwnVersions) {
  const auto mcus = Versions();
  ASSERT_EQ(mcus.size(), 2u);
  EXPECT_EQ(mcus[0].index, 0u);
  EXPECT_EQ(mcus[0].version, 0x01020304u);
  EXPECT_EQ(mcus[1].index, 1u);
  EXPECT_EQ(mcus[1].version, 0x11121314u);
}

TEST_F(TiExports, TheIfbdRunsBothPassesAcrossAReopen) {
  int boots = 0;
  box_->onBoot = [&](uint8_t address) { boots += address == 0x8A; };
  const uint64_t start = Now();
  ASSERT_EQ(sdk_.UpdateFw(&hub_, kIfbd, u"fw\\ifbd.bin"), 0u);
  EXPECT_EQ(boots, 1);
  // One start of the loader, then (type 17, after the reopen) erase, data and the application.
  EXPECT_EQ(Commands(0x8A), (Bytes{0xAA, 0x15, 0x10, 0x1C}));
  EXPECT_TRUE(Commands(0x88).empty());
  // The first pass's 1.2 s, the agent's wait, the second pass's 3.2 s at least.
  EXPECT_GE(Now() - start, 1200u + 5000u + 3200u);
  const auto flash = Written(0x8A);
  ASSERT_EQ(flash.size(), 0x8000u);
  for (uint32_t k = 0; k < 0x3C00; ++k) ASSERT_EQ(flash.at(0x4400 + k), ifbd_[k]) << k;
  for (uint32_t k = 0; k < 0x4400; ++k) ASSERT_EQ(flash.at(0x10000 + k), ifbd_[0x3C00 + k]) << k;
}

TEST_F(TiExports, TheFanRunsOnePass) {
  ASSERT_EQ(sdk_.UpdateFw(&hub_, kFan, u"fw\\fan.bin"), 0u);
  EXPECT_EQ(Commands(0x88), (Bytes{0xAA, 0x15, 0x10, 0x1C}));
  EXPECT_TRUE(Commands(0x8A).empty());
  const auto flash = Written(0x88);
  ASSERT_EQ(flash.size(), 0x4000u);
  for (uint32_t k = 0; k < 0x4000; ++k) ASSERT_EQ(flash.at(0x8000 + k), fan_[k]) << k;
}

TEST_F(TiExports, FaultsEndInResultTwo) {
  struct Case {
    const char* name;
    uint64_t item;
    std::function<void(AnsweringBox&)> inject;
    Bytes commands;  // what the target still got
  } cases[] = {
      {"ifbd never ready", kIfbd, [](AnsweringBox& b) { b.stuck = {0x8B}; }, {0xAA, 0x15}},
      {"fan never ready", kFan, [](AnsweringBox& b) { b.stuck = {0x89}; }, {0xAA, 0x15}},
      {"ifbd gone between passes",
       kIfbd,
       [](AnsweringBox& b) { b.onBoot = [&b](uint8_t address) { b.gone.insert(address); }; },
       {0xAA, 0x15}},
      {"fan write refused", kFan, [](AnsweringBox& b) { b.stallAt = 0x9000; }, {0xAA, 0x15, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build("");
    c.inject(*box_);
    EXPECT_EQ(sdk_.UpdateFw(&hub_, c.item, c.item == kIfbd ? u"fw\\ifbd.bin" : u"fw\\fan.bin"), 2u);
    EXPECT_EQ(Commands(c.item == kIfbd ? 0x8A : 0x88), c.commands);
  }
}

TEST_F(TiExports, NothingIsRetriedWhateverTheRetrySetting) {
  for (const char* retries : {"-1", "0", "5"}) {
    SCOPED_TRACE(retries);
    Build(std::string("[MpOption]\nMaxRetryTimes=") + retries + "\n");
    box_->stuck = {0x89};
    EXPECT_EQ(sdk_.UpdateFw(&hub_, kFan, u"fw\\fan.bin"), 2u);
    EXPECT_EQ(Commands(0x88), (Bytes{0xAA, 0x15}));
    EXPECT_EQ(sim::usb::Tree::Get().log().With(0xC3).size(), 200u);
  }
}

TEST_F(TiExports, AnImageOfTheOtherMcusSizeIsRefusedWithNothingSent) {
  EXPECT_EQ(sdk_.UpdateFw(&hub_, kIfbd, u"fw\\fan.bin"), 2u);
  EXPECT_EQ(sdk_.UpdateFw(&hub_, kFan, u"fw\\ifbd.bin"), 2u);
  EXPECT_TRUE(sim::usb::Tree::Get().log().With(0xC4).empty());
}

}  // namespace
}  // namespace titest

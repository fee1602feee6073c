// The TI MCU updates through the exported functions against the simulated MCUs: the flashes
// read back equal the images, both versions come back through discovery, and the MCUs' faults
// end in export result 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "device_fixtures.h"
#include "sim/machine.h"
#include "sim/ti_mcu.h"
#include "sim/ti_mcu_image.h"
#include "test_support.h"
#include "ti_mcu_fixture.h"

namespace titest {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kIfbdItem = 7;
constexpr uint64_t kFanItem = 7 | (uint64_t{1} << 32);
constexpr uint32_t kOldIfbd = 0x01020304, kNewIfbd = 0x01020305;
constexpr uint32_t kOldFan = 0x02000001, kNewFan = 0x02000102;

class TiModelExports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("ZQHub.ini", "[Log]\nDebugLevel=0x80010001\n");
    newIfbd_ = sim::BuildTiMcuImage(sim::TiMcuTarget::Ifbd, kNewIfbd, 11);
    newFan_ = sim::BuildTiMcuImage(sim::TiMcuTarget::Fan, kNewFan, 12);
    WriteFile("fw/ifbd.bin", newIfbd_);
    WriteFile("fw/fan.bin", newFan_);
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    sim::HubVendor& hub = AddTiDock();
    ifbd_ = sim::AttachTiMcu(hub, sim::TiMcuConfig::Ifbd());
    fan_ = sim::AttachTiMcu(hub, sim::TiMcuConfig::Fan());
    ifbd_->LoadImage(sim::BuildTiMcuImage(sim::TiMcuTarget::Ifbd, kOldIfbd, 1));
    fan_->LoadImage(sim::BuildTiMcuImage(sim::TiMcuTarget::Fan, kOldFan, 2));
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
    sdk_.InitializeSDK();
    Detect();
  }
  void TearDown() override { sdk_.UninitializeSDK(); }

  void Detect() {
    uint64_t count = 0;
    ASSERT_EQ(sdk_.DetectUsbHub(&count), 0u);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(sdk_.GetUsbHubList(&hub_, 1), 0u);
  }
  void WriteFile(const std::string& name, const Bytes& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The versions of items {7, 0} and {7, 1} the hub list shows.
  std::pair<uint32_t, uint32_t> Versions() {
    uint64_t items = 0;
    EXPECT_EQ(sdk_.QueryUsbHubFwCount(&hub_, &items), 0u);
    std::vector<FwVersionEntry> entries(items);
    if (items) {
      EXPECT_EQ(sdk_.GetUsbHubFwVersion(&hub_, entries.data(), items), 0u);
    }
    std::pair<uint32_t, uint32_t> versions{0, 0};
    for (const FwVersionEntry& e : entries) {
      if (e.kind == 7 && e.index == 0) versions.first = e.version;
      if (e.kind == 7 && e.index == 1) versions.second = e.version;
    }
    return versions;
  }

  testsupport::TempDir dir_;
  Bytes newIfbd_, newFan_;
  std::shared_ptr<sim::TiMcu> ifbd_, fan_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

TEST_F(TiModelExports, BothMcusAreRewrittenAndShowTheirNewVersions) {
  EXPECT_EQ(Versions(), std::make_pair(kOldIfbd, kOldFan));

  ifbd_->ClearPackets();
  ASSERT_EQ(sdk_.UpdateFw(&hub_, kIfbdItem, u"fw\\ifbd.bin"), 0u);
  EXPECT_EQ(ifbd_->ApplicationImage(), newIfbd_);
  EXPECT_EQ(ifbd_->loaderEntries(), 1);
  EXPECT_EQ(ifbd_->erases(), 1);
  EXPECT_EQ(ifbd_->applicationStarts(), 1);
  EXPECT_FALSE(ifbd_->inLoader());
  EXPECT_EQ(ifbd_->bytesWritten(), 0x8000u);
  // Every packet the IFBD took was good.
  for (const sim::TiMcuPacket& p : ifbd_->Packets()) EXPECT_EQ(p.status, sim::TiMcu::kDone) << int(p.command);
  EXPECT_EQ(fan_->erases(), 0);

  ASSERT_EQ(sdk_.UpdateFw(&hub_, kFanItem, u"fw\\fan.bin"), 0u);
  EXPECT_EQ(fan_->ApplicationImage(), newFan_);
  EXPECT_EQ(fan_->loaderEntries(), 1);
  EXPECT_EQ(fan_->bytesWritten(), 0x4000u);
  EXPECT_FALSE(fan_->inLoader());
  EXPECT_EQ(ifbd_->erases(), 1);

  sdk_.UninitializeSDK();
  sdk_.InitializeSDK();
  Detect();
  EXPECT_EQ(Versions(), std::make_pair(kNewIfbd, kNewFan));
}

TEST_F(TiModelExports, TheMcusFaultsEndInTwoAndNeverInSuccess) {
  struct Case {
    const char* name;
    uint64_t item;
    std::function<void(sim::TiMcu&)> inject;
    bool fan;
  } cases[] = {
      {"ifbd never ready", kIfbdItem, [](sim::TiMcu& m) { m.NeverReady(); }, false},
      {"fan never ready", kFanItem, [](sim::TiMcu& m) { m.NeverReady(); }, true},
      {"ifbd refuses the crc", kIfbdItem, [](sim::TiMcu& m) { m.RefuseCrc(); }, false},
      {"fan refuses the crc", kFanItem, [](sim::TiMcu& m) { m.RefuseCrc(); }, true},
      {"ifbd gone between passes", kIfbdItem, [](sim::TiMcu& m) { m.GoneInLoader(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::TiMcu& target = c.fan ? *fan_ : *ifbd_;
    const Bytes before = target.ApplicationImage();
    c.inject(target);
    EXPECT_EQ(sdk_.UpdateFw(&hub_, c.item, c.fan ? u"fw\\fan.bin" : u"fw\\ifbd.bin"), 2u);
    EXPECT_EQ(target.bytesWritten(), 0u);
    EXPECT_EQ(target.applicationStarts(), 0);
    EXPECT_NE(target.ApplicationImage(), c.fan ? newFan_ : newIfbd_);
    sdk_.UninitializeSDK();
  }
}

}  // namespace
}  // namespace titest

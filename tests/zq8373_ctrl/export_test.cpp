// The ZQ8373 billboard PD through the exported functions of the loaded module: an update of
// its own firmware lands in bank 0, and after a power cycle the PD runs and shows the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "../exports/c_host.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "sim/zq8373_image.h"
#include "sim/zq8373_pd.h"
#include "test_support.h"

namespace pdtest {
namespace {

constexpr const zq_wchar_t* kImage = u"fw\\pd.bin";

class BillboardExports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("ZQHub.ini",
               "[ZQHub]\nRetryVendorCommandTimes=0\n[DevOption]\nInstTarget=Billboard\nFwTarget=ipd\n"
               "EventCompressPeriodMs=0\n");
    dir_.Write("ZqFlash_v1.fl", sim::pd::FlashTableText(sim::pd::FlashParts()));
    sim::Machine::Reset();
    testsupport::PlaceModulesIn(dir_.path());
    sim::usb::Tree& tree = sim::usb::Tree::Get();
    sim::usb::HostControllerOptions controller;
    controller.driverKeyIndex = 0;
    tree.AddHostController(controller);
    sim::usb::PdOptions options;
    options.name = "zqpd";
    options.strings = sim::usb::PdStringsBuilder().SlaveAddress(0x60).Build();
    chip_ = &sim::usb::AddZqPd(tree, {&tree.HostControllers().front()->rootHub(), 2}, options);
    sim::Zq8373BillboardConfig config;
    config.core.flashPart = sim::pd::FindFlashPart("w25q80dv");
    board_ = &sim::AttachZq8373Billboard(*chip_, config);
    board_->core().flash().Load(0, sim::pd::PartBytes(Part(0x0104, 3)));
    PowerCycle();
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }
  void TearDown() override { sdk_.UninitializeSDK(); }

  // The PD boots again and comes back on the bus showing what it runs.
  void PowerCycle() {
    board_->Restart(true);
    sim::Machine::Get().clock().Advance(board_->config().resetAbsentMs + 100);
  }
  static sim::pd::Part Part(uint16_t version, uint8_t seed) {
    sim::pd::Part part;
    part.version = version;
    part.slave = 0x60;
    part.size = 0x8000;
    part.seed = seed;
    return part;
  }
  std::optional<FwVersionEntry> DetectPd() {
    sdk_.InitializeSDK();
    uint64_t count = 0;
    EXPECT_EQ(sdk_.DetectUsbHub(&count), 0u);
    EXPECT_EQ(count, 1u);
    hubs_.assign(1, UsbHubRecord{});
    EXPECT_EQ(sdk_.GetUsbHubList(hubs_.data(), 1), 0u);
    uint64_t items = 0;
    EXPECT_EQ(sdk_.QueryUsbHubFwCount(&hubs_[0], &items), 0u);
    std::vector<FwVersionEntry> entries(items);
    if (items) EXPECT_EQ(sdk_.GetUsbHubFwVersion(&hubs_[0], entries.data(), items), 0u);
    for (const FwVersionEntry& e : entries)
      if (e.kind == 2) return e;
    return std::nullopt;
  }

  testsupport::TempDir dir_;
  sim::usb::ZqPdChip* chip_ = nullptr;
  sim::Zq8373Billboard* board_ = nullptr;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  std::vector<UsbHubRecord> hubs_;
};

TEST_F(BillboardExports, UpdateWritesBank0AndThePowerCycledPdRunsIt) {
  const auto before = DetectPd();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->version, 0x0104u);
  sim::pd::ImageRecipe recipe;
  recipe.parts = {Part(0x0106, 7)};
  const auto image = sim::pd::BuildImage(recipe);
  const auto part = sim::pd::PartBytes(recipe.parts[0]);
  std::vector<uint8_t> file = image.file;
  file.resize(std::max<size_t>(file.size(), 0x1000), 0xFF);
  dir_.Write("fw/pd.bin", std::string(file.begin(), file.end()));
  ASSERT_EQ(sdk_.UpdateFw(&hubs_[0], 2, kImage), 0u);
  const auto flash = board_->core().Flash();
  EXPECT_TRUE(std::equal(part.begin(), part.end(), flash.begin()));
  EXPECT_EQ(board_->core().BankVersion(0), 0x0106);

  sdk_.UninitializeSDK();
  PowerCycle();
  EXPECT_EQ(board_->core().runningVersion(), 0x0106);
  const auto after = DetectPd();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->version, 0x0106u);
}

}  // namespace
}  // namespace pdtest

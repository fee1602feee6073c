// The ZQ8373 billboard PD through the exported functions of the loaded module: an update of
// its own firmware lands in bank 0, and after a power cycle the PD runs and shows the new one.
#include "machine_exports.h"

namespace pdtest {
namespace {

// Loads the module into a simulated host with one billboard PD and follows an update through the
// exported functions. SetUp writes the ini and flash table, resets the machine before adding
// devices, gives the PD a 0x0104 part in bank 0 and only then loads the module. The test detects,
// updates, shuts the SDK down, power-cycles the PD and detects again.
class BillboardExports : public MachineExports {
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
    // The flash was filled after the PD was attached, so it needs a restart to run the 0x0104
    // part.
    PowerCycle(*board_);
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }

  // The slave address 0x60 matches the one in the PD's string options.
  static sim::pd::Part Part(uint16_t version, uint8_t seed) {
    sim::pd::Part part = NewPart(2, 0x60, version, seed);
    part.size = 0x8000;
    return part;
  }

  sim::usb::ZqPdChip* chip_ = nullptr;
  sim::Zq8373Billboard* board_ = nullptr;
};

TEST_F(BillboardExports, UpdateWritesBank0AndThePowerCycledPdRunsIt) {
  EXPECT_EQ(VersionOf(Detect(), 2), 0x0104u);
  sim::pd::ImageRecipe recipe;
  recipe.parts = {Part(0x0106, 7)};
  const auto image = sim::pd::BuildImage(recipe);
  const auto part = sim::pd::PartBytes(recipe.parts[0]);
  WriteImage(image.file);
  ASSERT_EQ(sdk_.UpdateFw(&hubs_[0], 2, kImage), 0u);
  const auto flash = board_->core().Flash();
  EXPECT_TRUE(std::equal(part.begin(), part.end(), flash.begin()));
  EXPECT_EQ(board_->core().BankVersion(0), 0x0106);

  // The SDK is shut down before the restart, so the last Detect reads the PD afresh and cannot
  // answer from the first session.
  sdk_.UninitializeSDK();
  PowerCycle(*board_);
  EXPECT_EQ(board_->core().runningVersion(), 0x0106);
  EXPECT_EQ(VersionOf(Detect(), 2), 0x0106u);
}

}  // namespace
}  // namespace pdtest

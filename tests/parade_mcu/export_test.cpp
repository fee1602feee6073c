// Parade MCU updates through the exported functions against the simulated MCUs: the bank the
// MCU does not run is written, then the boot word; the MCU boots it and discovery shows its
// version; the second MCU's key reaches only it; the MCUs' faults end in export result 2 with
// the old bank still booting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "../exports/host_list.h"
#include "device_fixtures.h"
#include "parade_fake.h"
#include "sim/machine.h"
#include "sim/parade_image.h"
#include "sim/parade_mcu.h"
#include "test_support.h"

namespace paradetest {
namespace {

namespace fs = std::filesystem;
using Layout = sim::ParadeFlashLayout;

// An item key keeps the kind in its low 32 bits and the index in its high 32, so 7 | 1 << 32 names
// kind 7, index 1. Versions() looks for the same two pairs in the hub list.
constexpr uint64_t kFirstItem = 7;
constexpr uint64_t kSecondItem = 7 | (uint64_t{1} << 32);
constexpr uint32_t kOld1 = 0x010100, kOld2 = 0x010200, kNew = 0x010300, kSecondOld = 0x050100;

class ParadeExports : public ::testing::Test {
 protected:
  // The order matters: the ini and the image are on disk and both MCUs are booted before the
  // module is loaded and initialised, so the discovery in Detect() already sees them. The fault
  // test also calls this by hand to start each case afresh.
  void SetUp() override {
    // The slave addresses are hexadecimal and match the models attached below, and
    // BinFileVersion=010300 is kNew, the version built into the image.
    dir_.Write("ZQHub.ini",
               "[Log]\nDebugLevel=0x80010001\n[MCU]\nSlaveAddr=10\nBinFile=fw\\parade.bin\nBinFileVersion=010300\n"
               "[MCU2]\nSlaveAddr=90\nBinFile=fw\\parade.bin\nBinFileVersion=010300\n");
    image_ = sim::BuildParadeBank(kNew, 21);
    fs::create_directories(dir_ / "fw");
    std::ofstream(dir_ / "fw/parade.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
    devicetest::PlaceModulesIn(dir_.path());
    devicetest::FreshMachine();
    sim::HubVendor& hub = AddParadeDock();
    first_ = sim::AttachParadeMcu(hub);
    second_ = sim::AttachParadeMcu(hub, {.address = 0x90, .fifo = 2});
    first_->LoadFlash(0, sim::BuildParadeRom({.bootWord = 1, .bank1 = kOld1, .bank2 = kOld2}));
    second_->LoadFlash(0, sim::BuildParadeRom({.bootWord = 1, .bank1 = kSecondOld, .seed = 3}));
    // The power cycle makes each model boot from the ROM just loaded, so its boot bank and version
    // come from that flash.
    first_->PowerCycle();
    second_->PowerCycle();
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
    sdk_.InitializeSDK();
    Detect();
    // Discovery talks to the MCUs as well; clearing the logs here leaves only an update's own
    // transactions for the tests to inspect.
    first_->ClearLogs();
    second_->ClearLogs();
  }
  void TearDown() override { sdk_.UninitializeSDK(); }

  void Detect() { entries_ = exporthost::ListOneHub(sdk_, hub_); }
  // Restarting the SDK makes it discover the hub anew, so the versions compared afterwards are
  // read from the MCUs and not left from the first listing. It refills hub_ too, which UpdateFw
  // takes.
  void Redetect() {
    sdk_.UninitializeSDK();
    sdk_.InitializeSDK();
    Detect();
  }
  // The versions of items {7, 0} and {7, 1} the hub list showed.
  std::pair<uint32_t, uint32_t> Versions() const {
    // An item the list does not show stays 0, which equals none of the versions used here, so a
    // lost MCU fails the comparison.
    std::pair<uint32_t, uint32_t> versions{0, 0};
    for (const FwVersionEntry& e : entries_) {
      if (e.kind == 7 && e.index == 0) versions.first = e.version;
      if (e.kind == 7 && e.index == 1) versions.second = e.version;
    }
    return versions;
  }
  static Bytes Bank(const sim::ParadeMcu& mcu, uint32_t at) {
    const Bytes& b = mcu.flash().bytes();
    return Bytes(b.begin() + at, b.begin() + at + Layout::kBankBytes);
  }
  // The boot word is the four bytes at flash address 0 with the bank number in the last one: {0,
  // 0, 0, 2} selects bank 2.
  static Bytes Word(const sim::ParadeMcu& mcu) {
    return Bytes(mcu.flash().bytes().begin(), mcu.flash().bytes().begin() + 4);
  }

  testsupport::TempDir dir_;
  Bytes image_;
  std::shared_ptr<sim::ParadeMcu> first_, second_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
  std::vector<FwVersionEntry> entries_;
};

// Two updates in a row use both directions: from bank 1 the first goes to bank 2, and as the MCU
// then runs bank 2 the second goes back to bank 1.
TEST_F(ParadeExports, TheOtherBankIsWrittenThenBootedAndShownAndTheNextRunWritesTheFirst) {
  EXPECT_EQ(Versions(), std::make_pair(kOld1, kSecondOld));

  ASSERT_EQ(sdk_.UpdateFw(&hub_, kFirstItem, u"fw\\parade.bin"), 0u);
  EXPECT_EQ(Bank(*first_, Layout::kBank2), image_);
  EXPECT_EQ(Word(*first_), (Bytes{0, 0, 0, 2}));
  EXPECT_EQ(first_->bootBank(), 2);
  EXPECT_EQ(first_->version(), kNew);
  EXPECT_EQ(Bank(*first_, Layout::kBank1), sim::BuildParadeBank(kOld1, 1));  // the old bank is kept
  EXPECT_TRUE(second_->SpiLog().empty());
  Redetect();
  EXPECT_EQ(Versions(), std::make_pair(kNew, kSecondOld));

  // Without this the first run's erases of bank 2 would still be in the log and fail the address
  // check below.
  first_->ClearLogs();
  ASSERT_EQ(sdk_.UpdateFw(&hub_, kFirstItem, u"fw\\parade.bin"), 0u);
  EXPECT_EQ(Bank(*first_, Layout::kBank1), image_);
  EXPECT_EQ(Word(*first_), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(first_->bootBank(), 1);
  for (const sim::ParadeSpiTransaction& t : first_->SpiLog())
    if (t.out.size() == 4 && t.out[0] == 0x20) {
      // Opcode 0x20 erases the sector whose address follows, high byte first. Bank 2 starts at
      // 0x2D000 and is the running bank now: 20 02 C0 00 is 0x2C000 and passes, 20 02 D0 00 would
      // hit the running bank.
      EXPECT_LT(t.out[1] << 16 | t.out[2] << 8 | t.out[3], 0x2D000);
    }
  for (const std::string& note : first_->Notes()) ADD_FAILURE() << note;
}

TEST_F(ParadeExports, TheSecondMcusKeyReachesOnlyIt) {
  ASSERT_EQ(sdk_.UpdateFw(&hub_, kSecondItem, u"fw\\parade.bin"), 0u);
  // An empty log means that not even a read reached the first MCU's flash.
  EXPECT_TRUE(first_->SpiLog().empty());
  EXPECT_EQ(first_->bootBank(), 1);
  EXPECT_EQ(Bank(*second_, Layout::kBank2), image_);
  EXPECT_EQ(second_->bootBank(), 2);
  EXPECT_EQ(second_->version(), kNew);
  Redetect();
  EXPECT_EQ(Versions(), std::make_pair(kOld1, kNew));
}

TEST_F(ParadeExports, TheMcusFaultsEndInTwoWithTheOldBankBooting) {
  struct Case {
    const char* name;
    std::function<void(sim::ParadeMcu&)> inject;
  } cases[] = {
      {"busy register stuck", [](sim::ParadeMcu& m) { m.StickBusy(); }},
      {"write in progress stuck", [](sim::ParadeMcu& m) { m.flash().StickBusyAfter(5); }},
      {"an erase that fails", [](sim::ParadeMcu& m) { m.flash().FailErase(Layout::kBank2 + 0x5000); }},
      {"a NACK in the middle of the bank", [](sim::ParadeMcu& m) { m.NackAfter(20000); }},
      {"a protected flash without recipe", [](sim::ParadeMcu& m) { m.flash().SetProtect(0x1C); }},
      {"the owner never assigned", [](sim::ParadeMcu& m) { m.NeverAssignOwner(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine, new MCUs and a newly loaded module for each case keep one fault from reaching
    // the next.
    SetUp();
    const Bytes before = Word(*first_);
    c.inject(*first_);
    EXPECT_EQ(sdk_.UpdateFw(&hub_, kFirstItem, u"fw\\parade.bin"), 2u);
    // The unchanged word is what keeps bank 1 booting, however much of bank 2 was already erased
    // or written.
    EXPECT_EQ(Word(*first_), before);
    EXPECT_NE(Bank(*first_, Layout::kBank2), image_);
    // The faults are lifted on both the MCU and its flash before the power cycle, so the boot is
    // decided by what the failed update left in the flash alone.
    first_->ClearFaults();
    first_->flash().ClearFaults();
    first_->PowerCycle();
    EXPECT_EQ(first_->bootBank(), 1);
    EXPECT_EQ(first_->version(), kOld1);
    sdk_.UninitializeSDK();
  }
}

}  // namespace
}  // namespace paradetest

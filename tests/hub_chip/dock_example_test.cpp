// The example dock as the build leaves it (bin/dock.json and bin/dock): the dock hub boots from
// the flash the build made, the sample host lists it, and the flash goes back to its file.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "hub_fixture.h"
#include "machine_files.h"
#include "sim/hub_image.h"
#include "test_support.h"

namespace hubtest {
namespace {

using sim::hub::ChipId;

// The built dock, copied (the dock saves its flash back into its own folder), with a fresh
// flash as the build makes it (a run of the dock's script may have updated the built one).
class DockExample : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(testsupport::BinDir() / "dock.json", dir_ / "dock.json");
    std::filesystem::copy(testsupport::BinDir() / "dock", dir_ / "dock");
    WriteFlash(0x0105);
  }
  std::filesystem::path Flash() const { return dir_ / "dock" / "dock-flash.bin"; }
  // Both banks of the hub code at `version`; returns the bytes.
  Bytes WriteFlash(uint16_t version) {
    const Bytes rom = sim::hub::BuildHubImage(sim::hub::RomSpec(ChipId::kZq4796, 50, version)).loaded;
    WriteFile(Flash(), rom);
    return rom;
  }
  // The sample host's output with these arguments on the copied dock.
  std::string Host(const std::string& arguments) {
    const std::string command = "ZQ_SIM_MACHINE='" + (dir_ / "dock.json").string() + "' '" +
                                (testsupport::BinDir() / "zqfw_host").string() + "' " + arguments + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 4096> buffer;
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    return out;
  }
  testsupport::TempDir dir_;
};

TEST_F(DockExample, TheDockHubBootsFromItsFlashFileAndSavesItBack) {
  const Bytes made = FileBytes(Flash());
  sim::Machine::LoadFile(dir_ / "dock.json");
  sim::HubVendor* dock = sim::FindHubVendor("dock");
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(dock->runningBank(), 0u);
  EXPECT_EQ(dock->runningVersion(), 0x0105);
  EXPECT_EQ(sim::Machine::Get().ModuleFolder("zqfwkit"), dir_ / "dock");
  ASSERT_GE(dock->flash().size(), made.size());
  EXPECT_TRUE(std::equal(made.begin(), made.end(), dock->flash().bytes().begin()));
  dock->flash().Load(0x1000, Bytes{0x12, 0x34});
  sim::Machine::Reset();
  const Bytes saved = FileBytes(Flash());
  ASSERT_EQ(saved.size(), 1u << 20);
  EXPECT_EQ(saved[0x1000], 0x12);
  EXPECT_EQ(saved[0x1001], 0x34);
}

TEST_F(DockExample, TheSampleHostListsTheVersionTheFlashHolds) {
  struct Case {
    uint16_t version;
    const char* hub;
    const char* item;
  };
  for (const Case c : {Case{0x0105, "bcdDevice 0105", "firmware Hub    #1  version 00000105"},
                       Case{0x0231, "bcdDevice 0231", "firmware Hub    #1  version 00000231"}}) {
    SCOPED_TRACE(c.hub);
    const Bytes rom = WriteFlash(c.version);
    const std::string listing = Host("");
    EXPECT_NE(listing.find("Hub 1  VID 2B1D  PID 0E47  " + std::string(c.hub)), std::string::npos) << listing;
    EXPECT_NE(listing.find(c.item), std::string::npos) << listing;
    const Bytes saved = FileBytes(Flash());
    ASSERT_EQ(saved.size(), 1u << 20);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), saved.begin()));
  }
}

TEST_F(DockExample, TheSampleHostUpdatesTheDockHubAndASecondRunFindsItUpToDate) {
  const std::string make = "'" + (testsupport::BinDir() / "make_hub_image").string() +
                           "' --chip 5 --revision 50 --bonding 105 --kind 0 --version 0x0106 '" +
                           (dir_ / "dock" / "hub-0106.bin").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string update = Host("--update 1 0 0 hub-0106.bin");
  EXPECT_NE(update.find("] 100%"), std::string::npos) << update;
  EXPECT_NE(update.find("Update done."), std::string::npos) << update;
  // The image went into the flash: the bank it holds runs, in this process and the next.
  const Bytes flash = FileBytes(Flash());
  size_t banksWithTheNewVersion = 0;
  for (uint32_t bank : sim::hub::BankAddresses(ChipId::kZq4796, 50, 0))
    banksWithTheNewVersion += flash.at(bank + 270) == 0x06 && flash.at(bank + 271) == 0x01;
  EXPECT_GE(banksWithTheNewVersion, 1u);
  EXPECT_NE(Host("--reset 1").find("Reset done."), std::string::npos);
  EXPECT_NE(Host("").find("Hub 1  VID 2B1D  PID 0E47  bcdDevice 0106"), std::string::npos);
  const std::string again = Host("--update 1 0 0 hub-0106.bin");
  EXPECT_NE(again.find("{LIB} Your [Hub] firmware is up to date. (latest version)"), std::string::npos) << again;
  EXPECT_NE(again.find("Update failed."), std::string::npos) << again;
  EXPECT_EQ(FileBytes(Flash()), flash) << "nothing written the second time";
}

}  // namespace
}  // namespace hubtest

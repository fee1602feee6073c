// The script-driven MCU update through the exported functions of the loaded module, on a dock
// whose hub announces no MCU: a rule of "TargetDevice.ini" adds the script item, a relative
// settings entry names the script, and the script's requests and program update the register
// MCU behind the hub.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../exports/c_host.h"
#include "../exports/host_list.h"
#include "mcu_script_fixture.h"

namespace mcutest {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMcuItem = 7;  // kind 7, index 0
constexpr const zq_wchar_t* kImage = u"fw\\mcu.bin";
// Bytes the program phase writes through the MCU's data window, four a step.
const std::vector<uint8_t> kProgrammed = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

const char* const kScript =
    "[ENTER_ISP]\n"
    "step_1_type=setup\nstep_1_cmd=40 C6 3906 0000 0100\nstep_1_data=0A\n"
    "step_2_type=setup\nstep_2_cmd=C0 C6 3920 0000 0100\nstep_2_data=01\n"
    "[ERASE_DATA]\n"
    "step_1_type=setup\nstep_1_cmd=40 C6 3907 0000 0100\nstep_1_data=01\n"
    "step_2_type=setup\nstep_2_cmd=C0 C6 3920 0000 0100\nstep_2_data=02\n"
    "[PROGRAM_DATA]\n"
    "step_1_type=setup\nstep_1_cmd=40 C6 3910 0000 0200\nstep_1_data=0000\n"
    "step_2_type=setup\nstep_2_cmd=40 C6 3912 0000 0400\nstep_2_data=DEADBEEF\n"
    "step_3_type=setup\nstep_3_cmd=40 C6 3912 0000 0400\nstep_3_data=01234567\n"
    "step_4_type=exe\nstep_4_cmd=tools\\step.exe\nstep_4_exedir=work\nstep_4_data=..\\fw\\mcu.bin\n"
    "step_5_type=setup\nstep_5_cmd=40 C6 3912 0000 0400\nstep_5_data=89abcdef\n"
    "[EXIT_ISP]\n"
    "step_1_type=setup\nstep_1_cmd=40 C6 3906 0000 0100\nstep_1_data=00\n"
    "step_2_type=setup\nstep_2_cmd=C0 C6 3906 0000 0100\nstep_2_data=00\n";
constexpr size_t kSetupSteps = 10;

class McuExports : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dir_.path();
    dir_.Write("ZQHub.ini",
               "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n"
               "[3rdPartyModule]\nMCU=scripts\\mcu.ini\n");
    dir_.Write("scripts/mcu.ini", kScript);
    image_ = Pattern(1000, 0x21);
    WriteBytes(lib_ / "fw" / "mcu.bin", image_);
    PlaceProgram(lib_ / "tools" / kProgramName);
    fs::create_directories(lib_ / "work");
    setenv("MCU_STEP_RECORD", (lib_ / "record.txt").c_str(), 1);
    // The host runs from elsewhere: the library's folder decides what the settings name.
    fs::create_directories(dir_ / "host");
    fs::current_path(dir_ / "host");

    mcu_ = FreshDock(lib_);
    module_ = std::make_unique<testsupport::Module>("zqfwkit.so");
    ASSERT_EQ(ZqResolveExports(module_->handle(), &sdk_), 16);
  }
  void TearDown() override {
    sdk_.UninitializeSDK();
    fs::current_path(fs::temp_directory_path());
  }

  void Rule() { dir_.Write("TargetDevice.ini", "[Dev1]\nGroupId=1\nChipId=ZQ4796\nExtendFwType=mcu\n"); }

  // InitializeSDK, the one hub, its firmware versions.
  std::vector<FwVersionEntry> Detect() {
    sdk_.InitializeSDK();
    return exporthost::ListOneHub(sdk_, hub_);
  }

  static std::optional<FwVersionEntry> Mcu(const std::vector<FwVersionEntry>& entries) {
    for (const FwVersionEntry& e : entries)
      if (e.kind == 7) return e;
    return std::nullopt;
  }

  // UpdateFw of the MCU item, with what the log said.
  uint32_t Update(std::string& log) {
    sim::usb::Tree::Get().log().Clear();
    mcu_->ClearWrites();
    testing::internal::CaptureStdout();
    const uint32_t result = sdk_.UpdateFw(&hub_, kMcuItem, kImage);
    fflush(stdout);
    log = testing::internal::GetCapturedStdout();
    return result;
  }

  testsupport::TempDir dir_;
  fs::path lib_;
  std::vector<uint8_t> image_;
  std::shared_ptr<sim::RegisterMcu> mcu_;
  std::unique_ptr<testsupport::Module> module_;
  ZqExports sdk_{};
  UsbHubRecord hub_{};
};

TEST_F(McuExports, WithoutTheRuleTheDockListsNoMcu) {
  EXPECT_FALSE(Mcu(Detect()));
  std::string log;
  EXPECT_EQ(Update(log), 2u);
  EXPECT_TRUE(mcu_->Writes().empty());
}

TEST_F(McuExports, WithoutAScriptTheUpdateIsNotSupportedAndSendsNothing) {
  dir_.Write("ZQHub.ini", "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n");
  Rule();
  ASSERT_TRUE(Mcu(Detect()));
  std::string log;
  EXPECT_EQ(Update(log), 2u);
  EXPECT_NE(log.find("Update MCU firmware does not support!"), std::string::npos) << log;
  EXPECT_TRUE(sim::usb::Tree::Get().log().With(0xC6).empty());
  EXPECT_TRUE(mcu_->Writes().empty());
  EXPECT_FALSE(fs::exists(lib_ / "record.txt"));
}

TEST_F(McuExports, TheScriptUpdatesTheMcuPhaseByPhase) {
  Rule();
  const auto entry = Mcu(Detect());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->index, 0u);
  EXPECT_EQ(entry->version, 0xFFFFFFFFu);

  std::string log;
  ASSERT_EQ(Update(log), 0u) << log;

  // Each setup step is one relayed request; the MCU took the writes in phase order.
  EXPECT_EQ(sim::usb::Tree::Get().log().With(0xC6).size(), kSetupSteps);
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> writes;
  for (const auto& w : mcu_->Writes()) {
    EXPECT_TRUE(w.acked);
    writes.emplace_back(w.reg, w.data);
  }
  const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> expected = {
      {0x06, {0x0A}},
      {0x07, {0x01}},
      {0x10, {0x00, 0x00}},
      {0x12, {0xDE, 0xAD, 0xBE, 0xEF}},
      {0x12, {0x01, 0x23, 0x45, 0x67}},
      {0x12, {0x89, 0xAB, 0xCD, 0xEF}},
      {0x06, {0x00}},
  };
  EXPECT_EQ(writes, expected);

  // The flash holds what the steps carried, erased beyond.
  const std::vector<uint8_t> flash = mcu_->Flash();
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + kProgrammed.size()), kProgrammed);
  EXPECT_EQ(flash[kProgrammed.size()], 0xFF);
  EXPECT_EQ(mcu_->erases(), 1);
  EXPECT_FALSE(mcu_->updateMode());

  // The program ran once in its working folder with the image the script names, and copied it.
  const std::vector<StepRun> runs = ReadRuns(lib_ / "record.txt");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].cwd, fs::canonical(lib_ / "work").string());
  EXPECT_EQ(runs[0].args, std::vector<std::string>{(lib_ / "work" / "../fw/mcu.bin").string()});
  EXPECT_EQ(ReadBytes(lib_ / "work" / "written.bin"), image_);
}

// What goes wrong inside a phase stops the update before EXIT_ISP, with the code in the log.
struct FaultRow {
  const char* name;
  std::function<void(const fs::path& lib, sim::RegisterMcu&)> inject;
  std::string line;  // the failing step's line
};

const FaultRow kFaults[] = {
    {"StalledRequest",
     [](const fs::path&, sim::RegisterMcu&) {
       sim::usb::Fault fault;
       fault.action = sim::usb::Fault::Action::Stall;
       fault.bRequest = 0xC6;
       fault.nth = 3;  // the erase
       sim::usb::Tree::Get().InjectFault(fault);
     },
     "zqi::McuScriptIspCtrl::__ExecuteIspPhase at ERASE_DATA:step 1 failed(0xE0002004)!"},
    {"McuHangs", [](const fs::path&, sim::RegisterMcu& mcu) { mcu.StallAfter(3); },
     "zqi::McuScriptIspCtrl::__ExecuteIspPhase at ERASE_DATA:step 2 failed(0xE0002004)!"},
    {"HubUnpluggedMidPhase",
     [](const fs::path&, sim::RegisterMcu&) {
       sim::usb::Fault fault;
       fault.action = sim::usb::Fault::Action::Unplug;
       fault.bRequest = 0xC6;
       fault.nth = 6;  // the first data step
       sim::usb::Tree::Get().InjectFault(fault);
     },
     "zqi::McuScriptIspCtrl::__ExecuteIspPhase at PROGRAM_DATA:step 2 failed(0xE0002004)!"},
    {"ProgramExitsZero", [](const fs::path&, sim::RegisterMcu&) { setenv("MCU_STEP_EXIT", "0", 1); },
     "zqi::McuScriptIspCtrl::__ExecuteIspPhase at PROGRAM_DATA:step 4 failed(0xE0010104)!"},
    {"ProgramMissing", [](const fs::path& lib, sim::RegisterMcu&) { fs::remove(lib / "tools" / kProgramName); },
     "zqi::McuScriptIspCtrl::__ExecuteIspPhase at PROGRAM_DATA:step 4 failed(0xE0010100)!"},
};

class McuExportFaults : public McuExports, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(McuExportFaults, StopBeforeExitIsp) {
  Rule();
  ASSERT_TRUE(Mcu(Detect()));
  GetParam().inject(lib_, *mcu_);
  std::string log;
  EXPECT_EQ(Update(log), 2u);
  EXPECT_NE(log.find(GetParam().line), std::string::npos) << GetParam().line << "\n" << log;
  EXPECT_NE(log.find("zqi::McuScriptIspCtrl::Isp() ln:"), std::string::npos);
  // The mode was never set back: no write of 0x00 to the mode register reached the MCU.
  for (const auto& w : mcu_->Writes()) EXPECT_FALSE(w.reg == 0x06 && w.data == std::vector<uint8_t>{0x00});
  EXPECT_TRUE(sim::usb::Tree::Get().log().With(0xC6).size() < kSetupSteps);
}

INSTANTIATE_TEST_SUITE_P(Faults, McuExportFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mcutest

// The script-driven MCU controller against the simulated hub: one script per row, each row in
// its own process with its own library folder. A row asserts the result of Isp, the vendor
// requests the hub saw, the runs the step program recorded and lines of the log.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "device/device_filter.h"
#include "engine/device_agent.h"
#include "engine/isp_ctrl_manager.h"
#include "foundation/text.h"
#include "mcu/script/mcu_script_isp_ctrl.h"
#include "mcu_script_fixture.h"
#include "sim/hub_vendor.h"
#include "sim/usb_zq.h"

namespace mcutest {
namespace {

using namespace zqi;
namespace fs = std::filesystem;

// Where a row's texts point: $DIR the test's folder, $LIB the library's folder in it.
struct Paths {
  fs::path dir, lib;
  std::string Expand(const std::string& text) const {
    return Replace(Replace(text, "$LIB", lib.string()), "$DIR", dir.string());
  }
};

struct Row {
  const char* name;
  std::string script{};  // written where the entry points, unless empty
  ResultCode result = ZQ_NO_ERR;
  std::vector<Wire> wires{};                            // the hub's vendor requests during Isp
  std::vector<StepRun> runs{};                          // the step program's runs, paths with $LIB, $DIR
  std::vector<std::string> lines{};                     // texts the log must hold
  std::optional<std::string> entry = kScriptName;       // [3rdPartyModule] MCU; none without
  std::function<void(const Paths&)> prepare{};          // further files, folders, environment
  bool blankFolder = false;                             // the library's folder has a blank in its name
  bool copies = false;                                  // each run copied its argument to written.bin
  std::function<void(const sim::RegisterMcu&)> chip{};  // the MCU read back
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

Wire Out(uint16_t value, uint16_t index, std::vector<uint8_t> data) {
  return {0x40, 0xC6, value, index, static_cast<uint16_t>(data.size()), std::move(data)};
}

std::string Section(const std::string& name, const std::string& steps) { return "[" + name + "]\n" + steps; }

std::string Setup(int n, const std::string& cmd, const std::string& data) {
  const std::string k = "step_" + std::to_string(n) + "_";
  return k + "type=setup\n" + k + "cmd=" + cmd + "\n" + k + "data=" + data + "\n";
}

std::string Exe(int n, const std::string& cmd, const std::string& data, std::optional<std::string> exedir = {}) {
  const std::string k = "step_" + std::to_string(n) + "_";
  std::string text = k + "type=exe\n" + k + "cmd=" + cmd + "\n" + k + "data=" + data + "\n";
  if (exedir) text += k + "exedir=" + *exedir + "\n";
  return text;
}

// The mode register: 0x0A enters update mode.
const std::string kEnter = Setup(1, "40 C6 3906 0000 0100", "0A");
const Wire kEnterWire = Out(0x0639, 0, {0x0A});

void Env(const char* name, const char* value) { setenv(name, value, 1); }

void MakeFolder(const fs::path& folder) { fs::create_directories(folder); }

void WriteFile(const Paths& p, const std::string& relative) { WriteBytes(p.lib / relative, Pattern(300, 7)); }

const Row kRows[] = {
    // Nothing to run is no success, and nothing is sent.
    {.name = "NoEntry", .result = ZQ_ERR_NOT_SUPPORT, .lines = {"failed!(0xe0000002)"}, .entry = std::nullopt},
    {.name = "MissingScript",
     .result = ZQ_ERR_OPEN_FILE,
     .lines = {"zqi::McuScriptIspCtrl::__ReadIniSetting cannot read $LIB/missing.ini!"},
     .entry = "missing.ini"},
    {.name = "ScriptIsAFolder",
     .result = ZQ_ERR_OPEN_FILE,
     .entry = "folder.ini",
     .prepare = [](const Paths& p) { MakeFolder(p.lib / "folder.ini"); }},
    {.name = "NoStepInTheUpdatePhases",
     .script = Section("QUERY_FW_VERSION", kEnter) + Section("DUMP_DATA", Exe(1, kProgramName, "")) +
               Section("ENTER_ISP", "step_1_type=\n"),
     .result = ZQ_ERR_NOT_SUPPORT},
    // A relative entry is found from the library's folder, not from where the host started.
    {.name = "RelativeEntryFromTheLibrarysFolder",
     .script = Section("ENTER_ISP", kEnter),
     .wires = {kEnterWire},
     .entry = "scripts\\mcu.ini",
     .prepare =
         [](const Paths& p) {
           MakeFolder(p.dir / "elsewhere" / "scripts");
           std::ofstream(p.dir / "elsewhere" / "scripts" / "mcu.ini") << Section("ENTER_ISP", Exe(1, kProgramName, ""));
           fs::current_path(p.dir / "elsewhere");
         }},
    {.name = "OnlyExitIsp",
     .script = Section("EXIT_ISP", Setup(1, "40 C6 3906 0000 0100", "00")),
     .wires = {Out(0x0639, 0, {0x00})}},
    {.name = "AMissingStepEndsThePhase",
     .script = Section("ENTER_ISP", kEnter + Setup(3, "40 C6 3907 0000 0100", "01")),
     .wires = {kEnterWire}},
    {.name = "TypeIsComparedExactly",
     .script = Section("ENTER_ISP", kEnter + "step_2_type=Setup\nstep_2_cmd=40 C6 3907 0000 0100\nstep_2_data=01\n" +
                                        Setup(3, "40 C6 3907 0000 0100", "01")),
     .wires = {kEnterWire},
     .lines = {"zqi::McuScriptIspCtrl::__ReadIniSetting at ENTER_ISP:step 2 does not support Setup type!"}},
    {.name = "ExeWithoutCmd",
     .script = Section("ENTER_ISP", kEnter + "step_2_type=exe\nstep_2_data=fw.bin\n" + Exe(3, kProgramName, "")),
     .wires = {kEnterWire},
     .lines = {"zqi::McuScriptIspCtrl::__ReadIniSetting at ENTER_ISP:step 2 does not have value!"}},
    {.name = "OddData",
     .script = Section("ENTER_ISP", Setup(1, "40 C6 3906 0000 0100", "123")),
     .result = I2C_ERR_INVALID_PARAM,
     .lines = {"zqi::McuScriptIspCtrl::__ExecuteIspPhase at ENTER_ISP:step 1 failed(0xE0002102)!"}},
    {.name = "ShortData",
     .script = Section("ENTER_ISP", Setup(1, "40 C6 3906 0000 0200", "0A")),
     .result = I2C_ERR_INVALID_PARAM},
    {.name = "NonHexDigitOut",
     .script = Section("ENTER_ISP", Setup(1, "40 C6 3906 0000 0200", "0A1G")),
     .result = ZQ_ERR_INVALID_PARAM,
     .lines = {"zqi::McuScriptIspCtrl::__ExecuteIspPhase at ENTER_ISP:step 1 failed(0xE0000001)!"}},
    {.name = "NonHexDigitIn",
     .script = Section("ENTER_ISP", Setup(1, "C0 C6 3906 0000 0100", "x5")),
     .result = ZQ_ERR_INVALID_PARAM},
    // The written 16-bit numbers are in wire order; digits beyond wLength are not sent.
    {.name = "OutRequest",
     .script = Section("ENTER_ISP", Setup(1, "40 C6 3906 0000 0200", "0A1B")),
     .wires = {Out(0x0639, 0, {0x0A, 0x1B})}},
    {.name = "HexPrefixesAndShortNumbers",
     .script = Section("ENTER_ISP", Setup(1, "0x40 0xc6 0x3906 39 100", "0aFFEE")),
     .wires = {Out(0x0639, 0x3900, {0x0A})}},
    {.name = "FourNumbers",
     .script = Section("ENTER_ISP", Setup(1, "40 C6 3906 0000", "")),
     .result = ZQ_ERR_INVALID_PARAM,
     .lines = {"zqi::McuScriptIspCtrl::__ExecuteIspPhaseStep_Setup() ln:"}},
    // The mode register reads back 0x0A in update mode.
    {.name = "InMatches",
     .script = Section("ENTER_ISP", kEnter + Setup(2, "C0 C6 3906 0000 0100", "0a")),
     .wires = {kEnterWire, {0xC0, 0xC6, 0x0639, 0, 1, {0x0A}}}},
    {.name = "InDiffers",
     .script = Section("ENTER_ISP", Setup(1, "C0 C6 3906 0000 0100", "0A")),
     .result = ZQ_ERR_EXEC_FAILED,
     .wires = {{0xC0, 0xC6, 0x0639, 0, 1, {0x00}}}},
    {.name = "ProgramExitsOne",
     .script = Section("ENTER_ISP", Exe(1, kProgramName, "fw.bin")),
     .runs = {{"$LIB", {"$LIB/fw.bin"}}},
     .prepare = [](const Paths& p) { WriteFile(p, "fw.bin"); },
     .copies = true},
    {.name = "ProgramExitsZero",
     .script = Section("ENTER_ISP", Exe(1, kProgramName, "fw.bin")),
     .result = SE_ERR_EXIT_RETURN_UNKNOWN,
     .runs = {{"$LIB", {"$LIB/fw.bin"}}},
     .lines = {"zqi::McuScriptIspCtrl::__ExecuteIspPhaseStep_Exe failed with exit code(0x00000000)!"},
     .prepare = [](const Paths&) { Env("MCU_STEP_EXIT", "0"); }},
    {.name = "MissingProgram",
     .script = Section("ENTER_ISP", Exe(1, "missing.exe", "fw.bin")),
     .result = SE_ERR_INVOKE,
     .lines = {"ShellExecuteEx ERROR!2"}},
    {.name = "ExedirRelative",
     .script = Section("ENTER_ISP", Exe(1, kProgramName, "fw.bin", "tools\\bin")),
     .runs = {{"$LIB/tools/bin", {"$LIB/tools/bin/fw.bin"}}},
     .prepare = [](const Paths& p) { MakeFolder(p.lib / "tools" / "bin"); }},
    {.name = "ExedirAbsolute",
     .script = Section("ENTER_ISP", Exe(1, "$LIB/" + std::string(kProgramName), "fw.bin", "$DIR/work")),
     .runs = {{"$DIR/work", {"$DIR/work/fw.bin"}}},
     .prepare = [](const Paths& p) { MakeFolder(p.dir / "work"); }},
    {.name = "DataRelative",
     .script = Section("ENTER_ISP", Exe(1, kProgramName, "images\\fw.bin")),
     .runs = {{"$LIB", {"$LIB/images/fw.bin"}}},
     .prepare = [](const Paths& p) { WriteFile(p, "images/fw.bin"); },
     .copies = true},
    {.name = "DataAbsolute",
     .script = Section("ENTER_ISP", Exe(1, kProgramName, "$DIR/abs/fw.bin", "tools")),
     .runs = {{"$LIB/tools", {"$DIR/abs/fw.bin"}}},
     .prepare =
         [](const Paths& p) {
           MakeFolder(p.lib / "tools");
           WriteBytes(p.dir / "abs" / "fw.bin", Pattern(64, 1));
         },
     .copies = true},
    {.name = "DataEmpty",
     .script = Section("ENTER_ISP", Exe(1, kProgramName, "", "tools")),
     .runs = {{"$LIB/tools", {"$LIB/tools/"}}},
     .prepare = [](const Paths& p) { MakeFolder(p.lib / "tools"); }},
    {.name = "LibraryFolderWithABlank",
     .script = Section("ENTER_ISP", Exe(1, kProgramName, "fw.bin") + Exe(2, kProgramName, "")),
     .runs = {{"$LIB", {"$LIB/fw.bin"}}, {"$LIB", {"$LIB/"}}},
     .prepare = [](const Paths& p) { WriteFile(p, "fw.bin"); },
     .blankFolder = true},
    {.name = "QueryAndDumpAreNeverRun",
     .script = Section("QUERY_FW_VERSION", Setup(1, "40 C6 3907 0000 0100", "01") + Exe(2, kProgramName, "")) +
               Section("DUMP_DATA", Setup(1, "40 C6 3910 0000 0100", "02")) + Section("ENTER_ISP", kEnter),
     .wires = {kEnterWire}},
    // The phases go in their own order, whatever the file's; a failure ends the update there.
    {.name = "FourPhasesInOrder",
     .script = Section("EXIT_ISP", Setup(1, "40 C6 3906 0000 0100", "00")) +
               Section("PROGRAM_DATA", Exe(1, kProgramName, "fw.bin") + Setup(2, "40 C6 3912 0000 0100", "3C")) +
               Section("ERASE_DATA", Setup(1, "40 C6 3907 0000 0100", "01")) + Section("ENTER_ISP", kEnter),
     .wires = {kEnterWire, Out(0x0739, 0, {0x01}), Out(0x1239, 0, {0x3C}), Out(0x0639, 0, {0x00})},
     .runs = {{"$LIB", {"$LIB/fw.bin"}}},
     .chip =
         [](const sim::RegisterMcu& mcu) {
           EXPECT_EQ(mcu.erases(), 1);
           EXPECT_EQ(mcu.Flash()[0], 0x3C);
           EXPECT_EQ(mcu.Flash()[1], 0xFF);
           EXPECT_FALSE(mcu.updateMode());
         }},
    {.name = "FailureInEraseSkipsTheRest",
     .script = Section("ENTER_ISP", kEnter) + Section("ERASE_DATA", Setup(1, "40 C6 3907 0000 0100", "0x")) +
               Section("PROGRAM_DATA", Exe(1, kProgramName, "")) +
               Section("EXIT_ISP", Setup(1, "40 C6 3906 0000 0100", "00")),
     .result = ZQ_ERR_INVALID_PARAM,
     .wires = {kEnterWire},
     .lines = {"zqi::McuScriptIspCtrl::__ExecuteIspPhase at ERASE_DATA:step 1 failed(0xE0000001)!",
               "zqi::McuScriptIspCtrl::Isp() ln:"},
     .chip =
         [](const sim::RegisterMcu& mcu) {
           EXPECT_TRUE(mcu.updateMode());  // EXIT_ISP did not run
           EXPECT_EQ(mcu.erases(), 0);
         }},
};

class ScriptTable : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    paths_.dir = dir_.path();
    paths_.lib = row.blankFolder ? dir_.path() / "lib folder" : dir_.path();
    std::string settings = "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80010005\n";
    if (row.entry) settings += "[3rdPartyModule]\nMCU=" + *row.entry + "\n";
    Write("ZQHub.ini", settings);
    if (!row.script.empty()) Write(PathFromText(*row.entry), paths_.Expand(row.script));
    PlaceProgram(paths_.lib / kProgramName);
    Env("MCU_STEP_RECORD", (paths_.dir / "record.txt").c_str());
    unsetenv("MCU_STEP_EXIT");
    if (row.prepare) row.prepare(paths_);

    mcu_ = FreshDock(paths_.lib);

    agent_ = std::make_unique<DeviceAgent>();
    std::vector<std::shared_ptr<IspDeviceInfo>> devices;
    ASSERT_EQ(agent_->AcquireDevice({INST_TARGET_HUB, FW_KIND_ANY, 5, 0, 0, 0}, devices), ZQ_NO_ERR);
    ASSERT_EQ(devices.size(), 1u);
    device_ = devices[0];
  }

  void TearDown() override { fs::current_path(fs::temp_directory_path()); }

  void Write(const fs::path& relative, const std::string& text) {
    fs::create_directories((paths_.lib / relative).parent_path());
    std::ofstream(paths_.lib / relative, std::ios::binary) << text;
  }

  testsupport::TempDir dir_;
  Paths paths_;
  std::unique_ptr<DeviceAgent> agent_;
  std::shared_ptr<IspDeviceInfo> device_;
  std::shared_ptr<sim::RegisterMcu> mcu_;
};

TEST_P(ScriptTable, Isp) {
  const Row& row = GetParam();
  sim::usb::Tree::Get().log().Clear();
  testing::internal::CaptureStdout();
  ResultCode result;
  {
    McuScriptIspCtrl ctrl;  // reads the script
    result = ctrl.Isp(device_, nullptr, 0);
  }
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, row.result) << std::hex << result;
  EXPECT_EQ(VendorRequests(kHubName), row.wires);

  std::vector<StepRun> expected;
  for (StepRun run : row.runs) {
    run.cwd = fs::weakly_canonical(paths_.Expand(run.cwd)).string();
    for (auto& arg : run.args) arg = paths_.Expand(arg);
    expected.push_back(run);
  }
  std::vector<StepRun> runs = ReadRuns(paths_.dir / "record.txt");
  for (StepRun& run : runs) run.cwd = fs::weakly_canonical(run.cwd).string();
  EXPECT_EQ(runs, expected);
  if (row.copies) {
    for (const StepRun& run : runs) {
      ASSERT_FALSE(run.args.empty());
      EXPECT_EQ(ReadBytes(fs::path(run.cwd) / "written.bin"), ReadBytes(run.args[0]));
    }
  }
  if (row.chip) row.chip(*mcu_);
  for (const std::string& line : row.lines)
    EXPECT_NE(log.find(paths_.Expand(line)), std::string::npos) << paths_.Expand(line) << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mcutest

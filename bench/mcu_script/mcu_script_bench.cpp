// One update by a script of 1,000 four-byte setup steps (with the four that enter update mode,
// erase, set the address and leave) and two exe steps, the first step of the update and its
// last, against the register MCU behind the hub:
// - the control transfers against the setup steps (one each is the floor);
// - the host CPU time per setup step, reading the script included (the program's own CPU is
//   the child's and not counted);
// - the exe steps' real time against the program's own run time, and the time from the end of
//   the last program to the end of the update: a wait that lost a tick after the program ended
//   would show up to 1000 ms there.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "engine/device_agent.h"
#include "mcu/script/mcu_script_isp_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/register_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDataSteps = 1000;
constexpr int kSetupSteps = kDataSteps + 4;
constexpr int kProgramMs = 100;   // how long each run of the program lasts
constexpr double kTickMs = 1000;  // the runner's wait tick without a progress callback

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "%0*X", digits, value);
  return text;
}

std::string Setup(int n, const std::string& cmd, const std::string& data) {
  const std::string k = "step_" + std::to_string(n) + "_";
  return k + "type=setup\n" + k + "cmd=" + cmd + "\n" + k + "data=" + data + "\n";
}

std::string Exe(int n) {
  const std::string k = "step_" + std::to_string(n) + "_";
  return k + "type=exe\n" + k + "cmd=step.exe\n" + k + "data=fw.bin\n";
}

uint8_t DataByte(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// The library's folder: settings, the script, the program and the image it is handed.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zqmcubench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    std::ofstream(path / "ZQHub.ini") << "[ZQHub]\nRetryVendorCommandTimes=0\n[3rdPartyModule]\nMCU=script.ini\n";
    std::string program;
    for (int i = 0; i < kDataSteps; ++i) {
      std::string data;
      for (int b = 0; b < 4; ++b) data += Hex(DataByte(i * 4 + b), 2);
      program += Setup(i + 2, "40 C6 3912 0000 0400", data);
    }
    std::ofstream(path / "script.ini") << "[ENTER_ISP]\n"
                                       << Exe(1) << Setup(2, "40 C6 3906 0000 0100", "0A") << "[ERASE_DATA]\n"
                                       << Setup(1, "40 C6 3907 0000 0100", "01") << "[PROGRAM_DATA]\n"
                                       << Setup(1, "40 C6 3910 0000 0200", "0000") << program << "[EXIT_ISP]\n"
                                       << Setup(1, "40 C6 3906 0000 0100", "00") << Exe(2);
    std::ofstream(path / "fw.bin") << std::string(256, 'x');
    const fs::path self = fs::read_symlink("/proc/self/exe");
    fs::copy_file(self.parent_path() / "mcu_step_program", path / "step.exe");
    chmod((path / "step.exe").c_str(), 0755);
    setenv("MCU_STEP_RECORD", (path / "record.txt").c_str(), 1);
    setenv("MCU_STEP_SLEEP_MS", std::to_string(kProgramMs).c_str(), 1);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

struct Run {
  long long startNs = 0, endNs = 0;
};

std::vector<Run> ReadRuns(const fs::path& record) {
  std::ifstream in(record);
  std::vector<Run> runs;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("time ", 0) != 0) continue;
    Run run;
    std::istringstream(line.substr(5)) >> run.startNs >> run.endNs;
    runs.push_back(run);
  }
  return runs;
}

void BM_ScriptUpdate(benchmark::State& state) {
  static Folder folder;
  auto place = [] {
    sim::Machine::Get().SetModuleFolder("zqfwkit", folder.path);
    sim::Machine::Get().SetModuleFolder("mcu_script_bench", folder.path);
  };
  place();
  sim::Machine::Reset();
  place();
  auto& tree = sim::usb::Tree::Get();
  auto& hc = tree.AddHostController();
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.Bonding(105).FormatLevel('4').VendorFormat("10");
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  options.pid3 = 0;
  options.strings = strings.Build();
  auto& chip = sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, options);
  auto mcu = sim::AttachRegisterMcu(sim::AttachHubVendor(chip));

  zqi::DeviceAgent agent;
  std::vector<std::shared_ptr<zqi::IspDeviceInfo>> devices;
  if (agent.AcquireDevice({zqi::INST_TARGET_HUB, zqi::FW_KIND_ANY, 5, 0, 0, 0}, devices) != zqi::ZQ_NO_ERR ||
      devices.size() != 1) {
    state.SkipWithError("no dock");
    return;
  }
  std::shared_ptr<zqi::IspDeviceInfo> device = devices[0];
  auto& log = tree.log();

  double cpu = 0, wallMs = 0, programMs = 0, betweenMs = 0, afterEndMs = 0;
  uint64_t transfers = 0;
  for (auto _ : state) {
    log.Clear();
    fs::remove(folder.path / "record.txt");
    const double startCpu = CpuSeconds();
    const long long start = NowNs();
    zqi::ResultCode code;
    {
      zqi::McuScriptIspCtrl ctrl;  // reads the script
      code = ctrl.Isp(device, nullptr, 0);
    }
    const long long end = NowNs();
    cpu += CpuSeconds() - startCpu;
    const std::vector<Run> runs = ReadRuns(folder.path / "record.txt");
    if (code != zqi::ZQ_NO_ERR || runs.size() != 2) {
      state.SkipWithError("the update failed");
      return;
    }
    const std::vector<uint8_t> flash = mcu->Flash();
    for (size_t i = 0; i < kDataSteps * 4; ++i) {
      if (flash[i] != DataByte(i)) {
        state.SkipWithError("the MCU's flash does not hold the script's bytes");
        return;
      }
    }
    transfers += log.With(0xC6).size();
    wallMs += (end - start) / 1e6;
    programMs += ((runs[0].endNs - runs[0].startNs) + (runs[1].endNs - runs[1].startNs)) / 1e6;
    betweenMs += (runs[1].startNs - runs[0].endNs) / 1e6;  // the setup steps, between the programs
    afterEndMs += (end - runs[1].endNs) / 1e6;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const double exeMs = (wallMs - betweenMs) / n;
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["setup_steps"] = kSetupSteps;
  state.counters["transfers_vs_steps"] = static_cast<double>(transfers) / n / kSetupSteps;
  state.counters["cpu_us_per_step"] = cpu / n / kSetupSteps * 1e6;
  state.counters["exe_ms"] = exeMs;
  state.counters["program_ms"] = programMs / n;
  state.counters["exe_vs_program"] = exeMs / (programMs / n);
  state.counters["after_end_ms"] = afterEndMs / n;
  state.counters["after_end_vs_tick"] = afterEndMs / n / kTickMs;
}
BENCHMARK(BM_ScriptUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

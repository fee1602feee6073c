// What one DetectUsbHub + GetUsbHubList costs per hub on docks of 1, 8 and 32 ZQ hubs: host
// time, the machine's virtual time (the library's waits) and the calls that reached the bus.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zqfwkit.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr int kPortsPerController = 8;

// A private folder for the library's settings and logs, removed at exit.
struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqbench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    std::ofstream(path / "ZQHub.ini") << "[DevOption]\nEventCompressPeriodMs=0\n";
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// `hubs` ZQ4796 hubs, eight to a host controller, each with its own serial number.
void BuildMachine(int hubs, const std::filesystem::path& folder) {
  sim::Machine::Reset();
  auto& machine = sim::Machine::Get();
  machine.SetModuleFolder("zqfwkit", folder);
  machine.SetModuleFolder("discovery_bench", folder);
  auto& tree = sim::usb::Tree::Get();
  sim::usb::HostControllerOptions controller;
  controller.highSpeedPorts = kPortsPerController;
  controller.superSpeedPorts = 0;
  sim::usb::HostController* hc = nullptr;
  for (int i = 0; i < hubs; ++i) {
    if (i % kPortsPerController == 0) hc = &tree.AddHostController(controller);
    sim::usb::ZqHubOptions options;
    options.name = "hub" + std::to_string(i);
    options.pid3 = 0;
    options.serial = "SN-" + std::to_string(i);
    options.strings = sim::usb::HubStringsBuilder("4796", 50).Bonding(105).FormatLevel('4').VendorFormat("10").Build();
    sim::usb::AddZqHub(tree, {&hc->rootHub(), static_cast<uint8_t>(i % kPortsPerController + 1)}, options);
  }
}

void BM_Discovery(benchmark::State& state) {
  static Folder folder;
  const int hubs = static_cast<int>(state.range(0));
  BuildMachine(hubs, folder.path);
  InitializeSDK();
  auto& log = sim::usb::Tree::Get().log();
  auto& clock = sim::Machine::Get().clock();
  std::vector<UsbHubRecord> records(hubs);

  uint64_t virtualMs = 0, transfers = 0, ioctls = 0, reports = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    log.Clear();
    const uint64_t before = clock.NowMs();
    uint64_t count = 0;
    if (DetectUsbHub(&count) != ZQFW_OK || count != static_cast<uint64_t>(hubs) ||
        GetUsbHubList(records.data(), count) != ZQFW_OK) {
      state.SkipWithError("discovery did not list every hub");
      break;
    }
    virtualMs += clock.NowMs() - before;
    transfers += log.transfers.size();
    ioctls += log.ioctls.size();
    reports += log.hidReports.size();
  }
  const double hostUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  UninitializeSDK();

  const double perHub = static_cast<double>(state.iterations()) * hubs;
  if (perHub == 0) return;
  state.counters["host_us_per_hub"] = hostUs / perHub;
  state.counters["virtual_ms_per_hub"] = static_cast<double>(virtualMs) / perHub;
  state.counters["transfers_per_hub"] = static_cast<double>(transfers) / perHub;
  state.counters["ioctls_per_hub"] = static_cast<double>(ioctls) / perHub;
  state.counters["hid_reports_per_hub"] = static_cast<double>(reports) / perHub;
  state.SetItemsProcessed(static_cast<int64_t>(perHub));
}
BENCHMARK(BM_Discovery)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

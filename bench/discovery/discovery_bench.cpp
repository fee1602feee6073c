// What one DetectUsbHub + GetUsbHubList costs per hub on docks of 1 to 512 ZQ hubs, each with
// its USB 3 half, side by side on root ports (flat) or behind each other (tree): host time, the
// machine's virtual time (the library's waits) and the calls that reached the bus, per hub.
// Host time is the CPU time of the thread that runs discovery, so that other processes of a
// busy machine do not count, less the benchmark's own clearing of the machine's request log
// between runs (no host does that); host_ratio_vs_8 is the per-hub host time against the median
// of the full 8-hub runs of the same shape, so a discovery that is linear in the hubs keeps it
// near 1. Run with --benchmark_repetitions: every repetition of 8 hubs runs before the larger
// docks, and the min rows give the runs least disturbed by other load.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <zqfwkit.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr int kPortsPerController = 8;

double ThreadCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}
constexpr int kPortsPerHub = 4;
constexpr int kMaxDepth = 4;  // tree: hubs below the root port, so a port location keeps room

enum Shape { kFlat = 0, kTree = 1 };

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

sim::usb::HostController& AddController(sim::usb::Tree& tree) {
  sim::usb::HostControllerOptions controller;
  controller.highSpeedPorts = kPortsPerController;
  controller.superSpeedPorts = kPortsPerController;
  return tree.AddHostController(controller);
}

sim::usb::ZqHubChip& AddHub(sim::usb::Tree& tree, sim::usb::Port at, int i) {
  sim::usb::ZqHubOptions options;
  options.name = "hub" + std::to_string(i);
  options.ports = kPortsPerHub;
  options.serial = "SN-" + std::to_string(i);
  options.strings = sim::usb::HubStringsBuilder("4796", 50).Bonding(105).FormatLevel('4').VendorFormat("10").Build();
  return sim::usb::AddZqHub(tree, at, options);
}

// `hubs` ZQ4796 hubs with USB 2 and USB 3 halves, each with its own serial number. Flat: eight
// to a host controller, on its root ports. Tree: breadth first below the root ports of one
// controller, four to a hub, at most kMaxDepth deep (a new controller when that is full).
void BuildMachine(int hubs, Shape shape, const std::filesystem::path& folder) {
  sim::Machine::Reset();
  auto& machine = sim::Machine::Get();
  machine.SetModuleFolder("zqfwkit", folder);
  machine.SetModuleFolder("discovery_bench", folder);
  auto& tree = sim::usb::Tree::Get();
  if (shape == kFlat) {
    sim::usb::HostController* hc = nullptr;
    for (int i = 0; i < hubs; ++i) {
      if (i % kPortsPerController == 0) hc = &AddController(tree);
      AddHub(tree, {&hc->rootHub(), static_cast<uint8_t>(i % kPortsPerController + 1)}, i);
    }
    return;
  }
  std::deque<std::pair<sim::usb::Port, int>> free;  // free ports and the depth a hub there has
  for (int i = 0; i < hubs; ++i) {
    if (free.empty()) {
      auto& hc = AddController(tree);
      for (int p = 1; p <= kPortsPerController; ++p) free.push_back({{&hc.rootHub(), static_cast<uint8_t>(p)}, 1});
    }
    auto [at, depth] = free.front();
    free.pop_front();
    auto& chip = AddHub(tree, at, i);
    if (depth < kMaxDepth)
      for (int p = 1; p <= kPortsPerHub; ++p) free.push_back({{&chip.usb2(), static_cast<uint8_t>(p)}, depth + 1});
  }
}

// Per-hub host times of the 8-hub runs, by shape, with their iteration counts, for the ratio.
std::map<int, std::vector<std::pair<int64_t, double>>>& PerHubAt8() {
  static std::map<int, std::vector<std::pair<int64_t, double>>> at8;
  return at8;
}

// The median of the runs that had the most iterations: the framework's first, shorter runs only
// find the iteration count and start cold.
double MedianOfFullRuns(const std::vector<std::pair<int64_t, double>>& runs) {
  int64_t most = 0;
  for (const auto& run : runs) most = std::max(most, run.first);
  std::vector<double> values;
  for (const auto& [iterations, value] : runs)
    if (iterations == most) values.push_back(value);
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_Discovery(benchmark::State& state) {
  static Folder folder;
  const int hubs = static_cast<int>(state.range(0));
  const auto shape = static_cast<Shape>(state.range(1));
  BuildMachine(hubs, shape, folder.path);
  InitializeSDK();
  auto& log = sim::usb::Tree::Get().log();
  auto& clock = sim::Machine::Get().clock();
  std::vector<UsbHubRecord> records(hubs);

  uint64_t virtualMs = 0, transfers = 0, ioctls = 0, reports = 0;
  double clearingUs = 0;
  const double start = ThreadCpuUs();
  for (auto _ : state) {
    const double clearing = ThreadCpuUs();
    log.Clear();
    clearingUs += ThreadCpuUs() - clearing;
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
  const double hostUs = ThreadCpuUs() - start - clearingUs;
  UninitializeSDK();

  const double perHub = static_cast<double>(state.iterations()) * hubs;
  if (perHub == 0) return;
  const double hostPerHub = hostUs / perHub;
  if (hubs == 8) PerHubAt8()[shape].push_back({static_cast<int64_t>(state.iterations()), hostPerHub});
  state.SetLabel(shape == kFlat ? "flat" : "tree");
  state.counters["host_us_per_hub"] = hostPerHub;
  if (auto it = PerHubAt8().find(shape); it != PerHubAt8().end() && !it->second.empty())
    state.counters["host_ratio_vs_8"] = hostPerHub / MedianOfFullRuns(it->second);
  state.counters["virtual_ms_per_hub"] = static_cast<double>(virtualMs) / perHub;
  state.counters["transfers_per_hub"] = static_cast<double>(transfers) / perHub;
  state.counters["ioctls_per_hub"] = static_cast<double>(ioctls) / perHub;
  state.counters["hid_reports_per_hub"] = static_cast<double>(reports) / perHub;
  state.SetItemsProcessed(static_cast<int64_t>(perHub));
}
// 8 runs first in each shape, so the larger docks can report their ratio against it.
BENCHMARK(BM_Discovery)
    ->ArgNames({"hubs", "tree"})
    ->ArgsProduct({{8, 1, 32, 128, 512}, {kFlat, kTree}})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace

BENCHMARK_MAIN();

// One full 128 KiB update of the simulated Realtek PD behind the hub, for an MCM 0 PD (erase,
// write, read back) and an MCM 1 PD (write, validate):
// - the hub's control transfers against the floor: 2 a write packet (the write and its status),
//   3 a read packet (the packet, its status, the answer), 2 each for the packets around them;
// - the machine's virtual time: the update has no waits of its own and the PD finishes each
//   packet inside it, so anything above 0 ms is a wait that crept in;
// - the host CPU time per MiB moved.
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "engine/device_agent.h"
#include "pd/realtek/realtek_pd_ctrl.h"
#include "pd_dock.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/realtek_pd.h"
#include "sim/realtek_pd_image.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kImageSize = 0x20000;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

size_t Packets(size_t size, size_t chunk) {
  size_t n = 0;
  for (size_t half = 0; half * 0x10000 < size; ++half)
    n += (std::min<size_t>(size - half * 0x10000, 0x10000) + chunk - 1) / chunk;
  return n;
}

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zqrtkpdbench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    std::ofstream(path / "ZQHub.ini") << "[ZQHub]\nRetryVendorCommandTimes=0\n[Log]\nDebugLevel=0x80000000\n";
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void BM_RealtekPdUpdate(benchmark::State& state) {
  static Folder folder;
  const auto mcm = static_cast<uint8_t>(state.range(0));
  auto place = [] {
    sim::Machine::Get().SetModuleFolder("zqfwkit", folder.path);
    sim::Machine::Get().SetModuleFolder("realtek_pd_bench", folder.path);
  };
  place();
  sim::Machine::Reset();
  place();
  auto& tree = sim::usb::Tree::Get();
  tree.AddHostController();
  sim::RealtekPdConfig config;
  config.mcm = mcm;
  auto pd = rtkpdtest::AttachRunningPd(rtkpdtest::AddPdDock(), config, {.version = 0x0102, .size = kImageSize});

  zqi::DeviceAgent agent;
  std::vector<std::shared_ptr<zqi::IspDeviceInfo>> devices;
  if (agent.AcquireDevice({zqi::INST_TARGET_HUB, zqi::FW_KIND_ANY, 5, 0, 0, 0}, devices) != zqi::ZQ_NO_ERR ||
      devices.size() != 1) {
    state.SkipWithError("no dock");
    return;
  }
  zqi::DevicePtr device = devices[0];
  // No all-0xFF chunk: every write packet goes out, as the floor counts them.
  auto image = std::make_shared<zqi::FwImage>();
  image->data = sim::BuildRealtekPdImage({.version = 0x0103, .size = kImageSize, .blankLength = 0});
  image->size = image->data.size();
  image->regions.push_back({0, image->size, {zqi::FW_KIND_EPD, zqi::FW_VENDOR_REALTEK, 0, zqi::kFwVersionUnknown}});
  zqi::RealtekPdCtrl ctrl;
  auto& log = tree.log();
  auto& clock = sim::Machine::Get().clock();

  // enable, status (and its answer), flash access, [erase], writes, enable, validation | reads
  const size_t floor =
      2 + 3 + 2 + (mcm == 0 ? 2 : 0) + 2 * Packets(kImageSize, 29) + 2 + (mcm == 0 ? 3 * Packets(kImageSize, 31) : 2);
  double cpu = 0, virtualMs = 0;
  uint64_t transfers = 0;
  for (auto _ : state) {
    pd->PowerCycle();  // bank 1 runs again, so each run writes bank 2
    pd->LoadBank(2, 0, std::vector<uint8_t>(kImageSize, 0xFF));
    pd->PowerCycle();
    log.Clear();
    const uint64_t startMs = clock.NowMs();
    const double startCpu = CpuSeconds();
    const zqi::ResultCode rc = ctrl.Isp(device, image, 0);
    cpu += CpuSeconds() - startCpu;
    virtualMs += static_cast<double>(clock.NowMs() - startMs);
    transfers += log.transfers.size();
    if (rc != zqi::ISP_MSG_NEED_RESET) {
      state.SkipWithError(("update failed: " + std::to_string(rc)).c_str());
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["transfers"] = static_cast<double>(transfers) / runs;
  state.counters["transfersFloor"] = static_cast<double>(floor);
  state.counters["transfersRatio"] = static_cast<double>(transfers) / runs / static_cast<double>(floor);
  state.counters["virtualMs"] = virtualMs / runs;
  state.counters["cpuMsPerMiB"] = cpu / runs * 1000.0 / (static_cast<double>(kImageSize) / (1 << 20));
}

BENCHMARK(BM_RealtekPdUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

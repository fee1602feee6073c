// One full update of a 64 KiB ZQ8372 image by the single plan (PdRecovery on, a PD that runs
// bank 0 with a valid copy in bank 1), through the hub's 0xA9 relay to the simulated PD:
// - the 0xA9 transfers against the floor: 1024 program packets, 1 verify set-up and 1024
//   read-back packets; what is left over is the set-up (slot, state, sink hand-over, start,
//   state polls);
// - the virtual time against the waits the update must make (the 100 ms before the sink
//   status is read, the state polls 100 ms apart until the PD's start busy time is over) plus
//   the PD's own busy time (the erase its program stream starts with);
// - the host CPU per MiB of image.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "device/device_filter.h"
#include "engine/device_agent.h"
#include "engine/fw_image.h"
#include "pd/zq8372/zq_pd_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"
#include "sim/zq8372_image.h"
#include "sim/zq8372_pd.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kImageSize = 0x10000;
constexpr double kFloorTransfers = 1024 + 1 + 1024;
constexpr double kSinkWaitMs = 100, kPollMs = 100;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zq8372bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    std::ofstream(path / "ZQHub.ini") << "[ZQHub]\nRetryVendorCommandTimes=0\nPdRecovery=1\n";
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void BM_Zq8372Update(benchmark::State& state) {
  static Folder folder;
  auto place = [] {
    sim::Machine::Get().SetModuleFolder("zqfwkit", folder.path);
    sim::Machine::Get().SetModuleFolder("zq8372_pd_bench", folder.path);
  };
  place();
  sim::Machine::Reset();
  place();
  auto& tree = sim::usb::Tree::Get();
  auto& hc = tree.AddHostController();
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.Bonding(105).FormatLevel('4').VendorFormat("10").Vendor(12, '1').ServeVendor(true);
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  options.pid3 = 0;
  options.strings = strings.Build();
  auto& chip = sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, options);
  auto pd = sim::AttachZq8372Pd(sim::AttachHubVendor(chip));
  const std::vector<uint8_t> old = sim::zq8372::Image({.kib = 64, .version = 0x0104, .seed = 3});
  const std::vector<uint8_t> image = sim::zq8372::Image({.kib = 64, .version = 0x0105, .seed = 9});

  auto fwImage = std::make_shared<zqi::FwImage>();
  fwImage->data = image;
  fwImage->size = image.size();
  fwImage->regions.push_back({0, image.size(), {zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, 0, 0}});

  zqi::DeviceAgent agent;
  std::vector<std::shared_ptr<zqi::IspDeviceInfo>> devices;
  // Discovery reads the PD's versions, which fills its entry.
  if (agent.AcquireDevice({zqi::INST_TARGET_HUB, zqi::FW_KIND_ANY, 5, 0, 0, 0}, devices) != zqi::ZQ_NO_ERR ||
      devices.size() != 1 || devices[0]->pdList.empty() || devices[0]->pdList[0].status2 != 2) {
    state.SkipWithError("no dock with a ZQ8372");
    return;
  }
  std::shared_ptr<zqi::IspDeviceInfo> device = devices[0];
  auto& log = tree.log();
  auto& clock = sim::Machine::Get().clock();
  const double startBusyMs = static_cast<double>(pd->options().startBusyMs);
  const double polls = startBusyMs <= 0 ? 1 : static_cast<double>((pd->options().startBusyMs + 99) / 100);

  double cpu = 0, virtualMs = 0;
  uint64_t transfers = 0;
  zqi::ZqPdCtrl ctrl;
  for (auto _ : state) {
    state.PauseTiming();
    pd->LoadBank(0, 0, old);
    pd->LoadBank(0, 1, old);
    pd->PowerCycle();
    zqi::FwItem item{zqi::FW_KIND_EPD, zqi::FW_VENDOR_ZQ, 0, zqi::kFwVersionUnknown};
    uint32_t version = 0;
    if (ctrl.GetFwVersion(device, item, version) != zqi::ZQ_NO_ERR || device->pdList[0].runState != 1) {
      state.SkipWithError("the PD does not run bank 0 with a copy");
      return;
    }
    log.Clear();
    state.ResumeTiming();
    const double startCpu = CpuSeconds();
    const uint64_t startMs = clock.NowMs();
    const zqi::ResultCode code = ctrl.Isp(device, fwImage, 0);
    virtualMs += static_cast<double>(clock.NowMs() - startMs);
    cpu += CpuSeconds() - startCpu;
    const std::vector<uint8_t> bank = pd->Bank(0, 0);
    if (code != zqi::ISP_MSG_NEED_RESET || !std::equal(image.begin(), image.end(), bank.begin())) {
      state.SkipWithError("the update failed");
      return;
    }
    transfers += log.With(0xA9).size();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const double waitsMs = kSinkWaitMs + polls * kPollMs + static_cast<double>(pd->options().eraseMs);
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["transfers_floor"] = kFloorTransfers;
  state.counters["setup_transfers"] = static_cast<double>(transfers) / n - kFloorTransfers;
  state.counters["transfers_vs_floor"] = static_cast<double>(transfers) / n / kFloorTransfers;
  state.counters["virtual_ms"] = virtualMs / n;
  state.counters["waits_ms"] = waitsMs;
  state.counters["virtual_vs_waits"] = virtualMs / n / waitsMs;
  state.counters["cpu_ms_per_mib"] = cpu / n / (static_cast<double>(kImageSize) / (1 << 20)) * 1e3;
}
BENCHMARK(BM_Zq8372Update)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

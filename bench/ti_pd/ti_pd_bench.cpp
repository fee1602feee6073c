// One update of a TI PD behind a hub with a 64 KiB region image, through the controller:
// requests 0xAD against the floor (2 per 64 bytes per region, 8 set-up per region, the mode
// and boot-flag reads and GAID), virtual time against the waits the update must make (1 s after
// each erase, 1 ms per busy answer, 100 ms per extra mode read) plus the PD flash's erase and
// program time, and the host CPU time per MiB written (the simulated machine's included).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "device/isp_device_info.h"
#include "device/zq_device_manager.h"
#include "device/zq_hub_driver.h"
#include "hub_bench_machine.h"
#include "pd/ti/ti_pd_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/ti_pd.h"
#include "sim/ti_pd_image.h"
#include "sim/usb.h"

namespace {

constexpr size_t kRegion = 64u << 10;
// Per MiB: two requests per 64 bytes cost the simulated machine more than the hub's own writes.
constexpr double kCpuTargetS = 0.25;

void BM_TiPdRegionUpdate(benchmark::State& state) {
  static hubbench::Folder folder("[MpOption]\nRetryTimeInterval=0\n[Log]\nDebugLevel=0x80000000\n");
  sim::HubVendor* vendor = nullptr;
  zqi::DevicePtr device = hubbench::BuildMachine(folder, "ti_pd_bench", false, vendor);
  if (!device) {
    state.SkipWithError("no hub");
    return;
  }
  auto pd = sim::AttachTiPd(*vendor);
  const std::vector<uint8_t> factory = sim::tipd::MakeFlash({});
  sim::tipd::RegionRecipe recipe;
  recipe.version = 0x00020000;
  recipe.patchOffset = 0x1000;
  recipe.patchLength = kRegion - 0x1000;
  auto image = std::make_shared<zqi::FwImage>();
  image->data = sim::tipd::MakeRegion(recipe);
  image->size = image->data.size();
  image->regions.push_back({0, image->size, {zqi::FW_KIND_EPD, zqi::FW_VENDOR_TI, 0, zqi::kFwVersionUnknown}});
  zqi::TiPdCtrl ctrl;

  auto& log = sim::usb::Tree::Get().log();
  auto& clock = sim::Machine::Get().clock();
  uint64_t transfers = 0, modeReads = 0, busy = 0, virtualUs = 0, flashUs = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pd->LoadFlash(0, factory);
    clock.Advance(pd->config().bootMs);  // the last run's restart is over
    (void)pd->Mode();
    const uint64_t busyBefore = pd->busyAnswers();
    pd->flash().ResetCounters();
    log.Clear();
    state.ResumeTiming();
    const uint64_t startUs = clock.NowUs();
    const double startCpu = hubbench::CpuSeconds();
    const bool ok = ctrl.Isp(device, image, 0) == zqi::ISP_MSG_FORCE_WAIT_RESET;
    cpu += hubbench::CpuSeconds() - startCpu;
    virtualUs += clock.NowUs() - startUs;
    state.PauseTiming();
    if (!ok || pd->Flash().at(pd->RegionPointer(1) + kRegion - 1) != image->data.back()) {
      state.SkipWithError("the update failed");
      return;
    }
    for (const auto& t : log.transfers) {
      if (t.setup.bRequest != 0xAD) continue;
      ++transfers;
      if (t.setup.In() && t.setup.wValue == 0x03) ++modeReads;
    }
    busy += pd->busyAnswers() - busyBefore;
    flashUs += pd->flash().counters().busyUs;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const double minimum = 2.0 * (2.0 * (kRegion / 64) + 8) + 3;
  const double floorMs = 2 * 1000.0 + static_cast<double>(busy) / n + 100.0 * (static_cast<double>(modeReads) / n - 1) +
                         static_cast<double>(flashUs) / n / 1000.0;
  const double mib = 2.0 * kRegion / (1u << 20);
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["min_transfers"] = minimum;
  state.counters["transfers_vs_min"] = static_cast<double>(transfers) / n / minimum;
  state.counters["virtual_ms"] = static_cast<double>(virtualUs) / n / 1000.0;
  state.counters["flash_busy_ms"] = static_cast<double>(flashUs) / n / 1000.0;
  state.counters["floor_ms"] = floorMs;
  state.counters["virtual_vs_floor"] = static_cast<double>(virtualUs) / n / 1000.0 / floorMs;
  state.counters["cpu_s_per_mib"] = cpu / n / mib;
  state.counters["cpu_vs_target"] = cpu / n / mib / kCpuTargetS;
}
BENCHMARK(BM_TiPdRegionUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

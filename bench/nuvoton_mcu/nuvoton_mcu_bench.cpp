// One 32 KiB APROM update through the Nuvoton controller, over the filter driver and over HID,
// against the simulated MCU behind the hub's relay:
// - the control transfers against the floor of two (command and reply) per 56 image bytes;
// - the machine's virtual time against the fixed waits (30 ms after relay on, 100 ms sync,
//   2 s erase, 100 ms a piece) plus what the MCU's erase takes beyond its wait;
// - the host CPU time per MiB of image (the simulated machine's included).
#include <benchmark/benchmark.h>
#include <cstdio>

#include <algorithm>
#include <memory>
#include <vector>

#include "device/isp_device_info.h"
#include "device/usb_dev_info.h"
#include "device/zq_hub_driver.h"
#include "hub_bench_machine.h"
#include "mcu/nuvoton/nuvoton_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/nuvoton_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr size_t kImageSize = 32 * 1024;
constexpr double kFixedWaitsMs = 2130;
constexpr double kPieceWaitMs = 100;

void BM_NuvotonUpdate(benchmark::State& state) {
  const bool overHid = state.range(0) != 0;
  sim::Machine::Reset();
  auto& tree = sim::usb::Tree::Get();
  auto& chip = hubbench::AddDock();
  sim::NuvotonMcuConfig config;
  config.apromSize = kImageSize;
  auto mcu = sim::AttachNuvotonMcu(sim::AttachHubVendor(chip), config);

  auto device = hubbench::DockRecord(chip, overHid);
  if (!device) {
    state.SkipWithError("no dock");
    return;
  }

  auto image = hubbench::PatternImage(kImageSize);
  const double pieces = static_cast<double>((kImageSize - 48 + 55) / 56);
  const double floorTransfers = 2.0 * static_cast<double>((kImageSize + 55) / 56);

  zqi::NuvotonMcuCtrl ctrl;
  double cpu = 0, virtualMs = 0;
  uint64_t transfers = 0;
  for (auto _ : state) {
    tree.log().Clear();
    const uint64_t startMs = sim::Machine::Get().clock().NowMs();
    const double startCpu = hubbench::CpuSeconds();
    const zqi::ResultCode code = hubbench::Quietly([&] { return ctrl.Isp(device, image, 0); });
    cpu += hubbench::CpuSeconds() - startCpu;
    virtualMs += static_cast<double>(sim::Machine::Get().clock().NowMs() - startMs);
    if (code != zqi::ZQ_NO_ERR || mcu->Aprom() != image->data) {
      std::fprintf(stderr, "update: %#x, %zu bytes kept\n", code, mcu->updateWritten());
      state.SkipWithError("the update failed");
      return;
    }
    if (!hubbench::CountDockTransfers(state, overHid, transfers)) return;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  // The erase runs inside the wait after the start command; nothing else keeps the MCU busy.
  const double busyMs = std::max(0.0, static_cast<double>(config.eraseMs) - 2000.0);
  const double waitsMs = kFixedWaitsMs + kPieceWaitMs * pieces + busyMs;
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["transfers_vs_floor"] = static_cast<double>(transfers) / n / floorTransfers;
  state.counters["virtual_ms"] = virtualMs / n;
  state.counters["virtual_vs_waits"] = virtualMs / n / waitsMs;
  state.counters["cpu_ms_per_mib"] = cpu / n / (static_cast<double>(kImageSize) / (1 << 20)) * 1e3;
}
BENCHMARK(BM_NuvotonUpdate)->ArgNames({"hid"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

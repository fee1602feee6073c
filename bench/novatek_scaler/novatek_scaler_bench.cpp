// One update of a 1 MiB image into area 2 of a Novatek scaler's 16 MiB flash behind a hub,
// through the controller: control transfers against the programmer's floor (153 a 4 KiB block:
// 135 writes, one status poll pair, eight checksum pairs), virtual time against the waits the
// protocol asks for (20 ms a trigger, 5 a checksum, 2 a busy poll while the flash is busy) and
// the host CPU time per MiB (the simulated machine's included).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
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
#include "scaler/novatek/novatek_scaler_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/novatek_scaler.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr size_t kImage = 1u << 20;
constexpr double kPerBlock = 153;
constexpr double kCpuTargetS = 0.1;

// A fresh dock: the hub and the scaler behind it, tags saying area 1 runs.
std::shared_ptr<zqi::IspDeviceInfo> BuildDock(const hubbench::Folder& folder,
                                              std::shared_ptr<sim::NovatekScaler>& scaler) {
  sim::HubVendor* vendor = nullptr;
  auto device = hubbench::BuildMachine(folder, "novatek_scaler_bench", false, vendor);
  if (!device) return nullptr;
  scaler = sim::AttachNovatekScaler(*vendor, {});
  std::vector<uint8_t> tags(0x2000, 0x22);
  tags[0x0FFF] = tags[0x1FFF] = 0xAA;
  scaler->LoadFlash(0x6000, tags);
  return device;
}

void BM_NovatekUpdate(benchmark::State& state) {
  static hubbench::Folder folder("[MpOption]\nRetryTimeInterval=0\n");
  auto image = std::make_shared<zqi::FwImage>();
  image->data.resize(kImage);
  for (size_t i = 0; i < kImage; ++i) image->data[i] = static_cast<uint8_t>(i * 7 + (i >> 9) + 1);
  image->size = kImage;

  uint64_t transfers = 0, triggers = 0, checksums = 0, busyPolls = 0, virtualUs = 0, busyUs = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<sim::NovatekScaler> scaler;
    zqi::DevicePtr device = BuildDock(folder, scaler);
    zqi::NovaTekScalerCtrl ctrl;
    static int context = 0;
    const zqi::CallbackInfo host{&context, [](void*, int32_t, void*) {}};
    ctrl.SetCallback(&host);
    auto& log = sim::usb::Tree::Get().log();
    auto& clock = sim::Machine::Get().clock();
    log.Clear();
    scaler->flash().ResetCounters();
    if (!device) {
      state.SkipWithError("no dock");
      return;
    }
    state.ResumeTiming();
    const uint64_t startUs = clock.NowUs();
    const double startCpu = hubbench::CpuSeconds();
    const bool ok = ctrl.Isp(device, image, 0) == zqi::ZQ_NO_ERR && scaler->Boot().area == 2;
    cpu += hubbench::CpuSeconds() - startCpu;
    virtualUs += clock.NowUs() - startUs;
    if (!ok) {
      state.SkipWithError("the update failed");
      return;
    }
    state.PauseTiming();
    busyUs += scaler->flash().counters().busyUs;
    uint64_t polls = 0, done = 0;
    for (const auto& t : log.transfers) {
      if (t.setup.bRequest != 0x78 && t.setup.bRequest != 0x79 && t.setup.bRequest != 0x80) continue;
      ++transfers;
      if (t.setup.bRequest == 0x79 && t.setup.wValue == 0x0110 && !t.data.empty() && t.data[0] == 0x6E) ++triggers;
      if (t.setup.bRequest == 0x79 && t.setup.wValue == 0x3608) ++checksums;
      if (t.setup.bRequest == 0x80 && t.setup.wValue == 0x0F) {
        ++polls;
        if (!t.data.empty() && t.data[0] == sim::NovatekScaler::kStatusDone) ++done;
      }
    }
    busyPolls += polls - done;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  // The waits: each trigger's 20 ms and its busy polls overlap the flash's busy time, the
  // checksums come after it.
  const double waitsMs = 5.0 * static_cast<double>(checksums) / n +
                         std::max((20.0 * static_cast<double>(triggers) + 2.0 * static_cast<double>(busyPolls)) / n,
                                  static_cast<double>(busyUs) / n / 1000.0);
  const double minimum = kPerBlock * static_cast<double>(triggers) / n;
  state.counters["blocks"] = static_cast<double>(triggers) / n;
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["min_transfers"] = minimum;
  state.counters["transfers_vs_min"] = static_cast<double>(transfers) / n / minimum;
  state.counters["virtual_ms"] = static_cast<double>(virtualUs) / n / 1000.0;
  state.counters["flash_busy_ms"] = static_cast<double>(busyUs) / n / 1000.0;
  state.counters["floor_ms"] = waitsMs;
  state.counters["virtual_vs_floor"] = static_cast<double>(virtualUs) / n / 1000.0 / waitsMs;
  state.counters["cpu_s_per_mib"] = cpu / n;
  state.counters["cpu_vs_target"] = cpu / n / kCpuTargetS;
}
BENCHMARK(BM_NovatekUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

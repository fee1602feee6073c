// One 1 MiB update of the MT905x through its controller, over the filter driver and over HID,
// against the simulated MCU behind the dock's hub (which paces relayed page programs):
// - the control transfers against the floor of 168 per 4 KiB (the erase's six enable, status
//   and erase commands with one status poll after each wait, one write enable and 16 pages of
//   five pieces, the read-back's 64 reads) and seven for entry, id and exit;
// - the machine's virtual time against the fixed waits (0.2 s of entry and id steps, 10 ms
//   before each of the two status polls of a sector) plus the flash's busy time as the poll
//   steps meet it (the status write and the erase on 10 ms polls, each page program on the
//   hub's 100 µs ones);
// - the host CPU time per MiB of image (the simulated machine's included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "device/isp_device_info.h"
#include "device/usb_dev_info.h"
#include "device/zq_hub_driver.h"
#include "engine/fw_image.h"
#include "hub_bench_machine.h"
#include "mcu/mt905x/mt905x_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/mt905x_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr size_t kImageSize = 1 << 20;
constexpr double kSectors = kImageSize / 4096;
constexpr double kPages = kImageSize / 256;
constexpr double kFloorPerSector = 168;
constexpr double kFixedTransfers = 7;
constexpr double kFixedWaitsMs = 200;
constexpr double kPollWaitsPerSectorMs = 20;

// A busy time as polls `step` apart after a first wait of `first` see it end, less that wait.
double PolledBeyond(double busy, double step, double first) {
  return busy <= first ? 0 : std::ceil((busy - first) / step) * step;
}

void BM_Mt905xUpdate(benchmark::State& state) {
  static hubbench::Folder folder;
  const bool overHid = state.range(0) != 0;
  hubbench::FreshMachineIn(folder, "mt905x_mcu_bench");
  auto& tree = sim::usb::Tree::Get();
  // Vendor byte 3 at 3: the MT905x; byte 19 bit 2: the hub paces relayed programs.
  auto& chip = hubbench::AddDock(sim::usb::HubStringsBuilder("4796", 50)
                                     .Bonding(105)
                                     .FormatLevel('9')
                                     .VendorFormat("10")
                                     .Vendor(3, '3')
                                     .Vendor(19, 0x04)
                                     .Build());
  auto mcu = sim::AttachMt905xMcu(sim::AttachHubVendor(chip));

  auto device = hubbench::DockRecord(chip, overHid);
  if (!device) {
    state.SkipWithError("no dock");
    return;
  }

  auto image = hubbench::PatternImage(kImageSize);

  zqi::MT905xMcuCtrl ctrl;
  auto& clock = sim::Machine::Get().clock();
  double cpu = 0;
  uint64_t virtualUs = 0, transfers = 0, busyUs = 0;
  for (auto _ : state) {
    tree.log().Clear();
    mcu->flash().ResetCounters();
    const uint64_t startUs = clock.NowUs();
    const double startCpu = hubbench::CpuSeconds();
    const zqi::ResultCode code = hubbench::Quietly([&] { return ctrl.Isp(device, image, 0); });
    cpu += hubbench::CpuSeconds() - startCpu;
    virtualUs += clock.NowUs() - startUs;
    busyUs += mcu->flash().counters().busyUs;
    const auto& flash = mcu->flash().bytes();
    if (code != zqi::ZQ_NO_ERR ||
        !std::equal(image->data.begin(), image->data.end(), flash.begin() + sim::Mt905xMcu::kImageAddress)) {
      std::fprintf(stderr, "update: %#x\n", code);
      state.SkipWithError("the update failed");
      return;
    }
    if (!hubbench::CountDockTransfers(state, overHid, transfers)) return;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const auto& times = mcu->flash().part().times;
  // The status write and the erase each end under 10 ms polls that start 10 ms after the
  // command; each page program under the paced hub's 100 µs polls.
  const double sectorBusyMs = PolledBeyond(static_cast<double>(times.writeStatusUs) / 1000, 10, 10) +
                              PolledBeyond(static_cast<double>(times.sectorErase), 10, 10);
  const double pageMs = PolledBeyond(static_cast<double>(times.pageProgramUs) / 1000, 0.1, 0);
  const double waitsMs = kFixedWaitsMs + kSectors * (kPollWaitsPerSectorMs + sectorBusyMs) + kPages * pageMs;
  const double floorTransfers = kFloorPerSector * kSectors + kFixedTransfers;
  const double virtualMs = static_cast<double>(virtualUs) / n / 1000;
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["transfers_vs_floor"] = static_cast<double>(transfers) / n / floorTransfers;
  state.counters["virtual_ms"] = virtualMs;
  state.counters["waits_ms"] = waitsMs;
  state.counters["virtual_vs_waits"] = virtualMs / waitsMs;
  state.counters["flash_busy_ms"] = static_cast<double>(busyUs) / n / 1000;
  state.counters["cpu_ms_per_mib"] = cpu / n / (static_cast<double>(kImageSize) / (1 << 20)) * 1e3;
}
BENCHMARK(BM_Mt905xUpdate)->ArgNames({"hid"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

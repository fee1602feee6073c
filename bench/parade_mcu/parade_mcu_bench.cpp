// One bank update of a Parade MCU through its controller, over the filter driver and over HID,
// against the simulated MCU behind the dock's hub (its busy register clear at the first
// reading, its flash with the default part's busy times):
// - the MCU's register requests (0xC7) against the floor of 1,137 per 4 KiB sector (erase:
//   write enable 12, sector erase 14, one status read 12, status clear 11; each of the 16
//   pages: write enable 12, program 16, status read 12, status clear 11, read-back 17), for the
//   33 sectors of the bank and the boot sector's one written page, plus the boot sector's 16
//   reads and the fixed steps (boot bank, protection, FIFO, id, reset); and against that floor
//   plus the status reads the flash's busy time adds at the 30 ms poll steps;
// - the machine's virtual time against the flash's busy time as the 30 ms status polls meet it
//   (each erase and each page program);
// - the host CPU time per MiB of image (the simulated machine's included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/fw_image.h"
#include "hub_bench_machine.h"
#include "mcu/parade/parade_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/parade_image.h"
#include "sim/parade_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

using Layout = sim::ParadeFlashLayout;

constexpr double kSectors = Layout::kBankBytes / 4096;
constexpr double kPages = Layout::kBankBytes / 256;
constexpr double kPerSector = 12 + 14 + 12 + 11;
constexpr double kPerPage = 12 + 16 + 12 + 11 + 17;
// Boot bank 1, protection 2 reads and 2 writes, owner read, request 3, owner read, id 15, reset.
constexpr double kFixed = 1 + 4 + 1 + 3 + 1 + 15 + 1;
constexpr double kBootReads = 16 * 17;
constexpr double kPollMs = 30;

double Polled(double busyMs) { return busyMs <= 0 ? 0 : std::ceil(busyMs / kPollMs) * kPollMs; }

void BM_ParadeMcuBank(benchmark::State& state) {
  static hubbench::Folder folder("[MpOption]\nRetryTimeInterval=0\n");
  const bool overHid = state.range(0) != 0;
  hubbench::FreshMachineIn(folder, "parade_mcu_bench");
  auto& tree = sim::usb::Tree::Get();
  // Vendor byte 20: the Parade MCU; byte 15: a hub that takes its requests over HID.
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.FormatLevel('8').VendorFormat("10").Vendor(20, '1').Bonding(105);
  if (overHid) strings.Vendor(15, '1');
  auto& chip = hubbench::AddDock(strings.Build());
  sim::ParadeMcuConfig config;
  config.busyReads = 0;
  auto mcu = sim::AttachParadeMcu(sim::AttachHubVendor(chip), config);
  const std::vector<uint8_t> rom = sim::BuildParadeRom({.bootWord = 1, .bank1 = 0x010100, .bank2 = 0x010200});

  auto device = hubbench::DockRecord(chip, overHid);
  if (!device) {
    state.SkipWithError("no dock");
    return;
  }
  auto image = std::make_shared<zqi::FwImage>();
  image->data = sim::BuildParadeBank(0x010300, 9);
  image->size = image->data.size();
  image->regions.push_back({0, image->size, {zqi::FW_KIND_MCU, zqi::FW_VENDOR_PARADE, 0, zqi::kFwVersionUnknown}});

  zqi::ParadeMcuCtrl ctrl;
  auto& clock = sim::Machine::Get().clock();
  double cpu = 0;
  uint64_t virtualUs = 0, requests = 0, transfers = 0, busyUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mcu->LoadFlash(0, rom);
    mcu->PowerCycle();
    mcu->flash().ResetCounters();
    tree.log().Clear();
    state.ResumeTiming();
    const uint64_t startUs = clock.NowUs();
    const double startCpu = hubbench::CpuSeconds();
    zqi::DevicePtr target = device;
    const zqi::ResultCode code = hubbench::Quietly([&] { return ctrl.Isp(target, image, 0); });
    cpu += hubbench::CpuSeconds() - startCpu;
    virtualUs += clock.NowUs() - startUs;
    busyUs += mcu->flash().counters().busyUs;
    const auto& flash = mcu->flash().bytes();
    if (code != zqi::ZQ_NO_ERR || mcu->bootBank() != 2 ||
        !std::equal(image->data.begin(), image->data.end(), flash.begin() + Layout::kBank2)) {
      std::fprintf(stderr, "update: %#x\n", code);
      state.SkipWithError("the update failed");
      return;
    }
    requests += tree.log().With(0xC7).size();
    if (!hubbench::CountDockTransfers(state, overHid, transfers)) return;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const auto& times = mcu->flash().part().times;
  // The bank's sectors and the boot sector are erased; the bank's pages and the boot word's
  // page programmed.
  const double floorRequests = (kSectors + 1) * kPerSector + (kPages + 1) * kPerPage + kBootReads + kFixed;
  // Each 30 ms a busy flash holds the status poll costs one more status read (12 requests).
  const double extraPolls = (kSectors + 1) * (Polled(static_cast<double>(times.sectorErase)) / kPollMs) +
                            (kPages + 1) * (Polled(static_cast<double>(times.pageProgramUs) / 1000) / kPollMs);
  const double waitsMs = (kSectors + 1) * Polled(static_cast<double>(times.sectorErase)) +
                         (kPages + 1) * Polled(static_cast<double>(times.pageProgramUs) / 1000);
  const double virtualMs = static_cast<double>(virtualUs) / n / 1000;
  state.counters["requests"] = static_cast<double>(requests) / n;
  state.counters["requests_vs_floor"] = static_cast<double>(requests) / n / floorRequests;
  state.counters["requests_vs_polled"] = static_cast<double>(requests) / n / (floorRequests + 12 * extraPolls);
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["virtual_ms"] = virtualMs;
  state.counters["waits_ms"] = waitsMs;
  state.counters["virtual_vs_waits"] = virtualMs / waitsMs;
  state.counters["flash_busy_ms"] = static_cast<double>(busyUs) / n / 1000;
  state.counters["cpu_ms_per_mib"] = cpu / n / (static_cast<double>(Layout::kBankBytes) / (1 << 20)) * 1e3;
}
BENCHMARK(BM_ParadeMcuBank)->ArgNames({"hid"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

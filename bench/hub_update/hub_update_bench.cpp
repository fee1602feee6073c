// A full update of a 64 KiB hub image through the hub controller (erase, blank check, program
// and verify per 4 KiB unit) on a USB 2 and a USB 3 hub: the control transfers against the
// protocol's floor for that flow (every request it must send at the programmer's chunk sizes), the machine's virtual
// time against the flash's busy time plus the status-poll spacing, and the host CPU time (the simulated machine's
// included).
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
#include "hub/zq_hub_ctrl.h"
#include "hub_bench_machine.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr uint64_t kPollMs = 30;
constexpr uint64_t kSector = 0x1000;
constexpr uint64_t kBlankTail = 1024;
constexpr uint64_t kImage = 64 << 10;
constexpr uint64_t kPage = 256;  // the W25Q80's page, from its row in the flash-part table
// Around the units: the ISP mode request and its status poll, and the mode request that leaves.
constexpr uint64_t kModeRequests = 3;
constexpr double kCpuTargetS = 0.1;

uint64_t Chunks(uint64_t size, uint64_t chunk) { return (size + chunk - 1) / chunk; }

void BM_HubUpdate(benchmark::State& state) {
  static hubbench::Folder folder("[MpOption]\nRetryTimeInterval=0\n");
  const bool usb3 = state.range(0) != 0;
  sim::HubVendor* vendor = nullptr;
  auto device = hubbench::BuildMachine(folder, "hub_update_bench", usb3, vendor);
  if (!device) {
    state.SkipWithError("no hub");
    return;
  }
  device->chip->multiInOut = false;
  zqi::ZqHubCtrl ctrl;
  static int context = 0;
  const zqi::CallbackInfo host{&context, [](void*, int32_t, void*) {}};
  ctrl.SetCallback(&host);
  // The whole file to the hub's first bank (type 5).
  auto image = std::make_shared<zqi::FwImage>();
  image->data.resize(kImage);
  for (uint64_t i = 0; i < kImage; ++i) image->data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  image->size = kImage;
  zqi::FwRegion region;
  region.size = kImage;
  region.item.kind = zqi::FW_KIND_HUB;
  region.item.vendor = zqi::FW_VENDOR_ZQ;
  image->regions.push_back(region);
  // The programmer's chunks: reads of 64 bytes below USB 3, else of the chip's read chunk (at
  // most 512); programs of at most a page, 64 bytes below USB 3, else the chip's write chunk.
  const uint64_t readSize = usb3 ? std::min<uint64_t>(device->chip->readChunk, 512) : 64;
  const uint64_t writeSize = std::min<uint64_t>(kPage, usb3 ? device->chip->writeChunk : 64);
  const uint64_t pollsPerProgram = device->chip->noPollAfterWrite ? 0 : 1;

  uint64_t transfers = 0, virtualUs = 0, busyUs = 0;
  double cpu = 0;
  if (!hubbench::Measure(
          state, *vendor, "the update failed", [&] { return ctrl.Isp(device, image, 5) == zqi::ISP_MSG_NEED_RESET; },
          transfers, virtualUs, busyUs, cpu))
    return;
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  // The floor per unit: the erase and its polls at the poll spacing, the blank check's reads,
  // each program request with its status poll, the verify's reads; then the mode requests. The
  // part's identification and the first ISP entry happen once per device, not per update.
  const uint64_t sectors = kImage / kSector;
  const uint64_t eraseMs = vendor->flash().times().sectorErase;
  const uint64_t pollsPerErase = (eraseMs + kPollMs - 1) / kPollMs + 1;
  const uint64_t perUnit = 1 + pollsPerErase + Chunks(kBlankTail, readSize) +
                           (1 + pollsPerProgram) * Chunks(kSector, writeSize) + Chunks(kSector, readSize);
  const double minimum = static_cast<double>(sectors * perUnit + kModeRequests);
  const double busyMs = static_cast<double>(busyUs) / n / 1000.0;
  const double floorMs =
      busyMs + static_cast<double>(sectors * ((eraseMs + kPollMs - 1) / kPollMs * kPollMs - eraseMs));
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["min_transfers"] = minimum;
  state.counters["transfers_vs_min"] = static_cast<double>(transfers) / n / minimum;
  state.counters["virtual_ms"] = static_cast<double>(virtualUs) / n / 1000.0;
  state.counters["floor_ms"] = floorMs;
  state.counters["virtual_vs_floor"] = static_cast<double>(virtualUs) / n / 1000.0 / floorMs;
  state.counters["cpu_s"] = cpu / n;
  state.counters["cpu_vs_target"] = cpu / n / kCpuTargetS;
}
BENCHMARK(BM_HubUpdate)->ArgNames({"usb3"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

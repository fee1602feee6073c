// Erasing, programming and verifying 64 KiB and 1 MiB of the hub's SPI flash on
// a USB 2 and a USB 3 hub: the control transfers against the fewest the chunk
// sizes allow, the machine's virtual time against the flash's own busy time
// plus the status-poll spacing, and the host CPU time per MiB (the simulated
// machine's included) against the 0.1 s target.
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
#include "device/hub_vendor_command.h"
#include "device/isp_device_info.h"
#include "device/zq_device_manager.h"
#include "device/zq_hub_driver.h"
#include "hub/hub_flash_programer.h"
#include "hub_bench_machine.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr uint64_t kPollMs = 30;  // the status poll's spacing
constexpr uint64_t kSector = 0x1000;
constexpr uint64_t kWindow = 0x10000;
constexpr double kCpuTargetPerMiB = 0.1;

// Requests of `chunk` bytes that `size` bytes from address 0 need, cut at every
// 64 KiB window.
uint64_t Requests(uint64_t size, uint64_t chunk) {
  chunk = std::min<uint64_t>(chunk, zqi::HubFlashProgramer::kMaxTransfer);
  uint64_t count = 0;
  for (uint64_t at = 0; at < size; at += kWindow) count += (std::min(kWindow, size - at) + chunk - 1) / chunk;
  return count;
}

void BM_ProgramAndVerify(benchmark::State& state) {
  static hubbench::Folder folder;
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  const bool usb3 = state.range(1) != 0;
  sim::HubVendor* vendor = nullptr;
  auto device = hubbench::BuildMachine(folder, "hub_flash_bench", usb3, vendor);
  zqi::HubVendorCommand identify;
  zqi::FlashTableItem item;
  std::unique_ptr<zqi::HubFlashProgramer> programer;
  const char* failed = !device                                                                     ? "discovery"
                       : identify.SetDevice(device) != zqi::ZQ_NO_ERR                              ? "open"
                       : identify.EnterIspMode(0) != zqi::ZQ_NO_ERR                                ? "ISP mode"
                       : identify.GetFlashTableItem(item) != zqi::ZQ_NO_ERR                        ? "identification"
                       : zqi::HubFlashProgramer::Create(item, device, programer) != zqi::ZQ_NO_ERR ? "creation"
                       : programer->TurnOn() != zqi::ZQ_NO_ERR                                     ? "TurnOn"
                                                                                                   : nullptr;
  if (failed) {
    state.SkipWithError((std::string("no programmer for the hub's flash: ") + failed).c_str());
    return;
  }
  // A host that takes the progress (the console line would cost more than the flash).
  static int context = 0;
  const zqi::CallbackInfo host{&context, [](void*, int32_t, void*) {}};
  programer->SetCallbackRecord(&host);
  std::vector<uint8_t> data(size), back(size);
  for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  uint64_t transfers = 0, virtualUs = 0, busyUs = 0;
  double cpu = 0;
  if (!hubbench::Measure(
          state, *vendor, "the flash does not hold what was written",
          [&] {
            return programer->Erase(0, size) == zqi::ZQ_NO_ERR &&
                   programer->ProgramData(0, data.data(), size) == zqi::ZQ_NO_ERR &&
                   programer->ReadData(0, back.data(), size) == zqi::ZQ_NO_ERR && back == data;
          },
          transfers, virtualUs, busyUs, cpu))
    return;
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;

  // Fewest transfers: per sector the erase and the polls its busy time needs at
  // the poll spacing; per program chunk the request and one poll; per read
  // chunk the request.
  const uint64_t sectors = size / kSector;
  const uint64_t eraseMs = vendor->flash().times().sectorErase;
  const uint64_t pollsPerErase = (eraseMs + kPollMs - 1) / kPollMs + 1;
  const uint64_t programs = Requests(size, programer->GetWriteSize());
  const uint64_t reads = Requests(size, programer->GetReadSize());
  const double minimum = static_cast<double>(sectors * (1 + pollsPerErase) + programs * 2 + reads);
  // Virtual-time floor: the flash's busy time, each erase rounded up to the
  // poll spacing.
  const double busyMs = static_cast<double>(busyUs) / n / 1000.0;
  const double floorMs =
      busyMs + static_cast<double>(sectors * ((eraseMs + kPollMs - 1) / kPollMs * kPollMs - eraseMs));
  const double mib = static_cast<double>(size) / (1u << 20);

  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["min_transfers"] = minimum;
  state.counters["transfers_vs_min"] = static_cast<double>(transfers) / n / minimum;
  state.counters["virtual_ms"] = static_cast<double>(virtualUs) / n / 1000.0;
  state.counters["floor_ms"] = floorMs;
  state.counters["virtual_vs_floor"] = static_cast<double>(virtualUs) / n / 1000.0 / floorMs;
  state.counters["cpu_s_per_MiB"] = cpu / n / mib;
  state.counters["cpu_vs_target"] = cpu / n / mib / kCpuTargetPerMiB;
  state.SetBytesProcessed(static_cast<int64_t>(size * state.iterations()));
}
BENCHMARK(BM_ProgramAndVerify)
    ->ArgNames({"bytes", "usb3"})
    ->Args({64 << 10, 0})
    ->Args({64 << 10, 1})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

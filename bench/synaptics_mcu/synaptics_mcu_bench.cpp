// One update of the whole 0x50000-byte flash through the Synaptics controller, on a hub that
// moves command blocks in one burst and on one that takes the registers one by one, over the
// filter driver and over HID, against the simulated MCU behind the hub's register relay:
// - the control transfers against the floor of one command per 32 bytes, each written in one
//   block and polled once (2) or register by register (12 writes and a poll: 13);
// - the machine's virtual time against what the MCU's busy commands cost at the 50 ms poll
//   step (the flow has no fixed waits of its own);
// - the host CPU time per MiB of image (the simulated machine's included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "foundation/callback.h"
#include "hub_bench_machine.h"
#include "mcu/synaptics/synaptics_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/synaptics_mcu.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr size_t kImageSize = sim::SynapticsMcu::kFlashSize;
constexpr uint64_t kPollStepMs = 50;
// The MCU's busy time per command, and how many of each the update runs.
struct Busy {
  uint8_t code;
  uint64_t ms;
  uint64_t count;
};
constexpr Busy kBusy[] = {
    {sim::SynapticsMcu::kErase, 40, 5}, {sim::SynapticsMcu::kCrc, 10, 2}, {sim::SynapticsMcu::kActivate, 50, 1}};

void BM_SynapticsUpdate(benchmark::State& state) {
  static hubbench::Folder folder;
  const bool burst = state.range(0) != 0;
  const bool overHid = state.range(1) != 0;
  hubbench::FreshMachineIn(folder, "synaptics_mcu_bench");
  auto& tree = sim::usb::Tree::Get();
  tree.log().SetCapacity(1u << 18);
  // Byte 18: bit 0 lists the MCU, bit 7 a hub that moves command blocks in one burst; byte 15:
  // a hub that takes its requests over HID.
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.FormatLevel('8').VendorFormat("10").Vendor(18, burst ? 0x81 : 0x01).Bonding(105);
  if (overHid) strings.Vendor(15, '1');
  auto& chip = hubbench::AddDock(strings.Build());
  auto mcu = sim::AttachSynapticsMcu(sim::AttachHubVendor(chip));
  for (const Busy& b : kBusy) mcu->SetBusyMs(b.code, b.ms);

  auto device = hubbench::DiscoveredDock(chip, overHid);
  if (!device) {
    state.SkipWithError("no dock");
    return;
  }

  auto image = hubbench::PatternImage(kImageSize);
  image->regions.push_back({0, kImageSize, {zqi::FW_KIND_MCU, zqi::FW_VENDOR_SYNAPTICS, 0, zqi::kFwVersionUnknown}});
  const double floorTransfers = (burst ? 2.0 : 13.0) * static_cast<double>(kImageSize / 32);
  double busyWaitMs = 0;
  for (const Busy& b : kBusy)
    busyWaitMs += static_cast<double>((b.ms + kPollStepMs - 1) / kPollStepMs * kPollStepMs * b.count);

  zqi::SynapticsMcuCtrl ctrl;
  // Progress goes to a callback that drops it, not to the console.
  static int context = 0;
  const zqi::CallbackInfo quiet{&context, [](void*, int32_t, void*) {}};
  ctrl.SetCallback(&quiet);
  double cpu = 0, virtualMs = 0;
  uint64_t transfers = 0;
  for (auto _ : state) {
    tree.log().Clear();
    const uint64_t startMs = sim::Machine::Get().clock().NowMs();
    const double startCpu = hubbench::CpuSeconds();
    zqi::DevicePtr target = device;
    const zqi::ResultCode code = ctrl.Isp(target, image, 0);
    cpu += hubbench::CpuSeconds() - startCpu;
    virtualMs += static_cast<double>(sim::Machine::Get().clock().NowMs() - startMs);
    if (code != zqi::ISP_MSG_NEED_RESET || mcu->Flash() != image->data) {
      std::fprintf(stderr, "update: %#x\n", code);
      state.SkipWithError("the update failed");
      return;
    }
    if (!hubbench::CountDockTransfers(state, overHid, transfers)) return;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["transfers_vs_floor"] = static_cast<double>(transfers) / n / floorTransfers;
  state.counters["virtual_ms"] = virtualMs / n;
  state.counters["virtual_vs_waits"] = virtualMs / n / busyWaitMs;
  state.counters["cpu_ms_per_mib"] = cpu / n / (static_cast<double>(kImageSize) / (1 << 20)) * 1e3;
}
BENCHMARK(BM_SynapticsUpdate)->ArgNames({"burst", "hid"})->ArgsProduct({{1, 0}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// One 32 KiB APROM update through the Nuvoton controller, over the filter driver and over HID,
// against the simulated MCU behind the hub's relay:
// - the control transfers against the floor of two (command and reply) per 56 image bytes;
// - the machine's virtual time against the fixed waits (30 ms after relay on, 100 ms sync,
//   2 s erase, 100 ms a piece) plus what the MCU's erase takes beyond its wait;
// - the host CPU time per MiB of image (the simulated machine's included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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

// Runs `call` with standard output (the progress line) sent to /dev/null.
template <class Call>
auto Quietly(Call call) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  auto result = call();
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  return result;
}

void BM_NuvotonUpdate(benchmark::State& state) {
  const bool overHid = state.range(0) != 0;
  sim::Machine::Reset();
  auto& tree = sim::usb::Tree::Get();
  auto& hc = tree.AddHostController();
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  options.pid3 = 0;
  options.hid = true;
  auto& chip = sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, options);
  sim::NuvotonMcuConfig config;
  config.apromSize = kImageSize;
  auto mcu = sim::AttachNuvotonMcu(sim::AttachHubVendor(chip), config);

  std::shared_ptr<zqi::IspDeviceInfo> device;
  std::vector<std::shared_ptr<zqi::ZqHubInfo>> hubs;
  zqi::ZqHubDriver::GetInstance().QueryDevice(hubs);
  for (auto& record : hubs) {
    if (record->instanceId != chip.usb2().instanceId()) continue;
    record->hidInfo = std::make_shared<zqi::HidInfo>();
    record->hidInfo->path = chip.hid()->InterfacePath(sim::usb::guid::kHidInterface);
    record->hidInfo->featureReportLength = chip.hid()->caps().featureLength;
    device = std::make_shared<zqi::IspDeviceInfo>(record);
    device->chip->hidIsp = overHid;
    device->chip->hidIspEnabled = overHid;
  }
  if (!device) {
    state.SkipWithError("no dock");
    return;
  }

  auto image = std::make_shared<zqi::FwImage>();
  image->data.resize(kImageSize);
  for (size_t i = 0; i < kImageSize; ++i) image->data[i] = static_cast<uint8_t>(i * 13 + 7);
  image->size = kImageSize;
  const double pieces = static_cast<double>((kImageSize - 48 + 55) / 56);
  const double floorTransfers = 2.0 * static_cast<double>((kImageSize + 55) / 56);

  zqi::NuvotonMcuCtrl ctrl;
  hubbench::UpdateCost cost;
  const bool measured = hubbench::MeasureUpdates(
      state, "dock", overHid,
      [&] {
        const zqi::ResultCode code = Quietly([&] { return ctrl.Isp(device, image, 0); });
        if (code != zqi::ZQ_NO_ERR || mcu->Aprom() != image->data) {
          std::fprintf(stderr, "update: %#x, %zu bytes kept\n", code, mcu->updateWritten());
          return false;
        }
        return true;
      },
      cost);
  if (!measured) return;
  // The erase runs inside the wait after the start command; nothing else keeps the MCU busy.
  const double busyMs = std::max(0.0, static_cast<double>(config.eraseMs) - 2000.0);
  hubbench::ReportUpdates(state, cost, floorTransfers, kFixedWaitsMs + kPieceWaitMs * pieces + busyMs, kImageSize);
}
BENCHMARK(BM_NuvotonUpdate)->ArgNames({"hid"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

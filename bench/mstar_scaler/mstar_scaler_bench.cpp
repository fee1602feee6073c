// One 1 MiB update of a TSUM_G scaler behind the hub in the three forms of the relay: 64-byte
// pieces (a USB 2 face), 256-byte pages (bcdUSB 0x0320) and hub-paced 256-byte pages. Control
// transfers and I2C transactions against the protocol's minimum per 4 KiB sector (173, 61 and
// 27: the erase with one poll per wait, the program requests with one poll per page unless the
// hub paces them, the read-back unless it does) plus what an update sends once, and against
// that minimum plus the polls the flash's busy times call for; the machine's virtual time
// against the waits the protocol mandates (its fixed waits, and each busy time rounded up to
// the spacing of the polls that meet it); host CPU per MiB (the simulated machine's included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "device/isp_device_info.h"
#include "device/zq_device_manager.h"
#include "device/zq_hub_driver.h"
#include "engine/fw_image.h"
#include "hub_bench_machine.h"
#include "scaler/mstar/mstar_scaler_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/mstar_image.h"
#include "sim/mstar_scaler.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr size_t kImage = 1 << 20;
constexpr uint64_t kSectors = kImage / 4096;
// Sent once an update: the state query (send, fetch), the TSUM_G entry (keys 2, single step 2,
// channel 0 7, debug mode 1, bus control 2, the lock write-back 10, the GPIO 10, ISP key 2),
// the identification 4 and the exit 3.
constexpr uint64_t kOnce = 2 + 36 + 4 + 3;
// Waits the protocol mandates once: the state query's 500 + 120 ms, the two keys' 1 ms repeats,
// the write-back's two settle times of 200 ms.
constexpr double kOnceWaitMs = 620 + 2 + 400;

std::string KeyText(const sim::MStarKey& key) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X", key[0], key[1], key[2], key[3], key[4]);
  return text;
}

struct Form {
  uint16_t bcdUsb;
  bool paced;
  uint64_t perSector;
};
constexpr Form kForms[] = {{0x0210, false, 173}, {0x0320, false, 61}, {0x0320, true, 27}};

void BM_MStarScalerUpdate(benchmark::State& state) {
  const Form form = kForms[state.range(0)];
  const sim::MStarScalerConfig config;
  static hubbench::Folder folder(
      "WQWIsp=1\n[MpOption]\nRetryTimeInterval=0\n[Scaler]\nMStar_Scaler=TSUM_G\n"
      "MStarSerialDebugKey=" +
      KeyText(config.debugKey) + "\nMStarIspKey=" + KeyText(config.ispKey) +
      "\nMtkTrailerKey=" + KeyText(config.trailerKey) + "\n");
  sim::Machine::Get().SetModuleFolder("zqfwkit", folder.path);
  sim::Machine::Get().SetModuleFolder("mstar_scaler_bench", folder.path);
  zqi::ZqHubDriver::GetInstance().TearDown();
  sim::Machine::Reset();
  sim::Machine::Get().SetModuleFolder("zqfwkit", folder.path);
  sim::Machine::Get().SetModuleFolder("mstar_scaler_bench", folder.path);
  auto& tree = sim::usb::Tree::Get();
  auto& hc = tree.AddHostController();
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.FormatLevel('9').VendorFormat("10").Vendor(3, '1');
  if (form.paced) strings.Vendor(19, 0x04);
  options.strings = strings.Build();
  options.bcdUSB3 = 0x0320;
  auto& chip = sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, options);
  sim::HubVendor& vendor = sim::AttachHubVendor(chip);
  auto scaler = sim::AttachMStarScaler(vendor, config);
  zqi::DeviceList devices;
  zqi::DeviceFilter filter;
  filter.ruleMode = 1;
  std::shared_ptr<zqi::IspDeviceInfo> device;
  if (zqi::ZqDeviceManager::GetInstance().AcquireDevice(filter, devices) == zqi::ZQ_NO_ERR)
    for (const auto& d : devices)
      if (d->usb->BcdUsb() == form.bcdUsb) device = d;
  if (!device) {
    state.SkipWithError("no hub face");
    return;
  }

  sim::MStarImageRecipe recipe;
  recipe.size = kImage;
  recipe.key = config.trailerKey;
  auto image = std::make_shared<zqi::FwImage>();
  image->data = sim::BuildMStarImage(recipe);
  image->size = image->data.size();
  zqi::CMStarScalerCtrl ctrl;
  static int context = 0;
  const zqi::CallbackInfo host{&context, [](void*, int32_t, void*) {}};
  ctrl.SetCallback(&host);

  auto& log = tree.log();
  auto& clock = sim::Machine::Get().clock();
  auto& flash = scaler->flash();
  uint64_t transfers = 0, i2c = 0, virtualUs = 0, busyUs = 0;
  double cpu = 0;
  for (auto _ : state) {
    log.Clear();
    vendor.i2c().ClearTransfers();
    flash.ResetCounters();
    scaler->Restart();
    const uint64_t startUs = clock.NowUs();
    const double startCpu = hubbench::CpuSeconds();
    if (ctrl.Isp(device, image, 0) != zqi::ZQ_NO_ERR) {
      state.SkipWithError("the update failed");
      return;
    }
    cpu += hubbench::CpuSeconds() - startCpu;
    virtualUs += clock.NowUs() - startUs;
    busyUs += flash.counters().busyUs;
    transfers += log.transfers.size();
    i2c += vendor.i2c().Transfers().size();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const double minimum = static_cast<double>(kSectors * form.perSector + kOnce);
  // The flash's busy times as the polls meet them: a status write and an erase polled 10 ms
  // apart, each page 20 ms apart unless the hub paces it (then the hub waits the busy time
  // itself). Each poll that finds it busy is one status read more and one spacing of waiting.
  const auto& times = flash.part().times;
  auto spacings = [](uint64_t busyUs, uint64_t spacingMs) {
    return (busyUs + spacingMs * 1000 - 1) / (spacingMs * 1000);
  };
  const uint64_t statusPolls = spacings(times.writeStatusUs, 10);
  const uint64_t erasePolls = spacings(times.sectorErase * 1000, 10);
  const uint64_t pagePolls = form.paced ? 0 : 16 * spacings(times.pageProgramUs, 20);
  const double busyPolls = static_cast<double>(kSectors * (statusPolls + erasePolls + pagePolls));
  const double pacedMs = form.paced ? static_cast<double>(kSectors * 16 * times.pageProgramUs) / 1000.0 : 0;
  const double floorMs = kOnceWaitMs + static_cast<double>(kSectors * (statusPolls * 10 + erasePolls * 10)) +
                         static_cast<double>(kSectors * pagePolls * 20) + pacedMs;
  state.counters["busy_ms"] = static_cast<double>(busyUs) / n / 1000.0;
  state.counters["transfers_vs_min_and_polls"] = static_cast<double>(transfers) / n / (minimum + busyPolls);
  const double mib = static_cast<double>(kImage) / (1 << 20);
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["min_transfers"] = minimum;
  state.counters["transfers_vs_min"] = static_cast<double>(transfers) / n / minimum;
  state.counters["i2c"] = static_cast<double>(i2c) / n;
  state.counters["i2c_vs_min"] = static_cast<double>(i2c) / n / minimum;
  state.counters["virtual_ms"] = static_cast<double>(virtualUs) / n / 1000.0;
  state.counters["floor_ms"] = floorMs;
  state.counters["virtual_vs_floor"] = static_cast<double>(virtualUs) / n / 1000.0 / floorMs;
  state.counters["cpu_s_per_mib"] = cpu / n / mib;
}
BENCHMARK(BM_MStarScalerUpdate)
    ->ArgNames({"form"})
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

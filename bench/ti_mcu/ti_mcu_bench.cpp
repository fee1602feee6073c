// One update of each TI MCU behind the dock's hub, over the filter driver and over HID:
// - the hub requests against the protocol's floor (one packet write and one status read per
//   16 bytes, with an MCU that answers at the first reading);
// - the machine's virtual time against the controller's fixed waits (FAN 4.4 s; IFBD 1.2 s for
//   the first pass and 3.2 s for the second, the agent's wait between them not included as
//   the controller is driven directly) plus the erase's busy time at its 10 ms poll steps;
// - the host CPU time (the simulated machine's included) per MiB of image.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "device/zq_device_manager.h"
#include "device/zq_hub_driver.h"
#include "engine/device_agent.h"
#include "hub_bench_machine.h"
#include "mcu/ti/ti_mcu_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/ti_mcu.h"
#include "sim/ti_mcu_image.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr uint64_t kEraseMs = 400;
constexpr uint64_t kPollMs = 10;

void BM_TiMcuUpdate(benchmark::State& state) {
  static hubbench::Folder folder("[ZQHub]\nHIDIsp=1\n");
  const bool fan = state.range(0) != 0;
  const bool overHid = state.range(1) != 0;
  const sim::TiMcuTarget target = fan ? sim::TiMcuTarget::Fan : sim::TiMcuTarget::Ifbd;

  hubbench::FreshMachineIn(folder, "ti_mcu_bench");
  auto& tree = sim::usb::Tree::Get();
  // Vendor byte 6 bit 1: the TI MCUs; byte 15: a hub that takes its requests over HID.
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.FormatLevel('8').VendorFormat("10").Vendor(6, '2').Bonding(105);
  if (overHid) strings.Vendor(15, '1');
  auto& chip = hubbench::AddDock(strings.Build());
  auto& hub = sim::AttachHubVendor(chip);
  sim::TiMcuConfig config = sim::TiMcuConfig::For(target);
  config.readyAfterReads = 0;
  config.eraseMs = kEraseMs;
  auto mcu = sim::AttachTiMcu(hub, config);

  zqi::DeviceList devices;
  zqi::DeviceFilter filter;
  filter.ruleMode = 1;
  if (zqi::ZqDeviceManager::GetInstance().AcquireDevice(filter, devices) != zqi::ZQ_NO_ERR || devices.size() != 1) {
    state.SkipWithError("no dock");
    return;
  }
  std::shared_ptr<zqi::IspDeviceInfo> device = devices[0];
  device->chip->hidIsp = overHid;
  device->chip->hidIspEnabled = overHid;
  if (overHid) {
    // The HID face as the HID probe would record it.
    auto hid = std::make_shared<zqi::HidInfo>();
    hid->path = chip.hid()->InterfacePath(sim::usb::guid::kHidInterface);
    hid->featureReportLength = 65;
    device->usb->hidInfo = hid;
  }

  const std::vector<uint8_t> bytes = sim::BuildTiMcuImage(target, 0x01000000);
  auto image = std::make_shared<zqi::FwImage>();
  image->data = bytes;
  image->size = bytes.size();
  image->regions.push_back({0, bytes.size(), {zqi::FW_KIND_MCU, zqi::FW_VENDOR_TI, fan ? 1u : 0u, 0}});

  zqi::TiMcuCtrl ctrl;
  static int context = 0;
  const zqi::CallbackInfo host{&context, [](void*, int32_t, void*) {}};
  ctrl.SetCallback(&host);
  auto& log = tree.log();
  auto& clock = sim::Machine::Get().clock();
  uint64_t requests = 0, virtualUs = 0;
  double cpu = 0;
  bool wrongTransport = false;
  for (auto _ : state) {
    log.Clear();
    mcu->PowerCycle();
    const uint64_t startUs = clock.NowUs();
    const double startCpu = hubbench::CpuSeconds();
    zqi::ResultCode code = ctrl.Isp(device, image, zqi::UPDATE_TYPE_NORMAL);
    if (!fan && code == zqi::ISP_MSG_NEED_UPDATE_AGAIN) code = ctrl.Isp(device, image, zqi::UPDATE_TYPE_SECOND_PASS);
    cpu += hubbench::CpuSeconds() - startCpu;
    virtualUs += clock.NowUs() - startUs;
    if (code != zqi::ZQ_NO_ERR || mcu->ApplicationImage() != bytes) {
      state.SkipWithError(("the update failed: " + std::to_string(code)).c_str());
      return;
    }
    const auto writes = log.With(0xC4);
    const auto reads = log.With(0xC3);
    requests += writes.size() + reads.size();
    for (const auto& t : writes) wrongTransport |= (t.transport == sim::usb::Transport::Hid) != overHid;
  }
  if (wrongTransport) {
    state.SkipWithError("a request went over the other transport");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const double packets = static_cast<double>(bytes.size() / 16);
  // Data packets take a write and a reading, the erase a write and its readings 10 ms apart
  // until the busy time has passed, the loader and application starts a write each.
  const double floorRequests = 2 * packets + 1 + static_cast<double>(kEraseMs / kPollMs + 1) + 2;
  const double fixedMs = fan ? 4400 : 1200 + 3200;
  const double floorMs = fixedMs + static_cast<double>((kEraseMs + kPollMs - 1) / kPollMs * kPollMs);
  const double virtualMs = static_cast<double>(virtualUs) / n / 1000;
  state.counters["requests"] = static_cast<double>(requests) / n;
  state.counters["requests_vs_floor"] = static_cast<double>(requests) / n / floorRequests;
  state.counters["virtual_ms"] = virtualMs;
  state.counters["virtual_vs_floor"] = virtualMs / floorMs;
  state.counters["cpu_ms_per_mib"] = cpu / n / (static_cast<double>(bytes.size()) / (1 << 20)) * 1000;
}
// {FAN?, over HID?}
BENCHMARK(BM_TiMcuUpdate)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

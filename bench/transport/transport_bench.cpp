// Host-side cost of one control transfer through each transport, over the simulated machine:
// what the library and the stand-in add before a chip's own time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "device/isp_device_info.h"
#include "device/usb_dev_info.h"
#include "device/zq_hub_driver.h"
#include "device/zq_usb_driver.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

constexpr uint8_t kEcho = 0x3C;

struct Rig {
  Rig() {
    auto& tree = sim::usb::Tree::Get();
    auto& hc = tree.AddHostController();
    sim::usb::ZqHubOptions hubOptions;
    hubOptions.hid = true;
    auto& hub = sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, hubOptions);
    auto& pd = sim::usb::AddZqPd(tree, {&hc.rootHub(), 2}, sim::usb::PdOptions{});
    auto echo = [](const sim::usb::Request& r) {
      return sim::usb::Reply::Ack(r.setup.In() ? sim::usb::Bytes(r.setup.wLength, 0x5A) : sim::usb::Bytes{});
    };
    hub.requests().OnVendor(kEcho, echo);
    pd.requests().OnVendor(kEcho, echo);

    std::vector<std::shared_ptr<zqi::ZqHubInfo>> hubs;
    zqi::ZqHubDriver::GetInstance().QueryDevice(hubs);
    for (auto& record : hubs) {
      if (record->instanceId != hub.usb2().instanceId()) continue;
      record->hidInfo = std::make_shared<zqi::HidInfo>();
      record->hidInfo->path = hub.hid()->InterfacePath(sim::usb::guid::kHidInterface);
      filter = HubDevice(record, false);
      hid = HubDevice(record, true);
    }
    std::vector<std::shared_ptr<zqi::UsbDevInfo>> devices;
    zqi::ZqUsbDriver::GetInstance().QueryDevice(devices);
    for (auto& record : devices)
      if (record->instanceId == pd.device().instanceId()) billboard = record;
    zqi::ZqUsbDriver::GetInstance().OpenDevice(billboard);
  }

  static zqi::DeviceKey HubDevice(const std::shared_ptr<zqi::ZqHubInfo>& record, bool overHid) {
    auto device = std::make_shared<zqi::IspDeviceInfo>(record);
    device->chip->hidIsp = overHid;
    device->chip->hidIspEnabled = overHid;
    zqi::ZqHubDriver::GetInstance().OpenDevice(device);
    return device;
  }

  zqi::DeviceKey filter, hid, billboard;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

template <class Send>
void Run(benchmark::State& state, bool in, Send send) {
  std::vector<uint8_t> data(state.range(0), 0xA5);
  const uint8_t type = in ? 0xC0 : 0x40;
  size_t count = 0;
  for (auto _ : state) {
    if (send(type, data.data(), static_cast<uint16_t>(data.size())) != zqi::ZQ_NO_ERR) {
      state.SkipWithError("transfer failed");
      break;
    }
    if (++count % 1024 == 0) sim::usb::Tree::Get().log().Clear();  // the log would grow without end
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void HubTransfer(benchmark::State& state, const zqi::DeviceKey& key, bool in) {
  Run(state, in, [&](uint8_t type, uint8_t* data, uint16_t length) {
    return zqi::ZqHubDriver::GetInstance().ControlTransfer(key, type, kEcho, 0, 0, data, length);
  });
}

void BM_FilterRead(benchmark::State& state) { HubTransfer(state, TheRig().filter, true); }
void BM_FilterWrite(benchmark::State& state) { HubTransfer(state, TheRig().filter, false); }
void BM_HidRead(benchmark::State& state) { HubTransfer(state, TheRig().hid, true); }
void BM_HidWrite(benchmark::State& state) { HubTransfer(state, TheRig().hid, false); }

void BM_WinUsbRead(benchmark::State& state) {
  Run(state, true, [](uint8_t type, uint8_t* data, uint16_t length) {
    return zqi::ZqUsbDriver::GetInstance().ControlTransfer(TheRig().billboard, type, kEcho, 0, 0, data, length);
  });
}

// 56 bytes ride in one HID report; 512 need a setup report, eight data reports and a status read.
BENCHMARK(BM_FilterRead)->Arg(8)->Arg(64)->Arg(512);
BENCHMARK(BM_FilterWrite)->Arg(56)->Arg(512);
BENCHMARK(BM_HidRead)->Arg(8)->Arg(64)->Arg(512);
BENCHMARK(BM_HidWrite)->Arg(56)->Arg(512);
BENCHMARK(BM_WinUsbRead)->Arg(8)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();

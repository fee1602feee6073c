// The simulated machine of the hub benchmarks: a private folder for the library's settings, the
// flash-part table and logs; one ZQ4723 hub with a 1 MiB flash and the device record discovery
// makes of its USB 2 or USB 3 half; the MCU benchmarks' dock (a USB 2 hub with its HID
// function), its record for either transport and a patterned image; the process's CPU time; a
// call with standard output muted.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "device/isp_device_info.h"
#include "device/usb_dev_info.h"
#include "device/zq_device_manager.h"
#include "device/zq_hub_driver.h"
#include "engine/fw_image.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace hubbench {

// Removed at exit; `settings` are the ZQHub.ini lines after [ZQHub].
struct Folder {
  explicit Folder(const std::string& settings = "") {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqhubbench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    std::ofstream(path / "ZQHub.ini") << "[ZQHub]\nRetryVendorCommandTimes=0\n" << settings;
    std::ofstream(path / "ZqFlash_v1.fl") << "[flash]\nw25q80 = 9F 3 EF 40 14 C7 82 0 0 0 0 3 0 0 0 0 0 0 D8 0 1 "
                                             "1 1\n";
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `call` with standard output (a controller's progress lines) sent to /dev/null.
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

// Runs `step` once per iteration and sums what each run cost: control transfers, virtual time,
// the flash's busy time and host CPU time. False (and the state skipped with `failure`) when a
// step fails.
template <class State, class Step>
bool Measure(State& state, sim::HubVendor& vendor, const char* failure, Step step, uint64_t& transfers,
             uint64_t& virtualUs, uint64_t& busyUs, double& cpu) {
  auto& log = sim::usb::Tree::Get().log();
  auto& clock = sim::Machine::Get().clock();
  auto& flash = vendor.flash().chip();
  transfers = virtualUs = busyUs = 0;
  cpu = 0;
  for (auto _ : state) {
    log.Clear();
    flash.ResetCounters();
    const uint64_t startUs = clock.NowUs();
    const double startCpu = CpuSeconds();
    if (!step()) {
      state.SkipWithError(failure);
      return false;
    }
    cpu += CpuSeconds() - startCpu;
    virtualUs += clock.NowUs() - startUs;
    busyUs += flash.counters().busyUs;
    transfers += log.transfers.size();
  }
  return true;
}

// A new machine whose library folder (and the program's) is `folder`.
inline void FreshMachineIn(const Folder& folder, const char* program) {
  // The library's settings and tables are read once, from wherever its folder is then.
  auto place = [&] {
    sim::Machine::Get().SetModuleFolder("zqfwkit", folder.path);
    sim::Machine::Get().SetModuleFolder(program, folder.path);
  };
  place();
  zqi::ZqHubDriver::GetInstance().TearDown();
  sim::Machine::Reset();
  place();
}

inline std::shared_ptr<zqi::IspDeviceInfo> BuildMachine(const Folder& folder, const char* program, bool usb3,
                                                        sim::HubVendor*& vendor) {
  FreshMachineIn(folder, program);
  auto& tree = sim::usb::Tree::Get();
  auto& hc = tree.AddHostController();
  sim::usb::ZqHubOptions options;
  options.name = "hub";
  options.strings = sim::usb::HubStringsBuilder("4723", 60).FormatLevel('4').VendorFormat("10").Build();
  if (!usb3) options.pid3 = 0;
  auto& chip = sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, options);
  vendor = &sim::AttachHubVendor(chip);
  zqi::DeviceList devices;
  zqi::DeviceFilter filter;
  filter.ruleMode = 1;
  if (zqi::ZqDeviceManager::GetInstance().AcquireDevice(filter, devices) != zqi::ZQ_NO_ERR) return nullptr;
  for (const auto& d : devices)
    if (d->usb->IsSuperSpeed() == usb3) return d;
  return nullptr;
}

// The dock of the MCU benchmarks: hub "dock" on root port 1 of a new host controller, USB 2
// only, with its HID function.
inline sim::usb::ZqHubChip& AddDock(const sim::usb::HubStrings& strings = sim::usb::HubStringsBuilder().Build()) {
  auto& tree = sim::usb::Tree::Get();
  auto& hc = tree.AddHostController();
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  options.pid3 = 0;
  options.hid = true;
  options.strings = strings;
  return sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, options);
}

// The dock's record as discovery makes it, with its HID face, updated over HID or the filter
// driver; null when the hub is not found.
inline std::shared_ptr<zqi::IspDeviceInfo> DockRecord(sim::usb::ZqHubChip& chip, bool overHid) {
  std::vector<std::shared_ptr<zqi::ZqHubInfo>> hubs;
  zqi::ZqHubDriver::GetInstance().QueryDevice(hubs);
  for (auto& record : hubs) {
    if (record->instanceId != chip.usb2().instanceId()) continue;
    record->hidInfo = std::make_shared<zqi::HidInfo>();
    record->hidInfo->path = chip.hid()->InterfacePath(sim::usb::guid::kHidInterface);
    record->hidInfo->featureReportLength = chip.hid()->caps().featureLength;
    auto device = std::make_shared<zqi::IspDeviceInfo>(record);
    device->chip->hidIsp = overHid;
    device->chip->hidIspEnabled = overHid;
    return device;
  }
  return nullptr;
}

// An image of `size` bytes whose pages differ from one another.
inline std::shared_ptr<zqi::FwImage> PatternImage(size_t size) {
  auto image = std::make_shared<zqi::FwImage>();
  image->data.resize(size);
  for (size_t i = 0; i < size; ++i) image->data[i] = static_cast<uint8_t>(i * 13 + 7 + (i >> 8));
  image->size = size;
  return image;
}

// Adds the vendor requests the dock took since the log was cleared to `transfers`; false (and
// the state skipped) when one of them took the other transport.
template <class State>
bool CountDockTransfers(State& state, bool overHid, uint64_t& transfers) {
  const auto expected = overHid ? sim::usb::Transport::Hid : sim::usb::Transport::Filter;
  for (const auto& r : sim::usb::Tree::Get().log().transfers) {
    if (r.chip != "dock" || r.setup.Type() != 2) continue;
    if (r.transport != expected) {
      state.SkipWithError("a transfer took the other transport");
      return false;
    }
    ++transfers;
  }
  return true;
}

}  // namespace hubbench

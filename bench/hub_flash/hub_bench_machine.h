// The simulated machine of the hub benchmarks: a private folder for the library's settings, the
// flash-part table and logs; one ZQ4723 hub with a 1 MiB flash and the device record discovery
// makes of its USB 2 or USB 3 half; the process's CPU time; a dock hub found as discovery finds
// it, reached over HID or through the filter driver, and the vendor requests it was sent.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "device/device_filter.h"
#include "device/isp_device_info.h"
#include "device/zq_device_manager.h"
#include "device/zq_hub_driver.h"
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

// The one hub of the machine as discovery records it, talked to over HID or through the filter
// driver; null when discovery does not find exactly one.
inline std::shared_ptr<zqi::IspDeviceInfo> AcquireDock(sim::usb::ZqHubChip& chip, bool overHid) {
  zqi::DeviceList devices;
  zqi::DeviceFilter filter;
  filter.ruleMode = 1;
  if (zqi::ZqDeviceManager::GetInstance().AcquireDevice(filter, devices) != zqi::ZQ_NO_ERR || devices.size() != 1)
    return nullptr;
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
  return device;
}

// The vendor requests the log holds for `chip`, or nothing when one took the other transport.
inline std::optional<uint64_t> VendorRequestsOver(const std::string& chip, bool overHid) {
  const auto expected = overHid ? sim::usb::Transport::Hid : sim::usb::Transport::Filter;
  uint64_t requests = 0;
  for (const auto& r : sim::usb::Tree::Get().log().transfers) {
    if (r.chip != chip || r.setup.Type() != 2) continue;
    if (r.transport != expected) return std::nullopt;
    ++requests;
  }
  return requests;
}

// What the runs of an update cost in all: the dock's vendor requests, virtual and CPU time.
struct UpdateCost {
  uint64_t transfers = 0;
  double virtualMs = 0;
  double cpu = 0;
};

// Runs `update` once per iteration (true when it did what it should) and sums its cost; false
// (and the state skipped) when a run failed or a request took the other transport.
template <class State, class Update>
bool MeasureUpdates(State& state, const std::string& chip, bool overHid, Update update, UpdateCost& cost) {
  auto& clock = sim::Machine::Get().clock();
  for (auto _ : state) {
    sim::usb::Tree::Get().log().Clear();
    const uint64_t startMs = clock.NowMs();
    const double startCpu = CpuSeconds();
    const bool done = update();
    cost.cpu += CpuSeconds() - startCpu;
    cost.virtualMs += static_cast<double>(clock.NowMs() - startMs);
    if (!done) {
      state.SkipWithError("the update failed");
      return false;
    }
    const std::optional<uint64_t> requests = VendorRequestsOver(chip, overHid);
    if (!requests) {
      state.SkipWithError("a transfer took the other transport");
      return false;
    }
    cost.transfers += *requests;
  }
  return state.iterations() != 0;
}

// The counters of an update benchmark: per run, against the fewest transfers and the waits.
template <class State>
void ReportUpdates(State& state, const UpdateCost& cost, double floorTransfers, double waitsMs, size_t imageBytes) {
  const double n = static_cast<double>(state.iterations());
  state.counters["transfers"] = static_cast<double>(cost.transfers) / n;
  state.counters["transfers_vs_floor"] = static_cast<double>(cost.transfers) / n / floorTransfers;
  state.counters["virtual_ms"] = cost.virtualMs / n;
  state.counters["virtual_vs_waits"] = cost.virtualMs / n / waitsMs;
  state.counters["cpu_ms_per_mib"] = cost.cpu / n / (static_cast<double>(imageBytes) / (1 << 20)) * 1e3;
}

}  // namespace hubbench

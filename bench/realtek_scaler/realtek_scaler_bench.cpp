// One 1 MiB update of the Realtek scaler behind the hub, plain and with the code-signed bank
// switch (both passes), against the simulated scaler:
// - the control transfers (each one I2C transaction) of the write loop against the least it can
//   take: 171 per 4 KiB chunk at 256-byte pages when every wait is met at once (erase 7, blank
//   check 10, sixteen programs of 9, the chunk's CRC 10);
// - the virtual time against the waits the update must make (the debug channel's RetryDelay per
//   exchange, the sleep for the signing) plus the time the flash is busy (sector erases, page
//   programs, status writes);
// - the host CPU time per MiB.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/device_filter.h"
#include "engine/device_agent.h"
#include "foundation/ini_setting.h"
#include "scaler/realtek/realtek_scaler_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/realtek_scaler.h"
#include "sim/usb.h"
#include "sim/usb_zq.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kImageSize = 1u << 20;
constexpr size_t kChunk = 0x1000, kPage = 256;
constexpr double kLeastPerChunk = 7 + 10 + (kChunk / kPage) * 9 + 10;
constexpr uint64_t kRetryDelayMs = 100;
constexpr uint32_t kStatusWrites = 2;  // software protection off, then on

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<uint8_t> Code() {
  std::vector<uint8_t> code(kImageSize);
  uint32_t x = 12345;
  for (auto& b : code) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
    if (b == 0xFF) b = 0x5A;  // every page is sent
  }
  return code;
}

// The code followed by the key area with a verify key and a signature block.
std::vector<uint8_t> Keyed(const std::vector<uint8_t>& code) {
  std::vector<uint8_t> image = code;
  std::vector<uint8_t> area(0x10000, 0);
  area[12] = 0x20;  // L1 = 0x120
  area[13] = 0x01;
  area[16] = 0x00;  // L2 = 0x100
  area[17] = 0x01;
  for (size_t i = 20; i < 20 + 0x220; ++i) area[i] = static_cast<uint8_t>(i);
  image.insert(image.end(), area.begin(), area.end());
  return image;
}

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zqrtkbench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

struct Dock {
  std::shared_ptr<sim::RealtekScaler> scaler;
  std::shared_ptr<zqi::IspDeviceInfo> device;
};

// Settings of the case, a fresh machine with the dock, the hub as discovery finds it.
bool FreshDock(const Folder& folder, const std::string& scaler, Dock& dock) {
  std::ofstream(folder.path / "ZQHub.ini")
      << "[ZQHub]\nRetryVendorCommandTimes=0\n[Scaler]\nHwWpGpio=0D42\nHwWpGpioReserved=FB\nHwWpGpioValue=04\n"
      << "RetryDelay=" << kRetryDelayMs << "\n"
      << scaler;
  auto place = [&] {
    sim::Machine::Get().SetModuleFolder("zqfwkit", folder.path);
    sim::Machine::Get().SetModuleFolder("realtek_scaler_bench", folder.path);
  };
  place();
  sim::Machine::Reset();
  place();
  zqi::HubIniSetting::GetInstance().Load("ZQHub.*\\.ini");
  auto& tree = sim::usb::Tree::Get();
  auto& hc = tree.AddHostController();
  sim::usb::HubStringsBuilder strings("4796", 50);
  strings.Bonding(105).FormatLevel('8').VendorFormat("10").Vendor(4, '1');
  sim::usb::ZqHubOptions options;
  options.name = "dock";
  options.pid3 = 0;
  options.strings = strings.Build();
  auto& chip = sim::usb::AddZqHub(tree, {&hc.rootHub(), 1}, options);
  dock.scaler = sim::AttachRealtekScaler(sim::AttachHubVendor(chip));
  zqi::DeviceAgent agent;
  std::vector<std::shared_ptr<zqi::IspDeviceInfo>> devices;
  if (agent.AcquireDevice({zqi::INST_TARGET_HUB, zqi::FW_KIND_ANY, 5, 0, 0, 0}, devices) != zqi::ZQ_NO_ERR ||
      devices.size() != 1)
    return false;
  dock.device = devices[0];
  return true;
}

std::shared_ptr<zqi::FwImage> Image(const std::vector<uint8_t>& bytes) {
  auto image = std::make_shared<zqi::FwImage>();
  image->data = bytes;
  image->size = bytes.size();
  image->regions.push_back({0, bytes.size(), {zqi::FW_KIND_SCALER, zqi::FW_VENDOR_REALTEK, 0, 0xFFFFFFFF}});
  return image;
}

// The flash's busy time for the update: sector erases, whole-page programs, status writes.
double BusyMs(const sim::RealtekScaler& scaler, size_t erases, size_t pages) {
  const sim::SpiFlashTimes& t = scaler.flash().part().times;
  return static_cast<double>(erases * t.sectorErase) + static_cast<double>(pages * t.pageProgramUs) / 1000.0 +
         static_cast<double>(kStatusWrites * t.writeStatusUs) / 1000.0;
}

void Update(benchmark::State& state, bool bankSwitch) {
  static Folder folder;
  static const std::vector<uint8_t> code = Code();
  const std::vector<uint8_t> bytes = bankSwitch ? Keyed(code) : code;
  const std::string settings =
      bankSwitch ? "NewDifferBank=1\nCodeSign=1\n" : "FwUserCodeAddress=200000\nFwIndicatorAddress=3F0000\n";
  const size_t chunks = kImageSize / kChunk;
  // Pass one: six exchanges of the debug channel (the mode switch, commands 1, 2, 4, 3, 5) and
  // the sleep for the signing; pass two: the mode switch, command 6 and the way back.
  const double mandatedMs =
      bankSwitch ? 9.0 * kRetryDelayMs + 10000.0 + 1500.0 * static_cast<double>(kImageSize / 0x10000) : 0.0;
  // The key blocks' and the flag's sectors are erased too; the blocks are one page each.
  const size_t erases = chunks + (bankSwitch ? 3 : 0);
  const size_t pages = chunks * (kChunk / kPage) + (bankSwitch ? 4 : 0) + 1;

  double cpu = 0, virtualMs = 0, loopTransfers = 0, transfers = 0, floorMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Dock dock;
    if (!FreshDock(folder, settings, dock)) {
      state.SkipWithError("no dock");
      return;
    }
    sim::usb::RequestLog& log = sim::usb::Tree::Get().log();
    log.SetCapacity(1u << 20);
    log.Clear();
    auto& clock = sim::Machine::Get().clock();
    zqi::RealtekScalerCtrl ctrl;
    std::shared_ptr<zqi::IspDeviceInfo> device = dock.device;
    state.ResumeTiming();

    const uint64_t startMs = clock.NowMs();
    const double startCpu = CpuSeconds();
    zqi::ResultCode code1 = ctrl.Isp(device, Image(bytes), 0);
    zqi::ResultCode code2 = zqi::ZQ_NO_ERR;
    if (bankSwitch) code2 = ctrl.Isp(device, Image(bytes), 17);
    cpu += CpuSeconds() - startCpu;
    virtualMs += static_cast<double>(clock.NowMs() - startMs);

    state.PauseTiming();
    const bool ok = bankSwitch ? code1 == zqi::ISP_MSG_NEED_UPDATE_AGAIN && code2 == zqi::ZQ_NO_ERR
                               : code1 == zqi::ISP_MSG_FORCE_WAIT_RESET;
    const auto& flash = dock.scaler->flash().bytes();
    if (!ok || !std::equal(code.begin(), code.end(), flash.begin() + 0x200000) || dock.scaler->runningBank() != 1) {
      state.SkipWithError("the update failed");
      return;
    }
    // The write loop's requests: those from the first erase of the image to its last CRC.
    const double all = static_cast<double>(log.With(0xAA).size() + log.With(0xAB).size());
    transfers += all;
    double loop = 0;
    bool inLoop = false;
    size_t crcs = 0;
    for (const sim::usb::TransferRecord& r : log.transfers) {
      if (r.setup.bRequest != 0xAA && r.setup.bRequest != 0xAB) continue;
      const uint8_t reg = static_cast<uint8_t>(r.setup.wValue >> 8);
      if (!inLoop && r.setup.bRequest == 0xAB && reg == 0x64 && r.data.size() == 1 && r.data[0] == 0x20 &&
          (r.setup.wValue & 0xFF) == 0x94)
        inLoop = true;
      if (!inLoop) continue;
      ++loop;
      if (r.setup.bRequest == 0xAA && reg == 0x75 && ++crcs == 2 * chunks) break;
    }
    loopTransfers += loop;
    floorMs += mandatedMs + BusyMs(*dock.scaler, erases, pages);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["transfers"] = transfers / n;
  state.counters["loop_transfers_per_4k"] = loopTransfers / n / static_cast<double>(chunks);
  state.counters["loop_vs_least"] = loopTransfers / n / (kLeastPerChunk * static_cast<double>(chunks));
  state.counters["virtual_ms"] = virtualMs / n;
  state.counters["virtual_vs_floor"] = virtualMs / floorMs;
  state.counters["cpu_ms_per_mib"] = cpu / n * 1000.0;
}

void BM_PlainUpdate(benchmark::State& state) { Update(state, false); }
void BM_BankSwitchUpdate(benchmark::State& state) { Update(state, true); }
BENCHMARK(BM_PlainUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BankSwitchUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

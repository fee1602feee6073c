// One full update of a 64 KiB ZQ8373 part per front, on the example machines: the billboard PD
// itself with large transfers (multiInOut) and without, and the first PD of the hub's chain
// with [PD] I2cWriteLength 0x20. PdRecovery is on and the PD runs bank 0 with an older copy in
// bank 1, so the bank choice reads both headers and bank 1 takes the part. Reported:
// - the transfers against the floor the chunk sizes and the erase plan allow: every program
//   chunk, every read chunk (the compare of the part and the bank choice's check of both
//   banks' sums) and every erase step at the fewest transfers the front needs for it
//   (billboard: one per chunk, two per erase step and one status read; hub: a frame, one alert
//   poll and the alert clear per write, the same and the reply read per read, and for an
//   erase step the acknowledged frame and one status read); the rest is set-up, the bank
//   headers and the status polls of a busy flash;
// - the virtual time against its floor, the flash's own busy time: the rest is the 30 ms WIP
//   poll spacing, part of a period after each erase step the flash finishes between polls
//   (alert polls, 20 ms apart, and the retry interval cost nothing when the PD answers at once
//   and nothing is retried);
// - the host CPU per MiB of part.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "device/device_filter.h"
#include "engine/device_agent.h"
#include "engine/fw_image.h"
#include "hub_bench_machine.h"
#include "pd/zq8373/zq_pd8373_ctrl.h"
#include "sim/hub_vendor.h"
#include "sim/machine.h"
#include "sim/usb.h"
#include "sim/zq8373_image.h"
#include "sim/zq8373_pd.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPartSize = 0x10000;

fs::path BinDir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// The settings of every front, and the flash parts the PD model is fitted with.
struct Folder : hubbench::Folder {
  Folder() : hubbench::Folder("PdRecovery=1\nSupportmultiINOUT=1\n[PD]\nI2cWriteLength=0x20\n") {
    std::ofstream(path / "ZqFlash_v1.fl") << sim::pd::FlashTableText(sim::pd::FlashParts());
  }
};

enum Front { kBillboardMulti, kBillboardSmall, kHub };

void BM_Zq8373Update(benchmark::State& state, Front front) {
  static Folder folder;
  const bool hub = front == kHub;
  sim::Machine::LoadFile(BinDir() / (hub ? "dock-zq8373-chain.json" : "zq8373-billboard.json"));
  sim::Machine::Get().SetModuleFolder("zqfwkit", folder.path);
  sim::Machine::Get().SetModuleFolder("zq8373_pd_bench", folder.path);
  sim::Zq8373Billboard* board = hub ? nullptr : sim::FindZq8373Billboard("pd");
  std::shared_ptr<sim::Zq8373Pd> pd = hub ? sim::Zq8373Chain(*sim::FindHubVendor("dock")).at(0) : board->sharedCore();

  zqi::DeviceAgent agent;
  std::vector<std::shared_ptr<zqi::IspDeviceInfo>> devices;
  const zqi::DeviceFilter filter{
      hub ? zqi::INST_TARGET_HUB : zqi::INST_TARGET_BILLBOARD, hub ? zqi::FW_KIND_ANY : zqi::FW_KIND_PD, 5, 0, 0, 0};
  if (agent.AcquireDevice(filter, devices) != zqi::ZQ_NO_ERR || devices.size() != 1) {
    state.SkipWithError(("no device with a ZQ8373: " + std::to_string(devices.size())).c_str());
    return;
  }
  std::shared_ptr<zqi::IspDeviceInfo> device = devices[0];
  // What [ZQHub] SupportmultiINOUT=0 makes of the record at discovery.
  if (front == kBillboardSmall) device->chip->multiInOut = false;

  sim::pd::Part part;
  part.kind = hub ? zqi::FW_KIND_EPD : zqi::FW_KIND_PD;
  part.slave = hub ? 0x60 : 0x38;
  part.version = 0x0106;
  part.seed = 9;
  const std::vector<uint8_t> bytes = sim::pd::PartBytes(part);
  std::ofstream(folder.path / "pd.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  zqi::zq8373::ZqPd8373Ctrl ctrl;
  // Progress goes to a host that listens, not to the console.
  zqi::CallbackInfo quiet{&ctrl, [](void*, int32_t, void*) {}};
  ctrl.SetCallback(&quiet);
  std::shared_ptr<zqi::FwImage> image;
  const zqi::FwItem key{part.kind, zqi::FW_VENDOR_ZQ, 0, 0};
  if (ctrl.LoadBinFile(device, key, folder.path / "pd.bin", image) != zqi::ZQ_NO_ERR) {
    state.SkipWithError("the part does not load");
    return;
  }
  const std::vector<uint8_t> original = pd->Flash();
  auto& log = sim::usb::Tree::Get().log();
  auto& clock = sim::Machine::Get().clock();

  double cpu = 0, virtualMs = 0, busyMs = 0;
  uint64_t transfers = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pd->flash().Load(0, original);
    if (board) {
      board->Restart(false);
    } else {
      pd->PowerCycle();
    }
    log.Clear();
    const sim::SpiFlashCounters flashBefore = pd->flash().counters();
    state.ResumeTiming();
    const double startCpu = hubbench::CpuSeconds();
    const uint64_t startMs = clock.NowMs();
    const zqi::ResultCode code = ctrl.Isp(device, image, 0);
    virtualMs += static_cast<double>(clock.NowMs() - startMs);
    cpu += hubbench::CpuSeconds() - startCpu;
    const std::vector<uint8_t> flash = pd->Flash();
    if (code != zqi::ISP_MSG_NEED_RESET || !std::equal(bytes.begin(), bytes.end(), flash.begin() + 0x10000)) {
      state.SkipWithError("the update failed");
      return;
    }
    transfers += log.transfers.size();
    busyMs += static_cast<double>(pd->flash().counters().busyUs - flashBefore.busyUs) / 1000;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const auto chunks = [](uint64_t size) { return static_cast<double>((kPartSize + size - 1) / size); };
  const double programs = chunks(ctrl.programer->GetWriteSize()), reads = 3 * chunks(ctrl.programer->GetReadSize());
  const double steps = chunks(ctrl.programer->GetEraseSize(0x10000));
  const double floor = hub ? programs * 3 + reads * 4 + steps * (3 + 4) : programs + reads + steps * 3;
  state.counters["transfers"] = static_cast<double>(transfers) / n;
  state.counters["transfers_floor"] = floor;
  state.counters["transfers_vs_floor"] = static_cast<double>(transfers) / n / floor;
  state.counters["virtual_ms"] = virtualMs / n;
  state.counters["flash_busy_ms"] = busyMs / n;
  state.counters["virtual_vs_busy"] = virtualMs / busyMs;
  state.counters["cpu_ms_per_mib"] = cpu / n / (static_cast<double>(kPartSize) / (1 << 20)) * 1e3;
}
BENCHMARK_CAPTURE(BM_Zq8373Update, billboard_multiInOut, kBillboardMulti)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zq8373Update, billboard_64_bytes, kBillboardSmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zq8373Update, hub_i2c_32_bytes, kHub)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

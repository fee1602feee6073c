// Loading a settings file of many sections and a flash-part table of many keys. Each case
// reports the time per section (or key) and its ratio against the floor, the time per item of
// a 1,000-item file loaded in the same process: linear loading keeps the ratio near 1.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/flash_table.h"
#include "foundation/ini_setting.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;

struct FreshSettings : zqi::HubIniSetting {};
struct FreshTable : zqi::FlashTable {
  FreshTable() { Load(); }
};

// This program's own folder for the files, removed at the end.
class BenchFolder {
 public:
  BenchFolder() {
    char pattern[] = "/tmp/zqbench-XXXXXX";
    folder_ = mkdtemp(pattern);
    sim::Machine::Get().SetModuleFolder(fs::read_symlink("/proc/self/exe").stem().string(), folder_);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  const fs::path& path() const { return folder_; }

 private:
  fs::path folder_;
};

const fs::path& Folder() {
  static BenchFolder folder;
  return folder.path();
}

// [Hub1] .. [Hub<n>], each with its firmware file.
void WriteSettings(int64_t sections) {
  std::ofstream out(Folder() / "ZQHub.ini");
  out << "[Log]\nDebugLevel=0x80010001\n";
  for (int64_t n = 1; n <= sections; ++n) out << "[Hub" << n << "]\nBinFile=fw\\hub" << n << ".bin\n";
}

// One section of `keys` parts, each with its own id.
void WriteTable(int64_t keys) {
  std::ofstream out(Folder() / "ZqFlash_v1.fl");
  out << "[parts]\n";
  for (int64_t n = 0; n < keys; ++n)
    out << "part" << n << " = 9F 3 " << std::hex << (n >> 16 & 0xFF) << ' ' << (n >> 8 & 0xFF) << ' ' << (n & 0xFF)
        << std::dec << " C7 82\n";
}

double SecondsOf(const std::function<void()>& load) {
  const auto start = std::chrono::steady_clock::now();
  load();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the timed loads of `items` items and reports them against the floor.
void Measure(benchmark::State& state, const std::function<void()>& load, double floorPerItem) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) load();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perItem = seconds / static_cast<double>(state.iterations() * state.range(0));
  state.counters["us_per_item"] = perItem * 1e6;
  state.counters["floor_us_per_item"] = floorPerItem * 1e6;
  state.counters["ratio_to_floor"] = perItem / floorPerItem;
}

void BM_LoadSettingsSections(benchmark::State& state) {
  auto load = [] {
    FreshSettings settings;
    settings.Load("ZQHub\\.ini");
    benchmark::DoNotOptimize(settings.hubFiles.size());
  };
  WriteSettings(1000);
  const double floor = SecondsOf(load) / 1000;
  WriteSettings(state.range(0));
  Measure(state, load, floor);
}
BENCHMARK(BM_LoadSettingsSections)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);

void BM_LoadFlashTableKeys(benchmark::State& state) {
  auto load = [] {
    FreshTable table;
    benchmark::DoNotOptimize(table.ItemCount());
  };
  WriteTable(1000);
  const double floor = SecondsOf(load) / 1000;
  WriteTable(state.range(0));
  Measure(state, load, floor);
}
BENCHMARK(BM_LoadFlashTableKeys)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

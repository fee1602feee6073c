// What a DebugPrint costs when its message is filtered out, and when it is written to the log
// file (buffered, information level).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "foundation/debug_print.h"
#include "foundation/zq_log.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;

// A private library folder with logging to file only, set up once for the whole run.
class LoggingFolder {
 public:
  LoggingFolder() {
    char pattern[] = "/tmp/zqbench-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::ofstream(folder_ / "ZQHub.ini") << "[Log]\nEnableLog=1\nDebugLevel=80010000\nRecycleOption=0\n";
    auto self = fs::read_symlink("/proc/self/exe");
    sim::Machine::Get().SetModuleFolder(self.stem().string(), folder_);
    zqi::SetupLoggers();
  }
  ~LoggingFolder() {
    spdlog::shutdown();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  fs::path folder_;
};

LoggingFolder& Folder() {
  static LoggingFolder folder;
  return folder;
}

void BM_DebugPrintFiltered(benchmark::State& state) {
  Folder();
  int value = 0;
  for (auto _ : state) {
    zqi::DebugPrint(0x20000, "%p:%s %d\n", static_cast<void*>(&value), "zqi::Bench::Filtered", value);
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(BM_DebugPrintFiltered);

void BM_DebugPrintToFile(benchmark::State& state) {
  Folder();
  int value = 0;
  for (auto _ : state) {
    zqi::DebugPrint(0x10000, "%p:%s %d\n", static_cast<void*>(&value), "zqi::Bench::Logged", value);
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(BM_DebugPrintToFile);

}  // namespace

BENCHMARK_MAIN();

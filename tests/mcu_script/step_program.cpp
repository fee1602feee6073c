// A program that an update script's exe step runs. It appends what it was given to a record:
//   run
//   cwd <working directory>
//   arg <argument>          one line per argument
//   time <start ns> <end ns> (steady clock)
// then copies the file its first argument names to "written.bin" in its working directory and
// exits with the code of an argument "--exit=N", else of MCU_STEP_EXIT, else 1. MCU_STEP_RECORD
// names the record (default "record.txt" in the working directory); MCU_STEP_SLEEP_MS makes
// the run last that long.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const long long start = NowNs();
  int exitCode = 1;
  if (const char* code = std::getenv("MCU_STEP_EXIT")) exitCode = std::atoi(code);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--exit=", 0) == 0) exitCode = std::atoi(arg.c_str() + 7);
  }
  if (const char* ms = std::getenv("MCU_STEP_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));

  std::error_code ec;
  if (argc > 1 && fs::is_regular_file(argv[1], ec))
    fs::copy_file(argv[1], "written.bin", fs::copy_options::overwrite_existing, ec);

  const char* recordName = std::getenv("MCU_STEP_RECORD");
  std::ofstream record(recordName && *recordName ? recordName : "record.txt", std::ios::app);
  record << "run\ncwd " << fs::current_path(ec).string() << "\n";
  for (int i = 1; i < argc; ++i) record << "arg " << argv[i] << "\n";
  record << "time " << start << " " << NowNs() << "\n";
  return exitCode;
}

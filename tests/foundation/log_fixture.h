// A private library folder with a settings file, the stand-in's clock at a known local time,
// and helpers to read what the loggers wrote.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "foundation/zq_log.h"
#include "foundation/zq_sink.h"
#include "sim/machine.h"
#include "test_support.h"

namespace foundationtest {

// 18 December, 01:02:03 local time.
inline void SetClock() {
  auto& clock = sim::Machine::Get().clock();
  clock.SetTick(0);
  clock.SetLocalBase(testsupport::LocalSeconds(2026, 12, 18, 1, 2, 3));
}

inline void FlushAll() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  fflush(stdout);
}

// The module name of this test program, as the log-file names carry it.
inline std::string ModuleStem() { return std::filesystem::read_symlink("/proc/self/exe").stem().string(); }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock();
    testsupport::PlaceModulesIn(dir.path());
  }

  void Setup(const std::string& settings) {
    if (!settings.empty()) dir.Write("ZQHub.ini", settings);
    zqi::SetupLoggers();
  }

  std::string LogFileText() {
    FlushAll();
    auto sink = std::dynamic_pointer_cast<spdlog::sinks::Zq_sink_mt>(zqi::FileLogger()->FileSink());
    if (!sink) return {};
    std::ifstream in(sink->current_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir dir;
};

}  // namespace foundationtest

// Loggers that put error lines on the console, and standard output captured around a call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/zq_log.h"
#include "sim/host_resources.h"
#include "sim/machine.h"
#include "test_support.h"

namespace hubcngtest {

class CngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PlaceModulesIn(dir_.path());
    dir_.Write("ZQHub.ini", "[Log]\nEnableLog=0\nDebugLevel=0x80000005\n");
    zqi::SetupLoggers();
  }

  static std::string Stdout(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  static sim::HostResources& Resources() { return sim::Machine::Get().Part<sim::HostResources>(); }

  testsupport::TempDir dir_;
};

}  // namespace hubcngtest

// The boundary of the exports: failures never escape, and a call made while another export runs
// is refused.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "engine/export_guard.h"

using namespace zqi;

TEST(ExportGuard, AnEscapingFailureBecomesTwo) {
  EXPECT_EQ(RunExport([]() -> uint32_t { throw std::bad_alloc(); }), kExportFailed);
  EXPECT_EQ(RunExport([]() -> uint32_t { throw std::runtime_error("path"); }), kExportFailed);
  EXPECT_EQ(RunExport([]() -> uint32_t { throw 42; }), kExportFailed);
  EXPECT_EQ(RunExport([] { return kExportBadArgument; }), kExportBadArgument) << "the guard is released after a throw";
  RunExportQuietly([] { throw std::bad_alloc(); });
}

TEST(ExportGuard, ANestedCallIsRefusedAndTheOuterOneGoesOn) {
  uint32_t inner = 99;
  bool innerRan = false;
  uint32_t outer = RunExport([&] {
    inner = RunExport([&] {
      innerRan = true;
      return kExportOk;
    });
    return kExportUnknownHub;
  });
  EXPECT_EQ(inner, kExportFailed);
  EXPECT_FALSE(innerRan);
  EXPECT_EQ(outer, kExportUnknownHub);
  EXPECT_EQ(RunExport([] { return kExportOk; }), kExportOk);
}

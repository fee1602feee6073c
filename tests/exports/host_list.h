// An export test's host finding its one hub: DetectUsbHub and GetUsbHubList expect exactly one,
// then the firmware entries GetUsbHubFwVersion lists for it, and the entry of one kind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "c_host.h"

namespace exporthost {

inline std::vector<FwVersionEntry> ListOneHub(const ZqExports& sdk, UsbHubRecord& hub) {
  uint64_t count = 0;
  EXPECT_EQ(sdk.DetectUsbHub(&count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(sdk.GetUsbHubList(&hub, 1), 0u);
  uint64_t items = 0;
  EXPECT_EQ(sdk.QueryUsbHubFwCount(&hub, &items), 0u);
  std::vector<FwVersionEntry> entries(items);
  if (items) EXPECT_EQ(sdk.GetUsbHubFwVersion(&hub, entries.data(), items), 0u);
  return entries;
}

inline std::optional<FwVersionEntry> EntryOfKind(const std::vector<FwVersionEntry>& entries, uint32_t kind) {
  for (const FwVersionEntry& e : entries)
    if (e.kind == kind) return e;
  return std::nullopt;
}

}  // namespace exporthost

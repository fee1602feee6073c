// Small wrappers over the stand-in's CNG calls for the suite.
#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <ntstatus.h>

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "sim/host_resources.h"
#include "sim/machine.h"

namespace cngtest {

using Bytes = std::vector<uint8_t>;

inline sim::HostResources& Resources() { return sim::Machine::Get().Part<sim::HostResources>(); }

inline BCRYPT_ALG_HANDLE Open(LPCWSTR algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0), STATUS_SUCCESS);
  return handle;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace cngtest

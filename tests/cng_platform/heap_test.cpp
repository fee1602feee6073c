// The stand-in's process heap.
#include <windows.h>

#include <bcrypt.h>
#include <ntstatus.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "sim/host_resources.h"
#include "sim/machine.h"

namespace {

sim::HostResources& Resources() { return sim::Machine::Get().Part<sim::HostResources>(); }

TEST(ProcessHeap, BlocksAreCountedUntilFreed) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(GetProcessHeap(), heap);
  auto* zeroed = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4096));
  void* empty = HeapAlloc(heap, 0, 0);
  ASSERT_NE(zeroed, nullptr);
  ASSERT_NE(empty, nullptr);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  EXPECT_EQ(Resources().HeapBlocks(), 2u);
  EXPECT_TRUE(HeapFree(heap, 0, zeroed));
  EXPECT_TRUE(HeapFree(heap, 0, empty));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_EQ(Resources().HeapBlocks(), 0u);
}

TEST(ProcessHeap, ForeignBlocksAndHeapsAreRefused) {
  HANDLE heap = GetProcessHeap();
  void* block = HeapAlloc(heap, 0, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, block));
  SetLastError(0);
  EXPECT_FALSE(HeapFree(heap, 0, block));  // freed twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  void* foreign = std::malloc(8);
  EXPECT_FALSE(HeapFree(heap, 0, foreign));
  std::free(foreign);
  int other = 0;
  EXPECT_EQ(HeapAlloc(&other, 0, 8), nullptr);
  EXPECT_EQ(Resources().HeapBlocks(), 0u);
}

TEST(ProcessHeap, InjectedExhaustion) {
  Resources().FailHeapAllocations(2);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 32), nullptr);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 32), nullptr);
  void* block = HeapAlloc(GetProcessHeap(), 0, 32);
  EXPECT_NE(block, nullptr);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

TEST(HostDescription, SetsTheFailuresOfTheHeapAndOfCngCalls) {
  sim::Machine::LoadJson(nlohmann::json::parse(R"({"host": {
      "failHeapAllocations": 1,
      "failCng": [{"call": "BCryptOpenAlgorithmProvider", "status": "0xC0000225", "after": 1}]}})"));
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
  BCRYPT_ALG_HANDLE first = nullptr, second = nullptr;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&first, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&second, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_NOT_FOUND);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(first, 0), STATUS_SUCCESS);

  for (const char* bad :
       {R"({"host": {"failHeap": 1}})", R"({"host": {"failCng": [{"call": "BCryptHashData"}]}})",
        R"({"host": {"failCng": [{"call": "BCryptHashData", "status": 1}]}})",
        R"({"host": {"failCng": {"call": "BCryptHashData"}}})", R"({"host": {"failHeapAllocations": -1}})"})
    EXPECT_THROW(sim::Machine::LoadJson(nlohmann::json::parse(bad)), std::runtime_error) << bad;
}

}  // namespace

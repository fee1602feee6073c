// What the stand-in hands out to the process beside the devices (process-heap blocks and CNG
// objects), counted so that tests see leaks, and failures to inject into those calls.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sim/machine.h"

namespace sim {

class SIM_API HostResources : public Component {
 public:
  // The next `count` process-heap allocations fail, as on an exhausted heap.
  void FailHeapAllocations(uint32_t count);
  // The named CNG function (e.g. "BCryptFinishHash") returns `status` without doing anything,
  // once, after `after` more calls of it have passed.
  void FailCngCall(const std::string& call, int32_t status, uint32_t after = 0);

  // Process-heap blocks not freed yet.
  size_t HeapBlocks() const;
  // CNG algorithm providers, hashes and keys not closed or destroyed yet.
  size_t CngObjects() const;

  // Called by the stand-in.
  bool TakeHeapFailure();
  void HeapAllocated();
  void HeapFreed();
  bool TakeCngFailure(const std::string& call, int32_t& status);
  void CngCreated();
  void CngReleased();

 private:
  mutable std::mutex mutex_;
  uint32_t heapFailures_ = 0;
  size_t heapBlocks_ = 0;
  struct CngFailure {
    int32_t status;
    uint32_t after;
  };
  std::map<std::string, CngFailure> cngFailures_;
  size_t cngObjects_ = 0;
};

}  // namespace sim

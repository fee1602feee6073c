// Counts of what the stand-in hands out beside the devices, and the failures injected there.
#include "sim/host_resources.h"

namespace sim {

void HostResources::FailHeapAllocations(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  heapFailures_ = count;
}

void HostResources::FailCngCall(const std::string& call, int32_t status, uint32_t after) {
  std::lock_guard<std::mutex> lock(mutex_);
  cngFailures_[call] = {status, after};
}

size_t HostResources::HeapBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heapBlocks_;
}

size_t HostResources::CngObjects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cngObjects_;
}

bool HostResources::TakeHeapFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (heapFailures_ == 0) return false;
  --heapFailures_;
  return true;
}

void HostResources::HeapAllocated() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++heapBlocks_;
}

void HostResources::HeapFreed() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (heapBlocks_ > 0) --heapBlocks_;
}

bool HostResources::TakeCngFailure(const std::string& call, int32_t& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = cngFailures_.find(call);
  if (it == cngFailures_.end()) return false;
  if (it->second.after > 0) {
    --it->second.after;
    return false;
  }
  status = it->second.status;
  cngFailures_.erase(it);
  return true;
}

void HostResources::CngCreated() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++cngObjects_;
}

void HostResources::CngReleased() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cngObjects_ > 0) --cngObjects_;
}

}  // namespace sim

// Counts of what the stand-in hands out beside the devices, and the failures injected there.
#include "sim/host_resources.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_number.h"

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

namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("machine description: host: " + what); }

uint64_t Number(const json& value, const std::string& name, uint64_t limit) {
  auto n = JsonNumber(value);
  if (!n || *n > limit) Fail(name + " must be a number up to " + std::to_string(limit));
  return *n;
}

void LoadCngFailure(HostResources& host, const json& entry) {
  if (!entry.is_object()) Fail("a failCng entry must be an object");
  std::string call;
  int32_t status = 0;
  uint32_t after = 0;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() == "call" && it.value().is_string())
      call = it.value().get<std::string>();
    else if (it.key() == "status")
      status = static_cast<int32_t>(Number(it.value(), "status", UINT32_MAX));
    else if (it.key() == "after")
      after = static_cast<uint32_t>(Number(it.value(), "after", UINT32_MAX));
    else
      Fail("unknown or malformed key \"" + it.key() + "\" in failCng");
  }
  if (call.empty() || status >= 0) Fail("a failCng entry names its call and a failure status");
  host.FailCngCall(call, status, after);
}

void LoadHost(Machine& machine, const json& section) {
  if (!section.is_object()) Fail("the section must be an object");
  HostResources& host = machine.Part<HostResources>();
  for (auto it = section.begin(); it != section.end(); ++it) {
    if (it.key() == "comment") continue;
    if (it.key() == "failHeapAllocations") {
      host.FailHeapAllocations(static_cast<uint32_t>(Number(it.value(), "failHeapAllocations", UINT32_MAX)));
    } else if (it.key() == "failCng") {
      if (!it.value().is_array()) Fail("failCng must be a list");
      for (const json& entry : it.value()) LoadCngFailure(host, entry);
    } else {
      Fail("unknown key \"" + it.key() + "\"");
    }
  }
}

const SectionRegistrar kHostSection("host", LoadHost);

}  // namespace

}  // namespace sim

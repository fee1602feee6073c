// The process heap over the C runtime's allocator. Blocks are tracked so that a pointer the
// heap never gave out is refused instead of corrupting the allocator.
#include <heapapi.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "sim/host_resources.h"
#include "sim/machine.h"

namespace {

struct HeapState {
  std::mutex mutex;
  std::set<void*> blocks;
};

HeapState& State() {
  static HeapState* state = new HeapState;  // outlives every static destructor that may free
  return *state;
}

int g_processHeap;

sim::HostResources& Resources() { return sim::Machine::Get().Part<sim::HostResources>(); }

}  // namespace

HANDLE WINAPI GetProcessHeap(void) { return &g_processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (hHeap != &g_processHeap || Resources().TakeHeapFailure()) return nullptr;
  // A zero-byte request still gets a block of its own, as on Windows.
  void* block =
      (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, dwBytes ? dwBytes : 1) : std::malloc(dwBytes ? dwBytes : 1);
  if (!block) return nullptr;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().blocks.insert(block);
  }
  Resources().HeapAllocated();
  return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  if (hHeap != &g_processHeap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpMem) return TRUE;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    if (State().blocks.erase(lpMem) == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  std::free(lpMem);
  Resources().HeapFreed();
  return TRUE;
}

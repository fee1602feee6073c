// The kernel-object handle table of the stand-in.
#pragma once

#include <windows.h>

#include <memory>

namespace winsim {

struct KernelObject {
  virtual ~KernelObject() = default;
};

// Gives out handle values as Windows does (small multiples of 4, never 0 or -1).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
bool RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace winsim

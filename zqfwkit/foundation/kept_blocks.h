// Shared records made in numbers by every discovery come from blocks kept for their size. The
// heap's bookkeeping for a large block reaches into its neighbours, scattered over the whole
// heap; a kept block is taken and given back touching only itself.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace zqi {

// Freed blocks of one size, handed out again last-in first-out. Made once and never destroyed:
// a record may be released by any thread and by static destructors of any order.
template <size_t Size>
class KeptBlocks {
 public:
  static KeptBlocks& Get() {
    static KeptBlocks* const blocks = new KeptBlocks;
    return *blocks;
  }

  void* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Link* block = free_) {
        free_ = block->next;
        return block;
      }
    }
    return ::operator new(Size);
  }

  void Give(void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = new (block) Link{free_};
  }

 private:
  struct Link {
    Link* next;
  };
  static_assert(Size >= sizeof(Link));
  std::mutex mutex_;
  Link* free_ = nullptr;
};

// An allocator over kept blocks, for std::allocate_shared: the record and its count stay in one
// block.
template <class T>
struct KeptBlockAllocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  KeptBlockAllocator() = default;
  template <class U>
  KeptBlockAllocator(const KeptBlockAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n != 1) return std::allocator<T>().allocate(n);
    return static_cast<T*>(KeptBlocks<sizeof(T)>::Get().Take());
  }
  void deallocate(T* block, size_t n) {
    if (n != 1) return std::allocator<T>().deallocate(block, n);
    KeptBlocks<sizeof(T)>::Get().Give(block);
  }
  template <class U>
  bool operator==(const KeptBlockAllocator<U>&) const {
    return true;
  }
};

template <class T, class... Args>
std::shared_ptr<T> MakeKeptShared(Args&&... args) {
  return std::allocate_shared<T>(KeptBlockAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace zqi

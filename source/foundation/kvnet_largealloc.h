// An allocator for the large arrays that searches read at random (labels, queues): blocks of
// 4 MiB and more are aligned to 2 MiB and offered to the kernel for huge pages, so that random
// reads across tens of megabytes miss the address cache far less often. Smaller blocks come from
// the ordinary heap. Contents and behaviour are those of std::allocator.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace kvnet {

// The raw blocks behind TLargeAllocator.
void* LargeAllocate(std::size_t bytes);
void LargeDeallocate(void* p, std::size_t bytes) noexcept;

template <class T>
class TLargeAllocator {
 public:
  using value_type = T;
  TLargeAllocator() = default;
  template <class U>
  explicit TLargeAllocator(const TLargeAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(LargeAllocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { LargeDeallocate(p, n * sizeof(T)); }
  friend bool operator==(const TLargeAllocator&, const TLargeAllocator&) { return true; }
};

template <class T>
using TLargeVector = std::vector<T, TLargeAllocator<T>>;

}  // namespace kvnet

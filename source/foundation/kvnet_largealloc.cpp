/*
 * Blocks under 4 MiB come from malloc; larger ones are 2 MiB aligned, rounded up to whole 2 MiB
 * and advised for huge pages; free releases both kinds.
 */
#include "foundation/kvnet_largealloc.h"

#include <sys/mman.h>

#include <cstdlib>

namespace kvnet {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;

std::size_t Rounded(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* LargeAllocate(std::size_t bytes) {
  if (bytes < kLargeBlock) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
  }
  // aligned_alloc wants a size that is a multiple of the alignment: 5 MiB becomes 6 MiB.
  void* p = std::aligned_alloc(kHugePage, Rounded(bytes));
  if (p == nullptr) throw std::bad_alloc();
  // Only advice: without huge pages the block works the same.
  madvise(p, Rounded(bytes), MADV_HUGEPAGE);
  return p;
}

void LargeDeallocate(void* p, std::size_t) noexcept {
  std::free(p);
}

}  // namespace kvnet

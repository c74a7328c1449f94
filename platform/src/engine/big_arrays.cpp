#include "engine/big_arrays.h"

#include <sys/mman.h>

namespace vkp::engine {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapBigArrays = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapBigArrays = false;
#else
constexpr bool kMapBigArrays = true;
#endif
#else
constexpr bool kMapBigArrays = true;
#endif

bool Mapped(size_t bytes) {
  return kMapBigArrays && bytes >= kMappedArrayBytes;
}

// Whole huge pages: a mapping of such a length starts on a huge page boundary on current
// kernels, and its last page is not a partly used small one.
size_t MappedLength(size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

void* AllocateBigArray(size_t bytes) {
  if (!Mapped(bytes)) return ::operator new(bytes);
  const size_t length = MappedLength(bytes);
  void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Only a request: without huge pages the mapping works with small ones.
  madvise(memory, length, MADV_HUGEPAGE);
#endif
  return memory;
}

void FreeBigArray(void* memory, size_t bytes) noexcept {
  if (!memory) return;
  if (!Mapped(bytes)) {
    ::operator delete(memory);
    return;
  }
  munmap(memory, MappedLength(bytes));
}

}  // namespace vkp::engine

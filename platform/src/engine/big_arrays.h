// Memory for the index's per-packet arrays. A long film's packet list is megabytes that an
// open fills once, and a fresh 4 KiB page costs a fault each (on virtual machines several
// microseconds: 8 MB took 7.7 ms). Arrays of kMappedArrayBytes or more are mapped in whole huge
// pages where the kernel offers them on request (transparent huge pages in "madvise" mode),
// which takes the same 8 MB in about half a millisecond; smaller ones come from the heap.
// Memory checkers see every array as heap memory: under AddressSanitizer the heap serves all.
//
// Threading: no shared state.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vkp::engine {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;
// Arrays from this size on are mapped (in huge pages, so at most twice their size resident).
inline constexpr size_t kMappedArrayBytes = size_t{1} << 20;

// Throws std::bad_alloc, as operator new does; FreeBigArray takes the same byte count.
void* AllocateBigArray(size_t bytes);
void FreeBigArray(void* memory, size_t bytes) noexcept;

template <class T>
struct BigArrayAllocator {
  using value_type = T;
  BigArrayAllocator() = default;
  template <class U>
  BigArrayAllocator(const BigArrayAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBigArray(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeBigArray(p, n * sizeof(T)); }
  // Numbers made without a value are left as they are, not zeroed: a megabyte buffer that a
  // read fills at once is not cleared first. Anything else is value-initialised as usual.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && std::is_arithmetic_v<U>)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const BigArrayAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using BigArray = std::vector<T, BigArrayAllocator<T>>;

}  // namespace vkp::engine

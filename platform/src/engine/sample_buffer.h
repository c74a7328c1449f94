// The byte buffer that decoders write a sample into. Growing it leaves the new bytes
// uninitialised: every byte is written by the decoder or the converter right after, and
// zeroing them first would be one more pass over all the sound (or picture) delivered.
// Callers that need defined bytes resize with a fill value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/kept_blocks.h"

namespace vkp::engine {

template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;

  // Picture-sized buffers come from the keep of freed blocks (kept_blocks.h).
  T* allocate(size_t n) { return static_cast<T*>(TakeBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { GiveBackBlock(p, n * sizeof(T)); }

  // Value-initialisation (resize(n), emplace_back()) becomes default-initialisation.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this), p,
                                                        std::forward<Args>(args)...);
  }
};

using SampleBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

}  // namespace vkp::engine

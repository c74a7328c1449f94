// Freed memory blocks kept for the next request of exactly the same size. Memory of picture
// size comes from the system and goes back to it on every free, so a reader that frees a
// picture-sized buffer and makes another straight after (every page read does) faulted all
// its pages in again; a kept block is handed out instead.
//
// Bounds: at most kMaxBlocks blocks and kMaxBytes in all, most recently freed first; blocks
// under kMinBytes are not kept (the heap serves those without the system). Neither call
// allocates (the list is reserved up front), so giving back is safe on any free path.
// Threading: any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace vkcommon {

class BlockKeep {
 public:
  static constexpr size_t kMaxBlocks = 4;
  static constexpr size_t kMaxBytes = size_t{64} << 20;
  static constexpr size_t kMinBytes = size_t{256} << 10;

  using FreeFunction = void (*)(void*) noexcept;
  explicit BlockKeep(FreeFunction free) : free_(free) { kept_.reserve(kMaxBlocks + 1); }
  BlockKeep(const BlockKeep&) = delete;
  BlockKeep& operator=(const BlockKeep&) = delete;

  // A kept block of exactly `size` bytes (its old contents), or null.
  void* Take(size_t size) noexcept {
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->size != size) continue;
      void* block = it->block;
      bytes_ -= size;
      kept_.erase(it);
      return block;
    }
    return nullptr;
  }

  // Keeps `block` (of `size` bytes) or frees it, freeing the oldest kept ones past the bounds.
  // Null is ignored.
  void GiveBack(void* block, size_t size) noexcept {
    if (!block) return;
    if (size < kMinBytes || size > kMaxBytes) {
      free_(block);
      return;
    }
    void* dropped[kMaxBlocks + 1] = {};
    size_t drops = 0;
    {
      std::lock_guard lock(mutex_);
      kept_.insert(kept_.begin(), Kept{block, size});  // within the reserve: no allocation
      bytes_ += size;
      while (kept_.size() > kMaxBlocks || bytes_ > kMaxBytes) {
        dropped[drops++] = kept_.back().block;
        bytes_ -= kept_.back().size;
        kept_.pop_back();
      }
    }
    for (size_t i = 0; i < drops; ++i) free_(dropped[i]);
  }

  size_t Count() noexcept {
    std::lock_guard lock(mutex_);
    return kept_.size();
  }

 private:
  struct Kept {
    void* block;
    size_t size;
  };
  const FreeFunction free_;
  std::mutex mutex_;
  std::vector<Kept> kept_;  // most recently freed first
  size_t bytes_ = 0;
};

}  // namespace vkcommon

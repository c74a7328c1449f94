#include "engine/kept_blocks.h"

#include <mutex>
#include <new>
#include <vector>

namespace vkp::engine {

namespace {

class Keep {
 public:
  void* Take(size_t size) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->size != size) continue;
        void* block = it->block;
        bytes_ -= size;
        kept_.erase(it);
        return block;
      }
    }
    return ::operator new(size);
  }

  void GiveBack(void* block, size_t size) noexcept {
    if (!block) return;
    if (size < kMinKeptBytes || size > kMaxKeptBytes) {
      ::operator delete(block);
      return;
    }
    void* dropped[kMaxKeptBlocks + 1] = {};
    size_t drops = 0;
    {
      std::lock_guard lock(mutex_);
      try {
        kept_.insert(kept_.begin(), Kept{block, size});  // reserved: does not allocate
      } catch (...) {
        dropped[drops++] = block;
      }
      if (drops == 0) bytes_ += size;
      while (kept_.size() > kMaxKeptBlocks || bytes_ > kMaxKeptBytes) {
        dropped[drops++] = kept_.back().block;
        bytes_ -= kept_.back().size;
        kept_.pop_back();
      }
    }
    for (size_t i = 0; i < drops; ++i) ::operator delete(dropped[i]);
  }

  Keep() { kept_.reserve(kMaxKeptBlocks + 1); }

 private:
  struct Kept {
    void* block;
    size_t size;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;  // most recently freed first
  size_t bytes_ = 0;
};

// Never destroyed, so that buffers freed by other statics' destructors still find it; what
// it keeps stays reachable from here until the process ends.
Keep& TheKeep() {
  static Keep* keep = new Keep;
  return *keep;
}

}  // namespace

void* TakeBlock(size_t size) {
  return TheKeep().Take(size);
}

void GiveBackBlock(void* block, size_t size) noexcept {
  TheKeep().GiveBack(block, size);
}

}  // namespace vkp::engine

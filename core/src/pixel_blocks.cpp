#include "pixel_blocks.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

class Keep {
 public:
  uint8_t* Take(size_t size) {
    uint8_t* block = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->size != size) continue;
        block = it->block;
        bytes_ -= size;
        kept_.erase(it);
        break;
      }
    }
    if (!block) return static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    std::memset(block, 0, size);
    return block;
  }

  void GiveBack(uint8_t* block, size_t size) {
    if (!block) return;
    if (size < kMinKeptBytes || size > kMaxKeptBytes) {
      std::free(block);
      return;
    }
    std::vector<uint8_t*> dropped;
    {
      std::lock_guard lock(mutex_);
      kept_.insert(kept_.begin(), Kept{block, size});
      bytes_ += size;
      while (kept_.size() > kMaxKeptBlocks || bytes_ > kMaxKeptBytes) {
        dropped.push_back(kept_.back().block);
        bytes_ -= kept_.back().size;
        kept_.pop_back();
      }
    }
    for (uint8_t* old : dropped) std::free(old);
  }

  size_t Count() {
    std::lock_guard lock(mutex_);
    return kept_.size();
  }

 private:
  struct Kept {
    uint8_t* block;
    size_t size;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;  // most recently freed first
  size_t bytes_ = 0;
};

// Never destroyed, so that images freed by other statics' destructors still find it; what it
// keeps stays reachable from here until the process ends.
Keep& TheKeep() {
  static Keep* keep = new Keep;
  return *keep;
}

}  // namespace

uint8_t* TakeZeroedPixels(size_t size) {
  return TheKeep().Take(size);
}

void GiveBackPixels(uint8_t* block, size_t size) {
  TheKeep().GiveBack(block, size);
}

size_t KeptPixelBlocks() {
  return TheKeep().Count();
}

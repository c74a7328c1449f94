#include "engine/kept_blocks.h"

#include <new>

#include "vkcommon/block_keep.h"

namespace vkp::engine {

namespace {

void FreeBlock(void* block) noexcept {
  ::operator delete(block);
}

// Never destroyed, so that buffers freed by other statics' destructors still find it; what
// it keeps stays reachable from here until the process ends.
vkcommon::BlockKeep& TheKeep() {
  static auto* keep = new vkcommon::BlockKeep(FreeBlock);
  return *keep;
}

}  // namespace

void* TakeBlock(size_t size) {
  if (void* block = TheKeep().Take(size)) return block;
  return ::operator new(size);
}

void GiveBackBlock(void* block, size_t size) noexcept {
  TheKeep().GiveBack(block, size);
}

}  // namespace vkp::engine

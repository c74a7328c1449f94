#include "pixel_blocks.h"

#include <cstdlib>
#include <cstring>

#include "vkcommon/block_keep.h"

namespace {

void FreePixels(void* block) noexcept {
  std::free(block);
}

// Never destroyed, so that images freed by other statics' destructors still find it; what it
// keeps stays reachable from here until the process ends.
vkcommon::BlockKeep& TheKeep() {
  static auto* keep = new vkcommon::BlockKeep(FreePixels);
  return *keep;
}

}  // namespace

uint8_t* TakeZeroedPixels(size_t size) {
  if (void* block = TheKeep().Take(size)) {
    std::memset(block, 0, size);
    return static_cast<uint8_t*>(block);
  }
  return static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
}

void GiveBackPixels(uint8_t* block, size_t size) {
  TheKeep().GiveBack(block, size);
}

size_t KeptPixelBlocks() {
  return TheKeep().Count();
}

#include "pixel_blocks.h"

#include <cstdlib>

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

uint8_t* TakePixels(size_t size, bool* zeroed) {
  if (void* block = TheKeep().Take(size)) {
    *zeroed = false;
    return static_cast<uint8_t*>(block);
  }
  *zeroed = true;
  return static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
}

void GiveBackPixels(uint8_t* block, size_t size) {
  TheKeep().GiveBack(block, size);
}

size_t KeptPixelBlocks() {
  return TheKeep().Count();
}

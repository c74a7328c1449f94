// A hash of a core image's pixels, so that benchmarks can tell whether a frame or page they
// were handed is the one a sequential pass saw at that index.
#pragma once

#include <cstdint>

#include "vkcore/vkcore.h"

namespace vkbench {

// FNV-1a over the 24-bit rows of `image`, top row first.
inline uint64_t HashImage(VkImageHandle image) {
  int64_t w = 0, h = 0;
  int32_t bpp = 0;
  iVk_image_dimensions_get(image, &w, &h, &bpp);
  uint64_t hash = 1469598103934665603ull;
  for (int64_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(GPb_image_row_pointer_get(image, y));
    for (int64_t x = 0; x < w * 3; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
  }
  return hash;
}

}  // namespace vkbench

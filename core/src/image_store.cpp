#include "image_store.h"

#include "error_stack.h"
#include "vkcore/status.h"

namespace {
constexpr const char* kUnit = "vkcore/image_store";
}

HandleTable<Image>& Images() {
  static HandleTable<Image> table(HandleKind::kImage);
  return table;
}

bool IsSupportedDepth(int64_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

int64_t PaddedRowBytes(int64_t width, int64_t bitsPerPixel) {
  return (width * bitsPerPixel + 31) / 32 * 4;
}

int64_t PaletteEntries(int64_t bitsPerPixel) {
  return bitsPerPixel <= 8 ? int64_t{1} << bitsPerPixel : 0;
}

int64_t CreateImage(int64_t width, int64_t height, int64_t bitsPerPixel,
                    std::shared_ptr<Image>* image) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    return CoreFail(kUnit, __LINE__, VK_ERR_BAD_SIZE, "image size out of bounds");
  }
  if (!IsSupportedDepth(bitsPerPixel)) {
    return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "unsupported bits per pixel");
  }
  try {
    auto created = std::make_shared<Image>();
    created->width = width;
    created->height = height;
    created->bitsPerPixel = static_cast<int32_t>(bitsPerPixel);
    created->stride = PaddedRowBytes(width, bitsPerPixel);
    const auto size = static_cast<size_t>(height * created->stride);
    bool zeroed = false;
    created->pixels =
        std::unique_ptr<uint8_t[], PixelsDeleter>(TakePixels(size, &zeroed), PixelsDeleter{size});
    if (!created->pixels) {
      return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "image pixels not allocated");
    }
    if (!zeroed) created->MarkUnzeroed();
    created->FollowRecentRowCopies();
    const int64_t entries = PaletteEntries(bitsPerPixel);
    created->palette.resize(static_cast<size_t>(entries * 4));
    for (int64_t i = 0; i < entries; ++i) {  // grey ramp, B,G,R,0
      const auto grey = static_cast<uint8_t>(i * 255 / (entries - 1));
      uint8_t* entry = &created->palette[static_cast<size_t>(i * 4)];
      entry[0] = entry[1] = entry[2] = grey;
    }
    *image = std::move(created);
    return VK_OK;
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "image not allocated");
  }
}

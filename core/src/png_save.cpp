// PNG output of core images: 24-bit rows through the fast RGB writer, palettised ones with
// libpng's simplified API (no setjmp across our objects).
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error_stack.h"
#include "find_or_fail.h"
#include "image_store.h"
#include "png_rgb_write.h"
#include "vkcore/image_file.h"

namespace {

// Passed with __LINE__ to CoreFail and FindOrFail, so failures that share a text such as "cannot
// write PNG" can still be told apart.
constexpr const char* kUnit = "vkcore/png_save";

// The palette index of pixel x in a row of 1, 4 or 8 bits per pixel (most significant first).
uint8_t PaletteIndex(const uint8_t* row, int64_t x, int32_t bits) {
  // At 4 bits, x = 2 starts at bit 8: byte 1, shift 8 - 4 - 0 = 4, the high half; x = 3 starts at
  // bit 12: same byte, shift 0, the low half. This holds only for depths that divide 8, where no
  // index straddles two bytes.
  const int64_t bit = x * bits;
  const int shift = 8 - bits - static_cast<int>(bit % 8);
  return static_cast<uint8_t>((row[bit / 8] >> shift) & ((1 << bits) - 1));
}

// Through stdio rather than png_image_write_to_file, which removes whatever path it failed
// on, a device such as /dev/full included: only a regular file left incomplete is removed.
int64_t Write(png_image* png, const char* path, const void* pixels, int64_t stride,
              const void* colormap) {
  // Cleared so that an open failure that sets no errno is reported as EIO, not as some older
  // error.
  errno = 0;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) {
    const std::string why = std::string("cannot write PNG: ") + std::strerror(errno ? errno : EIO);
    return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, why.c_str());
  }
  struct stat status {};
  // Asked of the open stream, so it describes the file really opened and has to come before
  // fclose.
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  bool written = png_image_write_to_stdio(png, file, 0, pixels, static_cast<png_int_32>(stride),
                                          colormap) != 0;
  // The first failure keeps its reason: the flush is tried only after a successful write, and a
  // close error is recorded only if nothing failed before it.
  std::string why = written ? "" : png->message;
  if (written && (std::fflush(file) != 0 || std::ferror(file))) {
    written = false;
    why = std::strerror(errno ? errno : EIO);
  }
  // As the left operand, the close runs on every path, so a failed write does not leak the stream.
  if (std::fclose(file) != 0 && written) {
    written = false;
    why = std::strerror(errno ? errno : EIO);
  }
  png_image_free(png);
  if (written) return VK_OK;
  if (regular) std::remove(path);
  return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, ("cannot write PNG: " + why).c_str());
}

}  // namespace

VKCORE_API int64_t vkImageSavePng(VkImageHandle handle, const char* path) {
  if (!path) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no PNG path");
  auto image = FindOrFail(Images(), handle, kUnit, __LINE__, "invalid image handle");
  if (!image) return VK_ERR_INVALID_HANDLE;

  // libpng's simplified API expects a zeroed structure with its version set before the first call.
  // The 24-bit branch uses only the width and height from it.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image->width);
  png.height = static_cast<png_uint_32>(image->height);
  if (image->bitsPerPixel == 24) {
    std::string why;
    if (vkcore::WriteRgbPng(path, png.width, png.height, image->Pixels(), image->stride, &why))
      return VK_OK;
    return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, ("cannot write PNG: " + why).c_str());
  }
  // With 24 handled above, this refuses depths such as 16 and 32, which have no palette to index.
  if (image->bitsPerPixel > 8) {
    return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "PNG output needs 24 bits or a palette");
  }

  try {
    // One byte per index, and the palette's B,G,R,0 entries as R,G,B.
    const int64_t entries = PaletteEntries(image->bitsPerPixel);
    std::vector<uint8_t> colormap(static_cast<size_t>(entries * 3));
    for (int64_t i = 0; i < entries; ++i) {
      // Entry 2 is read from byte 8 of the palette and written to bytes 6 to 8 of the colormap;
      // the fourth byte is dropped.
      const uint8_t* entry = &image->palette[static_cast<size_t>(i * 4)];
      colormap[static_cast<size_t>(i * 3)] = entry[2];
      colormap[static_cast<size_t>(i * 3 + 1)] = entry[1];
      colormap[static_cast<size_t>(i * 3 + 2)] = entry[0];
    }
    // These rows carry no padding, which is why Write gets the width as the stride and not the
    // image's own.
    std::vector<uint8_t> indices(static_cast<size_t>(image->width * image->height));
    for (int64_t y = 0; y < image->height; ++y) {
      for (int64_t x = 0; x < image->width; ++x) {
        indices[static_cast<size_t>(y * image->width + x)] =
            PaletteIndex(image->Row(y), x, image->bitsPerPixel);
      }
    }
    png.format = PNG_FORMAT_RGB_COLORMAP;
    png.colormap_entries = static_cast<png_uint_32>(entries);
    // Kept inside the try because Write builds strings, which can throw as the vectors can.
    return Write(&png, path, indices.data(), image->width, colormap.data());
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "PNG rows not allocated");
  }
}

VKCORE_API int64_t vkPngWriteRgb(const char* path, int64_t width, int64_t height,
                                 const uint8_t* pixels, int64_t stride) {
  if (!path || !pixels)
    return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no PNG path or pixels");
  // The upper limits are tested before the product, so width * 3 cannot overflow, and before the
  // casts to 32 bits below. A width of 100 needs a stride of at least 300; a negative stride is
  // refused too.
  if (width <= 0 || height <= 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX ||
      stride < width * 3)
    return CoreFail(kUnit, __LINE__, VK_ERR_BAD_SIZE, "PNG size or row stride out of range");
  std::string why;
  if (vkcore::WriteRgbPng(path, static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixels,
                          stride, &why))
    return VK_OK;
  return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, ("cannot write PNG: " + why).c_str());
}

// Saving a core image as a PNG file, the way an application stores a page or frame it read.
// Threading: any thread; the image must not be written by another thread meanwhile.
#pragma once

#include <stdint.h>

#include "vkcore/status.h"
#include "vkcore/types.h"

// Writes `image` to `path` as PNG: 24-bit images as RGB, palettised images (1, 4 and 8 bits)
// with their palette. 0 on success; otherwise a core error code with a record naming the
// reason (VK_ERR_UNSUPPORTED for 16 and 32 bits, VK_ERR_FAILED when the file cannot be
// written, in which case no partial file is left behind).
VKCORE_API int64_t vkImageSavePng(VkImageHandle image, const char* path);

// Writes 8-bit RGB pixels (`width` x `height`, top row first, rows `stride` bytes apart) as a
// PNG file, tuned for speed (zlib level 1, run-length matching on the "up" filter: 4-8x
// faster than libpng's defaults on video frames, files 0-25% larger). 0 on success;
// otherwise a core error code with a record "cannot write PNG: <reason>" (VK_ERR_FAILED;
// VK_ERR_BAD_SIZE for an empty size or a stride below width * 3), and what was written of a regular
// file is removed (a device or a pipe is left as it is).
VKCORE_API int64_t vkPngWriteRgb(const char* path, int64_t width, int64_t height,
                                 const uint8_t* pixels, int64_t stride);

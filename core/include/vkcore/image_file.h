// Saving a core image as a PNG file, the way an application stores a page or frame it read.
// Threading: any thread; the image must not be written by another thread meanwhile.
#pragma once

#include "vkcore/status.h"
#include "vkcore/types.h"

// Writes `image` to `path` as PNG: 24-bit images as RGB, palettised images (1, 4 and 8 bits)
// with their palette. 0 on success; otherwise a core error code with a record naming the
// reason (VK_ERR_UNSUPPORTED for 16 and 32 bits, VK_ERR_FAILED when the file cannot be
// written, in which case no partial file is left behind).
VKCORE_API int64_t vkImageSavePng(VkImageHandle image, const char* path);

// Process-wide settings of the media platform (benchmarks and tests use them).
#pragma once

#include "vkplatform/win32.h"

// Decoder threads for video graphs built from now on: 0 = FFmpeg's default, 1 = single.
// Also read from the environment variable VK_DECODER_THREADS at first use.
VKPLATFORM_API void VkPlatformSetDecoderThreads(int threads);
VKPLATFORM_API int VkPlatformGetDecoderThreads(void);

// Folder of the frame indexes kept on disk between processes (files that must be read whole to
// number their frames are read once): NULL = the default (VK_INDEX_CACHE at first use, "0" or
// "off" meaning none, else $XDG_CACHE_HOME or ~/.cache, subfolder vkmultimedia/frame-index),
// "" = keep none. The getter copies the folder in use into `buffer` (empty when none) and
// returns its length, or the size needed including the terminator when `size` is too small.
VKPLATFORM_API void VkPlatformSetIndexCacheFolder(const char* folder);
VKPLATFORM_API size_t VkPlatformGetIndexCacheFolder(char* buffer, size_t size);

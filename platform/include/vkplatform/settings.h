// Process-wide settings of the media platform (benchmarks and tests use them).
#pragma once

#include "vkplatform/win32.h"

// Decoder threads for video graphs built from now on: 0 = FFmpeg's default, 1 = single.
// Also read from the environment variable VK_DECODER_THREADS at first use.
VKPLATFORM_API void VkPlatformSetDecoderThreads(int threads);
VKPLATFORM_API int VkPlatformGetDecoderThreads(void);

// Process-wide settings of the media platform (benchmarks and tests use them).
#pragma once

#include "vkplatform/win32.h"

// Decoder threads for video graphs built from now on: 0 = FFmpeg's default, 1 = single.
// Also read from the environment variable VK_DECODER_THREADS at first use.
VKPLATFORM_API void VkPlatformSetDecoderThreads(int threads);
VKPLATFORM_API int VkPlatformGetDecoderThreads(void);

// Where video graphs built from now on convert each decoded picture to BGR:
//   VK_CONVERT_AUTO         decided per graph: right after decoding, on slice threads, beside
//                           a frame-threaded decoder on a machine with cores to spare (8 or
//                           more available to the process); otherwise at delivery
//   VK_CONVERT_AT_DELIVERY  on the streaming thread just before the Sample Grabber reads it
//   VK_CONVERT_AHEAD        on the decoding thread right after decoding, on slice threads
// Both give the same bytes. Also read from the environment variable VK_CONVERT_PLACEMENT
// ("auto", "delivery" or "ahead") at first use; anything else there, or here, is auto.
#define VK_CONVERT_AUTO 0
#define VK_CONVERT_AT_DELIVERY 1
#define VK_CONVERT_AHEAD 2
VKPLATFORM_API void VkPlatformSetConversionPlacement(int placement);
VKPLATFORM_API int VkPlatformGetConversionPlacement(void);

// Folder of the frame indexes kept on disk between processes (files that must be read whole to
// number their frames are read once): NULL = the default (VK_INDEX_CACHE at first use, "0" or
// "off" meaning none, else $XDG_CACHE_HOME or ~/.cache, subfolder vkmultimedia/frame-index),
// "" = keep none. The getter copies the folder in use into `buffer` (empty when none) and
// returns its length, or the size needed including the terminator when `size` is too small.
VKPLATFORM_API void VkPlatformSetIndexCacheFolder(const char* folder);
VKPLATFORM_API size_t VkPlatformGetIndexCacheFolder(char* buffer, size_t size);

// Whether video engines freed by a graph are kept idle for a short while (at most two, each for
// two seconds), so that the next graph on the same unchanged file and stream takes one over
// instead of opening a new demuxer and decoder: nonzero = keep (the default), 0 = never keep
// (dropping what is kept). Also read from the environment variable VK_ENGINE_KEEP ("0" or
// "off" meaning never) at first use.
VKPLATFORM_API void VkPlatformSetEngineKeep(int keep);
VKPLATFORM_API int VkPlatformGetEngineKeep(void);

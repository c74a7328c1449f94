// Basic types shared by the core, its plug-ins and applications.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VKCORE_API extern "C" __declspec(dllexport)
#else
#define VKCORE_API extern "C" __attribute__((visibility("default")))
#endif

// Opaque 64-bit handles of core objects; 0 is never a valid handle.
using VkImageHandle = uint64_t;    // images (iVk_image_*, rows, palette)
using VkMultHandle = uint64_t;     // an opened multimedia file (iVk_mult_*)
using VkDibInfoHandle = uint64_t;  // DIB descriptions (DIB_*, DIBStd_*)
using VkIoContext = uint64_t;      // image I/O contexts (IO_*)
using VkLockHandle = uint64_t;     // critical sections (OS_sync_cs_*)

// Resolution record attached to a page: horizontal num/den, vertical num/den, unit code.
struct VkResolution {
  int32_t xNumerator;
  int32_t xDenominator;
  int32_t yNumerator;
  int32_t yDenominator;
  int32_t unit;
};

// The working DIB header of the format filter: the standard 40-byte BITMAPINFOHEADER layout
// followed by the resolution record.
#pragma pack(push, 2)
struct VkDibHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
  VkResolution resolution;
};
#pragma pack(pop)
static_assert(sizeof(VkDibHeader) == 60);

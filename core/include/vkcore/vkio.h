// Image I/O contexts, DIB description read-back and the file-format entry points: how an
// application detects a file, counts its pages, describes and loads a page through a
// registered format filter.
//
// Ownership: a context owns its file name copy and the page image loaded into it, until
// vkIoDelete, the next page, or vkIoPageImageDetach.
// Threading: any thread; one context is used by one thread at a time (its calls are
// serialised, so misuse cannot corrupt it). Filter callbacks run on the calling thread.
#pragma once

#include "vkcore/core_functions.h"
#include "vkcore/image_file.h"
#include "vkcore/status.h"
#include "vkcore/types.h"

// Page attribute ids a filter sets with IO_attribute_set.
inline constexpr int64_t VK_IO_ATTR_FRAME_DELAY_MS = 2;  // value: the delay in milliseconds
inline constexpr int64_t VK_IO_ATTR_RESOLUTION = 4;      // value: address of a VkResolution,
                                                         // copied during the call

// ---- I/O contexts -------------------------------------------------------------------------
// fileName may be null (a context without a file name); it is copied.
VKCORE_API int64_t vkIoCreate(const char* fileName, VkIoContext* io);
VKCORE_API int64_t vkIoDelete(VkIoContext io);  // also deletes a page image not detached

struct VkIoPageState {
  int32_t hasPage;        // a filter described a page with IO_DIB_create_ex
  int32_t hasResolution;  // attribute VK_IO_ATTR_RESOLUTION was set
  int64_t width, height, bitDepth;
  int64_t rowsDelivered;  // IO_raster_set calls accepted since the page was described
  VkResolution resolution;
};
VKCORE_API int64_t vkIoPageStateGet(VkIoContext io, VkIoPageState* state);
// The page image, still owned by the context (valid until vkIoDelete or the next page).
VKCORE_API int64_t vkIoPageImageGet(VkIoContext io, VkImageHandle* image);
// Hands the page image to the caller, who deletes it with iVk_image_delete.
VKCORE_API int64_t vkIoPageImageDetach(VkIoContext io, VkImageHandle* image);
// A page attribute's value as the filter set it; VK_ERR_NOT_FOUND when it was not set.
VKCORE_API int64_t vkIoAttributeGet(VkIoContext io, int64_t id, intptr_t* value);

// ---- DIB descriptions ---------------------------------------------------------------------
struct VkDibInfoDescription {
  int64_t width, height, bitDepth;
  int64_t paletteEntries;  // entries allocated with DIB_palette_alloc (0 before)
  VkResolution resolution;
};
VKCORE_API int64_t vkDibInfoGet(VkDibInfoHandle info, VkDibInfoDescription* description);

// ---- file formats -------------------------------------------------------------------------
// `fileName` is the file-name argument handed to the filter's callback; null passes the
// context's file name ("" when it has none). Results are the filter callbacks' own statuses,
// or a core VK_ERR_* code for an unknown format or a filter without that callback.

// *formatId: the first registered filter whose detect callback answers 1, or 0 when none.
VKCORE_API int64_t vkFormatDetect(VkIoContext io, int64_t* formatId);
VKCORE_API int64_t vkFormatPageCount(int64_t formatId, VkIoContext io, const char* fileName,
                                     int32_t* pageCount);
// On success the caller owns *info (DIB_info_delete).
VKCORE_API int64_t vkFormatInfo(int64_t formatId, VkIoContext io, const char* fileName,
                                VkDibInfoHandle* info);
// Loads page `page` (counting from 1) into the context; read it with vkIoPageImageGet.
VKCORE_API int64_t vkFormatPageLoad(int64_t formatId, VkIoContext io, const char* fileName,
                                    uint32_t page);

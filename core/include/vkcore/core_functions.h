// The core functions a plug-in can bind through the lookup callback ("CORE.<name>").
// The core defines and exports each; plug-ins never link against them but take their types
// from these declarations (decltype) and receive the addresses from the lookup.
//
// Statuses are signed 64-bit, 0 = success, negative = error code, unless stated.
// Threading: every function may be called from any thread; the error stack is per thread.
#pragma once

#include <cstddef>

#include "vkcore/plugin.h"
#include "vkcore/types.h"

class CVkMultSource;

// ---- filter manager -----------------------------------------------------------------------
// Registers a format filter; learns its name, patterns, id and callbacks through control
// requests. Nonzero: refused (and nothing registered).
VKCORE_API int64_t GPb_fltrm_filter_register(VkFilterControlFn control);
VKCORE_API int64_t GPb_fltrm_filter_unregister(int64_t reserved, int64_t formatId);
// Reads a control parameter of a registered filter into buffer (NUL-terminated, at most
// size bytes including the terminator).
VKCORE_API int64_t GPb_fltrm_ctrl_get(int64_t reserved, int64_t formatId, const char* name,
                                      int64_t a, int64_t b, int64_t c, char* buffer,
                                      uint32_t size);
VKCORE_API int64_t GPr_color_space_level_get(VkImageHandle image, int32_t* level);

// ---- image I/O contexts -------------------------------------------------------------------
VKCORE_API int32_t IO_raster_set(VkIoContext io, const void* row, int64_t index, uint32_t size);
// Nonzero when the context has a file name; *name then points to it (owned by the context).
VKCORE_API int64_t IO_get_file_name(VkIoContext io, const char** name);
VKCORE_API int64_t IO_DIB_create_ex(VkIoContext io, VkDibInfoHandle info);
VKCORE_API int64_t IO_attribute_set(VkIoContext io, int64_t id, intptr_t value);

// ---- error stack (per thread) -------------------------------------------------------------
// Adds a record; returns a nonzero status (the new record count, negated).
VKCORE_API int64_t AF_err_record_set(const char* file, int64_t line, int64_t code, int64_t level,
                                     int64_t value, int64_t value2, const char* text);
// Number of records in the calling thread's stack.
VKCORE_API int64_t AF_error_check();

// ---- memory manager (tagged) --------------------------------------------------------------
VKCORE_API void* AF_memm_alloc(uint32_t tag, uint64_t size, const char* file, int64_t line);
VKCORE_API void* AF_memm_realloc(uint32_t tag, void* block, uint64_t size, const char* file,
                                 int64_t line);
VKCORE_API int64_t AF_memm_free(uint32_t tag, void* block, const char* file, int64_t line);
VKCORE_API int64_t AF_memm_free_all(uint32_t tag);
VKCORE_API uint32_t AF_memm_unique_tag_get(const char* file, int64_t line);

// ---- DIB descriptions ---------------------------------------------------------------------
VKCORE_API int64_t DIB_width_get(VkDibInfoHandle info);
VKCORE_API int64_t DIB_height_get(VkDibInfoHandle info);
VKCORE_API int64_t DIBStd_raster_size_get(VkDibInfoHandle info);  // bytes per row
VKCORE_API int64_t DIB_info_delete(VkDibInfoHandle info);
VKCORE_API void* DIB_palette_pointer_get(VkDibInfoHandle info);
VKCORE_API int64_t DIB_palette_size_get(VkDibInfoHandle info);  // entries
VKCORE_API int64_t DIB_palette_alloc(VkDibInfoHandle info);
VKCORE_API int64_t DIB_info_create_cnvt_res(VkDibInfoHandle* info, int64_t width, int64_t height,
                                            int64_t bitDepth, int32_t reserved,
                                            const VkResolution* resolution);

// ---- critical sections --------------------------------------------------------------------
// Stores the new handle in *handle, 0 on failure.
VKCORE_API int64_t OS_sync_cs_allocate(uint32_t tag, VkLockHandle* handle);
VKCORE_API int64_t OS_sync_cs_enter(VkLockHandle handle);
VKCORE_API int64_t OS_sync_cs_leave(VkLockHandle handle);
VKCORE_API int64_t OS_sync_cs_free(uint32_t tag, VkLockHandle handle);
VKCORE_API int64_t OS_pointer_is_valid(const void* pointer, uint64_t size);

// ---- multimedia sources -------------------------------------------------------------------
VKCORE_API int64_t GPb_mult_source_register(CVkMultSource* source);
VKCORE_API int64_t GPb_mult_source_unregister(CVkMultSource* source);

// ---- images -------------------------------------------------------------------------------
// Creates a DIB image (24 bits: RGB rows, row 0 the top). 0 on success, *image set.
VKCORE_API int64_t iVk_image_create_DIB(int64_t width, int64_t height, int64_t bitsPerPixel,
                                        int64_t flags, VkImageHandle* image);
VKCORE_API int64_t iVk_image_delete(VkImageHandle image);
// Copies one row of width pixels into row `row`. format 2 / order 1 = packed, as stored.
VKCORE_API int64_t iVk_DIB_raster_set_ex(VkImageHandle image, int64_t row, const void* bytes,
                                         int64_t format, int64_t order);
VKCORE_API int64_t iVk_IP_swap_red_blue(VkImageHandle image);
VKCORE_API int64_t iVk_image_DIB_palette_pntr_get(VkImageHandle image, void** entries,
                                                  int32_t* count);
VKCORE_API int64_t iVk_image_dimensions_get(VkImageHandle image, int64_t* width, int64_t* height,
                                            int32_t* bitsPerPixel);
VKCORE_API int64_t iVk_image_is_valid(VkImageHandle image);  // nonzero = valid
VKCORE_API void* GPb_image_row_pointer_get(VkImageHandle image, int64_t row);
VKCORE_API int64_t iVk_DIB_raster_size_get_ex(VkImageHandle image, int64_t format, int64_t order,
                                              int64_t* size);

// ---- multimedia API -----------------------------------------------------------------------
// *code nonzero when a registered source recognises the file (result 0).
VKCORE_API int64_t iVk_mult_detect_file_format(const char* fileName, int64_t reserved,
                                               int32_t* code);
// The image belongs to the handle: valid until the next frame request or the close.
VKCORE_API int64_t iVk_mult_frame_image_get(VkMultHandle mult, uint64_t index,
                                            VkImageHandle* image);
VKCORE_API int64_t iVk_mult_frame_duration_get(VkMultHandle mult, uint32_t index,
                                               int64_t* duration);  // 100-ns units
VKCORE_API int64_t iVk_mult_close(VkMultHandle mult);
VKCORE_API int64_t iVk_mult_is_valid(VkMultHandle mult);  // nonzero = open
VKCORE_API int64_t iVk_mult_open_file(const char* fileName, VkMultHandle* mult);
// unit 0: frames; unit 1: milliseconds.
VKCORE_API int64_t iVk_mult_duration_get(VkMultHandle mult, int64_t* duration, int64_t unit);

// The core function table: every core function the component calls, bound by name at
// initialisation and cleared at shutdown. All component code calls the core through it.
// Written only by CPb_MULT_init and CPb_MULT_done; read without locking by everyone else.
#pragma once

#include <cstddef>

#include "vkcore/core_functions.h"

// Each member needs a row of its own in kCoreTable: a member without one compiles but stays null,
// and calling through it would crash. Rows find their member by offset, so the order of members
// here does not affect binding.
struct CoreFunctionTable {
  // decltype takes the exact pointer type from the core's declaration, so a changed signature
  // there reaches the callers at compile time. The operand is never evaluated, so it creates no
  // link dependency on the function. The leading :: names the global function rather than the
  // member being declared.
  decltype(&::GPb_fltrm_filter_register) GPb_fltrm_filter_register;
  // CPb_MULT_done tests this slot for null before calling it, since the binding may have stopped
  // before this row or never run.
  decltype(&::GPb_fltrm_filter_unregister) GPb_fltrm_filter_unregister;
  decltype(&::GPb_fltrm_ctrl_get) GPb_fltrm_ctrl_get;
  decltype(&::GPr_color_space_level_get) GPr_color_space_level_get;
  decltype(&::IO_raster_set) IO_raster_set;
  decltype(&::IO_get_file_name) IO_get_file_name;
  decltype(&::AF_error_check) AF_error_check;
  decltype(&::AF_memm_alloc) AF_memm_alloc;
  decltype(&::AF_memm_realloc) AF_memm_realloc;
  decltype(&::AF_memm_free) AF_memm_free;
  decltype(&::AF_memm_free_all) AF_memm_free_all;
  decltype(&::AF_memm_unique_tag_get) AF_memm_unique_tag_get;
  decltype(&::DIB_width_get) DIB_width_get;
  decltype(&::DIB_height_get) DIB_height_get;
  decltype(&::DIBStd_raster_size_get) DIBStd_raster_size_get;
  decltype(&::DIB_info_delete) DIB_info_delete;
  decltype(&::DIB_palette_pointer_get) DIB_palette_pointer_get;
  decltype(&::DIB_palette_size_get) DIB_palette_size_get;
  decltype(&::DIB_palette_alloc) DIB_palette_alloc;
  decltype(&::DIB_info_create_cnvt_res) DIB_info_create_cnvt_res;
  decltype(&::IO_DIB_create_ex) IO_DIB_create_ex;
  // MultFilterControl and RefuseWithoutComponentLock return this call's result as their own
  // status.
  decltype(&::AF_err_record_set) AF_err_record_set;
  decltype(&::IO_attribute_set) IO_attribute_set;
  decltype(&::OS_sync_cs_allocate) OS_sync_cs_allocate;
  decltype(&::OS_sync_cs_enter) OS_sync_cs_enter;
  decltype(&::OS_sync_cs_leave) OS_sync_cs_leave;
  decltype(&::OS_sync_cs_free) OS_sync_cs_free;
  decltype(&::OS_pointer_is_valid) OS_pointer_is_valid;
  decltype(&::GPb_mult_source_register) GPb_mult_source_register;
  decltype(&::GPb_mult_source_unregister) GPb_mult_source_unregister;
  decltype(&::iVk_image_create_DIB) iVk_image_create_DIB;
  decltype(&::iVk_image_delete) iVk_image_delete;
  decltype(&::iVk_DIB_raster_set_ex) iVk_DIB_raster_set_ex;
  decltype(&::iVk_IP_swap_red_blue) iVk_IP_swap_red_blue;
  decltype(&::iVk_image_DIB_palette_pntr_get) iVk_image_DIB_palette_pntr_get;
  decltype(&::iVk_image_dimensions_get) iVk_image_dimensions_get;
  decltype(&::iVk_image_is_valid) iVk_image_is_valid;
  decltype(&::GPb_image_row_pointer_get) GPb_image_row_pointer_get;
  decltype(&::iVk_DIB_raster_size_get_ex) iVk_DIB_raster_size_get_ex;
  decltype(&::iVk_mult_detect_file_format) iVk_mult_detect_file_format;
  decltype(&::iVk_mult_frame_image_get) iVk_mult_frame_image_get;
  decltype(&::iVk_mult_frame_duration_get) iVk_mult_frame_duration_get;
  decltype(&::iVk_mult_close) iVk_mult_close;
  decltype(&::iVk_mult_is_valid) iVk_mult_is_valid;
  decltype(&::iVk_mult_open_file) iVk_mult_open_file;
  decltype(&::iVk_mult_duration_get) iVk_mult_duration_get;
};

extern CoreFunctionTable g_core;

// One row of the binding order: lookup name, requester tag, slot in g_core.
struct CoreTableRow {
  const char* lookupName;
  const char* requesterTag;
  // Byte offset from the start of g_core; with 8-byte pointers the fifth member, IO_raster_set, is
  // at 32.
  size_t slotOffset;
};
// Must equal the number of CORE_ROW entries. Too many entries fail to compile, but too few leave
// zeroed rows at the end, whose null name would be passed to the lookup and whose offset 0 is the
// first slot.
inline constexpr size_t kCoreTableRows = 46;
extern const CoreTableRow kCoreTable[kCoreTableRows];

// Address of a row's slot in g_core.
void** CoreTableSlot(const CoreTableRow& row);

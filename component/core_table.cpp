/*
 * Defines the one function table and the constant list of rows that drives its binding.
 * CPb_MULT_init walks the rows from first to last, passing the lookup each row's name and tag with
 * the slot address CoreTableSlot computes, and stops at the first nonzero status. CPb_MULT_done
 * then overwrites the whole table with an empty one.
 */
#include "core_table.h"

CoreFunctionTable g_core{};

// The lookup name and the slot offset come from the same token, so they cannot drift apart:
// IO_raster_set gives "CORE.IO_raster_set" and the offset of that member. A name that is not a
// member does not compile.
#define CORE_ROW(fn, tag) \
  { "CORE." #fn, tag, offsetof(CoreFunctionTable, fn) }

const CoreTableRow kCoreTable[kCoreTableRows] = {
    CORE_ROW(GPb_fltrm_filter_register, "MULT"),
    CORE_ROW(GPb_fltrm_filter_unregister, "MULT"),
    CORE_ROW(GPb_fltrm_ctrl_get, "MULT"),
    CORE_ROW(GPr_color_space_level_get, "MULTIMEDIA"),
    CORE_ROW(IO_raster_set, "MULT"),
    CORE_ROW(IO_get_file_name, "MULT"),
    CORE_ROW(AF_error_check, "MULT"),
    CORE_ROW(AF_memm_alloc, "MULT"),
    CORE_ROW(AF_memm_realloc, "MULT"),
    CORE_ROW(AF_memm_free, "MULT"),
    CORE_ROW(AF_memm_free_all, "MULT"),
    CORE_ROW(AF_memm_unique_tag_get, "MULT"),
    CORE_ROW(DIB_width_get, "MULT"),
    CORE_ROW(DIB_height_get, "MULT"),
    CORE_ROW(DIBStd_raster_size_get, "MULT"),
    CORE_ROW(DIB_info_delete, "LZW"),
    CORE_ROW(DIB_palette_pointer_get, "LZW"),
    CORE_ROW(DIB_palette_size_get, "LZW"),
    CORE_ROW(DIB_palette_alloc, "LZW"),
    CORE_ROW(DIB_info_create_cnvt_res, "LZW"),
    CORE_ROW(IO_DIB_create_ex, "LZW"),
    CORE_ROW(AF_err_record_set, "MULT"),
    CORE_ROW(IO_attribute_set, "MULT"),
    CORE_ROW(OS_sync_cs_allocate, "MULT"),
    CORE_ROW(OS_sync_cs_enter, "MULT"),
    CORE_ROW(OS_sync_cs_leave, "MULT"),
    CORE_ROW(OS_sync_cs_free, "MULT"),
    CORE_ROW(OS_pointer_is_valid, "MULT"),
    CORE_ROW(GPb_mult_source_register, "MULT"),
    CORE_ROW(GPb_mult_source_unregister, "MULT"),
    CORE_ROW(iVk_image_create_DIB, "MULT"),
    CORE_ROW(iVk_image_delete, "MULT"),
    CORE_ROW(iVk_DIB_raster_set_ex, "MULT"),
    CORE_ROW(iVk_IP_swap_red_blue, "MULT"),
    CORE_ROW(iVk_image_DIB_palette_pntr_get, "MULT"),
    CORE_ROW(iVk_image_dimensions_get, "MULT"),
    CORE_ROW(iVk_image_is_valid, "MULT"),
    CORE_ROW(GPb_image_row_pointer_get, "MULT"),
    CORE_ROW(iVk_DIB_raster_size_get_ex, "MULT"),
    CORE_ROW(iVk_mult_detect_file_format, "MULT"),
    CORE_ROW(iVk_mult_frame_image_get, "MULT"),
    CORE_ROW(iVk_mult_frame_duration_get, "MULT"),
    CORE_ROW(iVk_mult_close, "MULT"),
    CORE_ROW(iVk_mult_is_valid, "MULT"),
    CORE_ROW(iVk_mult_open_file, "MULT"),
    CORE_ROW(iVk_mult_duration_get, "MULT"),
};

void** CoreTableSlot(const CoreTableRow& row) {
  // The offset is in bytes, hence the step through char*; adding it to a void** would scale it by
  // the pointer size.
  return reinterpret_cast<void**>(reinterpret_cast<char*>(&g_core) + row.slotOffset);
}

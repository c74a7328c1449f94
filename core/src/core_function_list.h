// The core functions plug-ins bind by name ("CORE.<name>"), as one list so the lookup table,
// the call counters and their names cannot drift apart.
#pragma once

#include <cstddef>

// Applies the macro X to each name in this order. The position decides the CoreFunction value of a
// name, so inserting or moving an entry shifts the values after it, and a name listed twice stops
// the enum from compiling.
#define VKCORE_FUNCTIONS(X)         \
  X(GPb_fltrm_filter_register)      \
  X(GPb_fltrm_filter_unregister)    \
  X(GPb_fltrm_ctrl_get)             \
  X(GPr_color_space_level_get)      \
  X(IO_raster_set)                  \
  X(IO_get_file_name)               \
  X(AF_error_check)                 \
  X(AF_memm_alloc)                  \
  X(AF_memm_realloc)                \
  X(AF_memm_free)                   \
  X(AF_memm_free_all)               \
  X(AF_memm_unique_tag_get)         \
  X(DIB_width_get)                  \
  X(DIB_height_get)                 \
  X(DIBStd_raster_size_get)         \
  X(DIB_info_delete)                \
  X(DIB_palette_pointer_get)        \
  X(DIB_palette_size_get)           \
  X(DIB_palette_alloc)              \
  X(DIB_info_create_cnvt_res)       \
  X(IO_DIB_create_ex)               \
  X(AF_err_record_set)              \
  X(IO_attribute_set)               \
  X(OS_sync_cs_allocate)            \
  X(OS_sync_cs_enter)               \
  X(OS_sync_cs_leave)               \
  X(OS_sync_cs_free)                \
  X(OS_pointer_is_valid)            \
  X(GPb_mult_source_register)       \
  X(GPb_mult_source_unregister)     \
  X(iVk_image_create_DIB)           \
  X(iVk_image_delete)               \
  X(iVk_DIB_raster_set_ex)          \
  X(iVk_IP_swap_red_blue)           \
  X(iVk_image_DIB_palette_pntr_get) \
  X(iVk_image_dimensions_get)       \
  X(iVk_image_is_valid)             \
  X(GPb_image_row_pointer_get)      \
  X(iVk_DIB_raster_size_get_ex)     \
  X(iVk_mult_detect_file_format)    \
  X(iVk_mult_frame_image_get)       \
  X(iVk_mult_frame_duration_get)    \
  X(iVk_mult_close)                 \
  X(iVk_mult_is_valid)              \
  X(iVk_mult_open_file)             \
  X(iVk_mult_duration_get)

// Values run from 0 without gaps: GPb_fltrm_filter_register is 0 and iVk_mult_duration_get is 45,
// so a value can index an array of kCoreFunctionCount elements.
enum class CoreFunction : size_t {
#define VKCORE_ENUM_ENTRY(name) name,
  VKCORE_FUNCTIONS(VKCORE_ENUM_ENTRY)
#undef VKCORE_ENUM_ENTRY
};

// Each entry expands to "+1", so the constant below becomes 0 +1 +1 and so on, one step per name.
#define VKCORE_COUNT_ENTRY(name) +1
inline constexpr size_t kCoreFunctionCount = 0 VKCORE_FUNCTIONS(VKCORE_COUNT_ENTRY);
#undef VKCORE_COUNT_ENTRY
// Adding or removing a name fails the build until this number is changed too. Exchanging one name
// for another keeps the count and passes.
static_assert(kCoreFunctionCount == 46);

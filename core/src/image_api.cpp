// The iVk_image_* functions and their relatives on image handles.
#include "error_stack.h"
#include "find_or_fail.h"
#include "image_store.h"
#include "test_hooks.h"
#include "vkcore/core_functions.h"
#include "vkcore/status.h"

namespace {

constexpr const char* kUnit = "vkcore/image_api";
// Raster layout selector of the row functions: packed rows as stored, in stored order.
constexpr int64_t kRasterPacked = 2;
constexpr int64_t kRasterStoredOrder = 1;

std::shared_ptr<Image> FindImage(VkImageHandle handle, int64_t line, int64_t* status) {
  auto image = FindOrFail(Images(), handle, kUnit, line, "invalid image handle");
  if (!image) *status = VK_ERR_INVALID_HANDLE;
  return image;
}

}  // namespace

VKCORE_API int64_t iVk_image_create_DIB(int64_t width, int64_t height, int64_t bitsPerPixel,
                                        int64_t /*flags*/, VkImageHandle* image) {
  VK_COUNT_CALL(iVk_image_create_DIB);
  if (!image) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no image pointer");
  *image = 0;
  std::shared_ptr<Image> created;
  if (int64_t status = CreateImage(width, height, bitsPerPixel, &created)) return status;
  try {
    *image = Images().Insert(std::move(created));
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "image handle not allocated");
  }
  return VK_OK;
}

VKCORE_API int64_t iVk_image_delete(VkImageHandle image) {
  VK_COUNT_CALL(iVk_image_delete);
  if (!Images().Remove(image)) {
    return CoreFail(kUnit, __LINE__, VK_ERR_INVALID_HANDLE, "delete of an invalid image");
  }
  return VK_OK;
}

VKCORE_API int64_t iVk_image_is_valid(VkImageHandle image) {
  VK_COUNT_CALL(iVk_image_is_valid);
  return Images().Find(image) ? 1 : 0;
}

VKCORE_API int64_t iVk_image_dimensions_get(VkImageHandle handle, int64_t* width, int64_t* height,
                                            int32_t* bitsPerPixel) {
  VK_COUNT_CALL(iVk_image_dimensions_get);
  int64_t status = VK_OK;
  auto image = FindImage(handle, __LINE__, &status);
  if (!image) return status;
  if (!width || !height || !bitsPerPixel) {
    return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "dimensions: null out-pointer");
  }
  *width = image->width;
  *height = image->height;
  *bitsPerPixel = image->bitsPerPixel;
  return VK_OK;
}

VKCORE_API int64_t iVk_image_DIB_palette_pntr_get(VkImageHandle handle, void** entries,
                                                  int32_t* count) {
  VK_COUNT_CALL(iVk_image_DIB_palette_pntr_get);
  int64_t status = VK_OK;
  auto image = FindImage(handle, __LINE__, &status);
  if (!image) return status;
  if (!entries || !count) {
    return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "palette: null out-pointer");
  }
  *count = static_cast<int32_t>(image->palette.size() / 4);
  *entries = image->palette.empty() ? nullptr : image->palette.data();
  return VK_OK;
}

VKCORE_API void* GPb_image_row_pointer_get(VkImageHandle handle, int64_t row) {
  VK_COUNT_CALL(GPb_image_row_pointer_get);
  int64_t status = VK_OK;
  auto image = FindImage(handle, __LINE__, &status);
  if (!image) return nullptr;
  if (row < 0 || row >= image->height) {
    CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_RANGE, "row index out of range");
    return nullptr;
  }
  return image->Row(row);
}

VKCORE_API int64_t iVk_DIB_raster_size_get_ex(VkImageHandle handle, int64_t format, int64_t order,
                                              int64_t* size) {
  VK_COUNT_CALL(iVk_DIB_raster_size_get_ex);
  int64_t status = VK_OK;
  auto image = FindImage(handle, __LINE__, &status);
  if (!image) return status;
  if (!size) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no size pointer");
  if (format != kRasterPacked || order != kRasterStoredOrder) {
    return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "unsupported raster layout");
  }
  *size = image->stride;
  return VK_OK;
}

VKCORE_API int64_t iVk_DIB_raster_set_ex(VkImageHandle handle, int64_t row, const void* bytes,
                                         int64_t format, int64_t order) {
  VK_COUNT_CALL(iVk_DIB_raster_set_ex);
  int64_t status = VK_OK;
  auto image = FindImage(handle, __LINE__, &status);
  if (!image) return status;
  if (!bytes) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no row bytes");
  if (format != kRasterPacked || order != kRasterStoredOrder) {
    return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "unsupported raster layout");
  }
  if (row < 0 || row >= image->height) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_RANGE, "row index out of range");
  }
  // Exactly the row's pixels: the source need not carry the padding.
  image->SetRow(row, static_cast<const uint8_t*>(bytes));
  return VK_OK;
}

VKCORE_API int64_t iVk_IP_swap_red_blue(VkImageHandle handle) {
  VK_COUNT_CALL(iVk_IP_swap_red_blue);
  int64_t status = VK_OK;
  auto image = FindImage(handle, __LINE__, &status);
  if (!image) return status;
  if (image->bitsPerPixel != 24) {
    return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "red/blue swap needs 24 bits");
  }
  image->SwapRedBlue();
  return VK_OK;
}

VKCORE_API int64_t GPr_color_space_level_get(VkImageHandle handle, int32_t* level) {
  VK_COUNT_CALL(GPr_color_space_level_get);
  int64_t status = VK_OK;
  auto image = FindImage(handle, __LINE__, &status);
  if (!image) return status;
  if (!level) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no level pointer");
  // Colour space level: 1 bilevel, 2 palettised, 3 true colour.
  *level = image->bitsPerPixel == 1 ? 1 : image->bitsPerPixel <= 8 ? 2 : 3;
  return VK_OK;
}

/*
 * Keeps descriptions of images in a handle table and exposes them through plain C calls. Creation
 * checks size and depth before anything is stored, so the queries can compute from these values
 * without checking again. A palette is a second step: a new description has none,
 * DIB_palette_alloc creates it zeroed, and DIB_palette_pointer_get then gives access for filling
 * it. The plain getters answer a bad handle with 0 or null, the other calls with a status code.
 */
#include "dib_info.h"

#include "error_stack.h"
#include "find_or_fail.h"
#include "image_store.h"
#include "test_hooks.h"
#include "vkcore/core_functions.h"
#include "vkcore/status.h"
#include "vkcore/vkio.h"

namespace {

constexpr const char* kUnit = "vkcore/dib_info";

// The line comes from the caller, since __LINE__ taken here would be the same for every exported
// function.
std::shared_ptr<DibInfo> FindInfo(VkDibInfoHandle handle, int64_t line) {
  return FindOrFail(DibInfos(), handle, kUnit, line, "invalid DIB info handle");
}

}  // namespace

HandleTable<DibInfo>& DibInfos() {
  static HandleTable<DibInfo> table(HandleKind::kDibInfo);
  return table;
}

// *handle is written only on success; after a failure it still holds what the caller had in it.
VKCORE_API int64_t DIB_info_create_cnvt_res(VkDibInfoHandle* handle, int64_t width, int64_t height,
                                            int64_t bitDepth, int32_t /*reserved*/,
                                            const VkResolution* resolution) {
  VK_COUNT_CALL(DIB_info_create_cnvt_res);
  if (!handle) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no DIB info pointer");
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    return CoreFail(kUnit, __LINE__, VK_ERR_BAD_SIZE, "DIB size out of bounds");
  }
  if (!IsSupportedDepth(bitDepth)) {
    return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "unsupported DIB bit depth");
  }
  try {
    auto info = std::make_shared<DibInfo>();
    info->width = width;
    info->height = height;
    info->bitDepth = bitDepth;
    // Without a resolution the record stays all zero from its initialiser.
    if (resolution) info->resolution = *resolution;
    *handle = DibInfos().Insert(std::move(info));
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "DIB info not allocated");
  }
  return VK_OK;
}

VKCORE_API int64_t DIB_info_delete(VkDibInfoHandle handle) {
  VK_COUNT_CALL(DIB_info_delete);
  if (!DibInfos().Remove(handle)) {
    return CoreFail(kUnit, __LINE__, VK_ERR_INVALID_HANDLE, "delete of an invalid DIB info");
  }
  return VK_OK;
}

VKCORE_API int64_t DIB_width_get(VkDibInfoHandle handle) {
  VK_COUNT_CALL(DIB_width_get);
  auto info = FindInfo(handle, __LINE__);
  // Creation refuses a width below 1, so 0 tells the caller that the handle was bad.
  return info ? info->width : 0;
}

VKCORE_API int64_t DIB_height_get(VkDibInfoHandle handle) {
  VK_COUNT_CALL(DIB_height_get);
  auto info = FindInfo(handle, __LINE__);
  return info ? info->height : 0;
}

VKCORE_API int64_t DIBStd_raster_size_get(VkDibInfoHandle handle) {
  VK_COUNT_CALL(DIBStd_raster_size_get);
  auto info = FindInfo(handle, __LINE__);
  // This is the padded size of one row, not of the whole raster: the height plays no part.
  return info ? PaddedRowBytes(info->width, info->bitDepth) : 0;
}

VKCORE_API int64_t DIB_palette_alloc(VkDibInfoHandle handle) {
  VK_COUNT_CALL(DIB_palette_alloc);
  auto info = FindInfo(handle, __LINE__);
  if (!info) return VK_ERR_INVALID_HANDLE;
  const int64_t entries = PaletteEntries(info->bitDepth);
  if (entries == 0) {
    return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "no palette above 8 bits");
  }
  try {
    // Four bytes per entry, so 16 entries take 64 bytes. Calling this again sets every entry back
    // to zero and loses colours already written.
    info->palette.assign(static_cast<size_t>(entries * 4), 0);
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "palette not allocated");
  }
  return VK_OK;
}

VKCORE_API void* DIB_palette_pointer_get(VkDibInfoHandle handle) {
  VK_COUNT_CALL(DIB_palette_pointer_get);
  auto info = FindInfo(handle, __LINE__);
  if (!info || info->palette.empty()) return nullptr;
  // Points into the description's own storage, so it must not be used after DIB_info_delete.
  return info->palette.data();
}

VKCORE_API int64_t DIB_palette_size_get(VkDibInfoHandle handle) {
  VK_COUNT_CALL(DIB_palette_size_get);
  auto info = FindInfo(handle, __LINE__);
  // Counts entries, not bytes, and derives them from the depth alone. The result can be nonzero
  // while DIB_palette_pointer_get still returns null because nothing was allocated.
  return info ? PaletteEntries(info->bitDepth) : 0;
}

VKCORE_API int64_t vkDibInfoGet(VkDibInfoHandle handle, VkDibInfoDescription* description) {
  auto info = FindInfo(handle, __LINE__);
  if (!info) return VK_ERR_INVALID_HANDLE;
  if (!description) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no description");
  description->width = info->width;
  description->height = info->height;
  description->bitDepth = info->bitDepth;
  // Counts what is really allocated, unlike DIB_palette_size_get: 64 bytes give 16 entries, an
  // empty palette gives 0.
  description->paletteEntries = static_cast<int64_t>(info->palette.size() / 4);
  description->resolution = info->resolution;
  return VK_OK;
}

/*
 * Keeps one page per I/O context while it is being delivered, then hands it out. IO_DIB_create_ex
 * has to come first: it drops the previous page together with its resolution, attributes and row
 * count, then allocates the new image; IO_attribute_set and IO_raster_set fill it, and the vkIo
 * getters read it back. The image is held twice, by its handle in the image table and by a share
 * in the context, so the handle can be given away while rows still arrive. The functions that work
 * on a context look it up first and then hold its mutex.
 */
#include "io_context.h"

#include <algorithm>
#include <cstring>

#include "dib_info.h"
#include "error_stack.h"
#include "find_or_fail.h"
#include "test_hooks.h"
#include "vkcore/core_functions.h"
#include "vkcore/status.h"
#include "vkcore/vkio.h"

namespace {

constexpr const char* kUnit = "vkcore/io_context";

// The caller passes its own __LINE__, so the failure is recorded at the entry point and not here.
// The returned share keeps the context alive even if vkIoDelete removes its handle meanwhile.
std::shared_ptr<IoContext> FindContext(VkIoContext handle, int64_t line) {
  return FindOrFail(IoContexts(), handle, kUnit, line, "invalid I/O context");
}

}  // namespace

HandleTable<IoContext>& IoContexts() {
  static HandleTable<IoContext> table(HandleKind::kIoContext);
  return table;
}

void IoContext::DropPage() {
  // After a detach pageHandle is 0, so the caller's image stays in the table and only the
  // context's own share is let go below.
  if (pageHandle) Images().Remove(pageHandle);
  pageHandle = 0;
  page.reset();
  rowsDelivered = 0;
  hasResolution = false;
  resolution = {};
  attributes.clear();
}

// A null fileName is allowed and differs from an empty one: hasFileName stays false, and
// IO_get_file_name then answers 0.
VKCORE_API int64_t vkIoCreate(const char* fileName, VkIoContext* io) {
  if (!io) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no context pointer");
  *io = 0;
  try {
    auto context = std::make_shared<IoContext>();
    if (fileName) {
      context->hasFileName = true;
      context->fileName = fileName;
    }
    *io = IoContexts().Insert(std::move(context));
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "I/O context not allocated");
  }
  return VK_OK;
}

VKCORE_API int64_t vkIoDelete(VkIoContext io) {
  // Taking the handle out of the table first stops new lookups; the lock then waits for a call
  // already running on this context. The lock is declared after the share, so the mutex is
  // released before the context can be destroyed.
  auto context = IoContexts().Remove(io);
  if (!context) return CoreFail(kUnit, __LINE__, VK_ERR_INVALID_HANDLE, "invalid I/O context");
  std::lock_guard lock(context->mutex);
  context->DropPage();
  return VK_OK;
}

// Returns 1 when a name was written and 0 otherwise, so the result is not a status. The text
// belongs to the context and lives no longer than it does.
VKCORE_API int64_t IO_get_file_name(VkIoContext io, const char** name) {
  VK_COUNT_CALL(IO_get_file_name);
  // A query: an unknown context simply has no file name (no record, so callers that judge
  // success by the error count are not failed by asking).
  auto context = IoContexts().Find(io);
  if (!context || !name) return 0;
  std::lock_guard lock(context->mutex);
  if (!context->hasFileName) return 0;
  *name = context->fileName.c_str();  // stable: the name never changes after creation
  return 1;
}

VKCORE_API int64_t IO_DIB_create_ex(VkIoContext io, VkDibInfoHandle infoHandle) {
  VK_COUNT_CALL(IO_DIB_create_ex);
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  auto info = FindOrFail(DibInfos(), infoHandle, kUnit, __LINE__, "invalid DIB info");
  if (!info) return VK_ERR_INVALID_HANDLE;
  std::shared_ptr<Image> image;
  // The image is made before the context is locked or changed, so a bad handle or a failed
  // allocation leaves the previous page as it was.
  if (int64_t status = CreateImage(info->width, info->height, info->bitDepth, &image)) {
    return status;
  }
  // The smaller palette bounds the copy, so a long palette in the description cannot run past the
  // image's; entries beyond it keep what CreateImage put there.
  if (!info->palette.empty() && !image->palette.empty()) {
    std::memcpy(image->palette.data(), info->palette.data(),
                std::min(image->palette.size(), info->palette.size()));
  }
  std::lock_guard lock(context->mutex);
  // From here the old page is gone: if the insert below fails, the context has no page at all, and
  // rows are refused until a later call succeeds.
  context->DropPage();
  try {
    context->pageHandle = Images().Insert(image);
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "page image not registered");
  }
  context->page = std::move(image);
  return VK_OK;
}

VKCORE_API int64_t IO_attribute_set(VkIoContext io, int64_t id, intptr_t value) {
  VK_COUNT_CALL(IO_attribute_set);
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  std::lock_guard lock(context->mutex);
  // The resolution gets its own field and never enters the attribute map, so vkIoAttributeGet does
  // not find this id; vkIoPageStateGet reports it.
  if (id == VK_IO_ATTR_RESOLUTION) {
    // The filter's record lives on its stack: keep a copy, never the address.
    const auto* resolution = reinterpret_cast<const VkResolution*>(value);
    if (!resolution) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no resolution");
    context->resolution = *resolution;
    context->hasResolution = true;
    return VK_OK;
  }
  try {
    // Other ids keep the bare value, pointer or number, without looking behind it; setting an id
    // again replaces the earlier value.
    context->attributes[id] = value;
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "attribute not stored");
  }
  return VK_OK;
}

VKCORE_API int32_t IO_raster_set(VkIoContext io, const void* row, int64_t index, uint32_t size) {
  VK_COUNT_CALL(IO_raster_set);
  auto context = FindContext(io, __LINE__);
  if (!context) return static_cast<int32_t>(VK_ERR_INVALID_HANDLE);
  std::lock_guard lock(context->mutex);
  const auto& page = context->page;
  int64_t status = VK_OK;
  // The page test must stay first, because the later tests read its height and stride. With a
  // height of 480, indexes 0 to 479 pass and 480 is refused; a row shorter than the stride is
  // accepted.
  if (!page) {
    status = CoreFail(kUnit, __LINE__, VK_ERR_FAILED, "rows before the page was described");
  } else if (!row) {
    status = CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no row bytes");
  } else if (index < 0 || index >= page->height) {
    status = CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_RANGE, "row index out of range");
  } else if (size > page->stride) {
    status = CoreFail(kUnit, __LINE__, VK_ERR_BAD_SIZE, "row larger than the page's rows");
  } else {
    page->CopyIntoRow(index, static_cast<const uint8_t*>(row), size);
    // Counts accepted calls, not distinct rows: delivering row 5 twice adds 2.
    ++context->rowsDelivered;
  }
  return static_cast<int32_t>(status);
}

VKCORE_API int64_t vkIoPageStateGet(VkIoContext io, VkIoPageState* state) {
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  if (!state) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no state pointer");
  std::lock_guard lock(context->mutex);
  *state = {};
  // Tests the share and not the handle, so a detached page is still described here although
  // vkIoPageImageGet no longer finds it.
  if (context->page) {
    state->hasPage = 1;
    state->width = context->page->width;
    state->height = context->page->height;
    state->bitDepth = context->page->bitsPerPixel;
  }
  state->rowsDelivered = context->rowsDelivered;
  state->hasResolution = context->hasResolution ? 1 : 0;
  state->resolution = context->resolution;
  return VK_OK;
}

// The context still owns the image behind this handle: the next IO_DIB_create_ex or vkIoDelete
// removes it from the table. A caller that needs it longer uses vkIoPageImageDetach.
VKCORE_API int64_t vkIoPageImageGet(VkIoContext io, VkImageHandle* image) {
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  if (!image) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no image pointer");
  std::lock_guard lock(context->mutex);
  *image = context->pageHandle;
  if (!*image) return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "no page loaded");
  return VK_OK;
}

VKCORE_API int64_t vkIoPageImageDetach(VkIoContext io, VkImageHandle* image) {
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  if (!image) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no image pointer");
  std::lock_guard lock(context->mutex);
  *image = context->pageHandle;
  // Also the result of a second detach, since the first one cleared the handle.
  if (!*image) return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "no page loaded");
  context->pageHandle = 0;  // the caller owns the handle now; rows still land in the image
  return VK_OK;
}

VKCORE_API int64_t vkIoAttributeGet(VkIoContext io, int64_t id, intptr_t* value) {
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  if (!value) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no value pointer");
  std::lock_guard lock(context->mutex);
  auto found = context->attributes.find(id);
  // Returned without an error record, and *value is left untouched.
  if (found == context->attributes.end()) return VK_ERR_NOT_FOUND;
  *value = found->second;
  return VK_OK;
}

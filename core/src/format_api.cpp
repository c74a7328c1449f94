// File-format entry points for applications: each goes to a registered filter's callback.
#include <optional>

#include "error_stack.h"
#include "filter_registry.h"
#include "find_or_fail.h"
#include "io_context.h"
#include "vkcore/vkio.h"

namespace {

constexpr const char* kUnit = "vkcore/format_api";

// Runs a filter callback; an exception from it becomes a recorded failure.
template <class Call>
int64_t CallFilter(Call&& call) {
  try {
    return call();
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, "filter callback threw");
  }
}

// The file-name argument of a callback: the caller's, else the context's, else "".
// The returned pointer stays valid while `context` lives (the name never changes).
const char* FileNameArgument(const char* fileName, const std::shared_ptr<IoContext>& context) {
  if (fileName) return fileName;
  return context->hasFileName ? context->fileName.c_str() : "";
}

std::optional<VkFilterInfo> FindFormat(int64_t formatId, int64_t line) {
  auto filter = FindFilter(formatId);
  if (!filter) CoreFail(kUnit, line, VK_ERR_NOT_FOUND, "unknown format");
  return filter;
}

std::shared_ptr<IoContext> FindContext(VkIoContext io, int64_t line) {
  return FindOrFail(IoContexts(), io, kUnit, line, "invalid I/O context");
}

}  // namespace

VKCORE_API int64_t vkFormatDetect(VkIoContext io, int64_t* formatId) {
  if (!formatId) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no format pointer");
  *formatId = 0;
  if (!FindContext(io, __LINE__)) return VK_ERR_INVALID_HANDLE;
  std::vector<VkFilterInfo> filters;
  if (!FilterSnapshot(&filters)) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "filter list not copied");
  }
  for (const auto& filter : filters) {
    if (!filter.detect) continue;
    if (CallFilter([&] { return int64_t{filter.detect(io)}; }) == 1) {
      *formatId = filter.formatId;
      break;
    }
  }
  return VK_OK;
}

VKCORE_API int64_t vkFormatPageCount(int64_t formatId, VkIoContext io, const char* fileName,
                                     int32_t* pageCount) {
  auto filter = FindFormat(formatId, __LINE__);
  if (!filter) return VK_ERR_NOT_FOUND;
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  if (!filter->pageCount) return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "no page count");
  const char* name = FileNameArgument(fileName, context);
  return CallFilter([&] { return filter->pageCount(io, name, pageCount, 0); });
}

VKCORE_API int64_t vkFormatInfo(int64_t formatId, VkIoContext io, const char* fileName,
                                VkDibInfoHandle* info) {
  auto filter = FindFormat(formatId, __LINE__);
  if (!filter) return VK_ERR_NOT_FOUND;
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  if (!info) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no DIB info pointer");
  if (!filter->info) return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "no info callback");
  const char* name = FileNameArgument(fileName, context);
  return CallFilter([&] { return filter->info(io, info, 0, name); });
}

VKCORE_API int64_t vkFormatPageLoad(int64_t formatId, VkIoContext io, const char* fileName,
                                    uint32_t page) {
  auto filter = FindFormat(formatId, __LINE__);
  if (!filter) return VK_ERR_NOT_FOUND;
  auto context = FindContext(io, __LINE__);
  if (!context) return VK_ERR_INVALID_HANDLE;
  if (!filter->pageRead) return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "no page read");
  {
    // A new load starts from no page, so a failed read never shows the previous page.
    std::lock_guard lock(context->mutex);
    context->DropPage();
  }
  const char* name = FileNameArgument(fileName, context);
  return CallFilter([&] { return filter->pageRead(io, name, page, 0); });
}

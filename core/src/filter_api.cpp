// The filter manager: registration through a filter's control callback, and its control
// parameters (requests 36 and 37).
#include <algorithm>
#include <cstring>

#include "error_stack.h"
#include "filter_registry.h"
#include "test_hooks.h"
#include "vkcore/vkcore.h"

namespace {

constexpr const char* kUnit = "vkcore/filter_api";
// Control parameter values live in the filter's fixed storage of 260 bytes.
constexpr size_t kControlValueCapacity = 260;

// One control request; a filter that throws is a failed request, never an escaping exception.
int64_t SendRequest(VkFilterControlFn control, uint32_t request, void* input, void* output,
                    uint32_t outputSize) {
  try {
    return control(0, request, input, 0, output, outputSize);
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, "filter control callback threw");
  }
}

template <class T>
int64_t AskValue(VkFilterControlFn control, uint32_t request, T* value) {
  return SendRequest(control, request, nullptr, value, sizeof(T));
}

// Asks a filter for the description of a parameter's value storage (request 36).
int64_t DescribeValueStorage(VkFilterControlFn control, const char* name,
                             VkCtrlParamDescription* description) {
  VkCtrlValueRecord record{nullptr, name, 1, 0};
  *description = {};
  return SendRequest(control, VK_FLTR_PARAM_DESCRIBE, &record, description, sizeof *description);
}

}  // namespace

VKCORE_API int64_t GPb_fltrm_filter_register(VkFilterControlFn control) {
  VK_COUNT_CALL(GPb_fltrm_filter_register);
  if (!control) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no control callback");
  VkFilterInfo filter{};
  filter.control = control;
  int64_t status = SendRequest(control, VK_FLTR_NAME, nullptr, filter.name, sizeof filter.name);
  if (status == 0) {
    status =
        SendRequest(control, VK_FLTR_PATTERNS, nullptr, filter.patterns, sizeof filter.patterns);
  }
  if (status == 0) status = AskValue(control, VK_FLTR_FORMAT_ID, &filter.formatId);
  if (status == 0) status = AskValue(control, VK_FLTR_DETECT_FN, &filter.detect);
  if (status == 0) status = AskValue(control, VK_FLTR_INFO_FN, &filter.info);
  if (status == 0) status = AskValue(control, VK_FLTR_PAGE_READ_FN, &filter.pageRead);
  if (status == 0) status = AskValue(control, VK_FLTR_PAGE_COUNT_FN, &filter.pageCount);
  if (status != 0) return status;  // the filter's own refusal
  // strncpy-style answers need not be terminated.
  filter.name[sizeof filter.name - 1] = '\0';
  filter.patterns[sizeof filter.patterns - 1] = '\0';
  if (filter.formatId == 0) {
    return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, "format id 0 is reserved");
  }
  if (AddFilter(filter) != VK_OK) {
    return CoreFail(kUnit, __LINE__, VK_ERR_DUPLICATE, "format id already registered");
  }
  return VK_OK;
}

VKCORE_API int64_t GPb_fltrm_filter_unregister(int64_t /*reserved*/, int64_t formatId) {
  VK_COUNT_CALL(GPb_fltrm_filter_unregister);
  return RemoveFilter(formatId) ? VK_OK : VK_ERR_NOT_FOUND;
}

VKCORE_API int64_t GPb_fltrm_ctrl_get(int64_t /*reserved*/, int64_t formatId, const char* name,
                                      int64_t, int64_t, int64_t, char* buffer, uint32_t size) {
  VK_COUNT_CALL(GPb_fltrm_ctrl_get);
  if (!name || !buffer || size == 0) {
    return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "ctrl_get: no name or buffer");
  }
  buffer[0] = '\0';
  auto filter = FindFilter(formatId);
  if (!filter) return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "ctrl_get: unknown filter");
  VkCtrlParamDescription description;
  if (int64_t status = DescribeValueStorage(filter->control, name, &description)) return status;
  if (!description.text) return VK_OK;
  // The described size counts the terminator; never read past it nor write past `size`.
  const size_t described = description.size > 0 ? description.size - 1 : 0;
  const size_t length = strnlen(description.text, std::min<size_t>(described, size - 1));
  std::memcpy(buffer, description.text, length);
  buffer[length] = '\0';
  return VK_OK;
}

VKCORE_API int64_t GPb_fltrm_ctrl_set(int64_t formatId, const char* name, const char* value) {
  if (!name || !value) {
    return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "ctrl_set: no name or value");
  }
  const size_t length = strnlen(value, kControlValueCapacity);
  if (length >= kControlValueCapacity) {
    return CoreFail(kUnit, __LINE__, VK_ERR_TOO_LONG, "ctrl_set: value too long");
  }
  auto filter = FindFilter(formatId);
  if (!filter) return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "ctrl_set: unknown filter");
  VkCtrlParamDescription storage;
  if (int64_t status = DescribeValueStorage(filter->control, name, &storage)) return status;
  if (!storage.text) return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, "ctrl_set: no storage");
  // Always by pointer: a size above 4 tells the filter that `value` points to the text.
  VkCtrlValueRecord copy{const_cast<char*>(storage.text), name, reinterpret_cast<uintptr_t>(value),
                         std::max<uintptr_t>(length + 1, 5)};
  return SendRequest(filter->control, VK_FLTR_PARAM_COPY, &copy, nullptr, 0);
}

VKCORE_API int64_t vkFilterCount() {
  return FilterCount();
}

VKCORE_API int64_t vkFilterFind(int64_t formatId, VkFilterInfo* info) {
  auto filter = FindFilter(formatId);
  if (!filter) return VK_ERR_NOT_FOUND;
  if (info) *info = *filter;
  return VK_OK;
}

VKCORE_API int64_t vkFilterControl(int64_t formatId, uint32_t request, void* input, void* output,
                                   uint32_t outputSize) {
  auto filter = FindFilter(formatId);
  if (!filter) return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "control: unknown filter");
  return SendRequest(filter->control, request, input, output, outputSize);
}

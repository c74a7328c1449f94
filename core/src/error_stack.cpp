/*
 * Collects failure records in one list per thread, oldest first. Core code arrives through
 * CoreFail and plug-ins through AF_err_record_set; both end in PushErrorRecord. Reading or
 * counting records leaves them in place, so they pile up until vkErrorClear is called on the same
 * thread.
 */
#include "error_stack.h"

#include <cstring>
#include <new>
#include <vector>

#include "test_hooks.h"
#include "vkcore/vkcore.h"

namespace {

std::vector<VkErrorRecord>& ThreadStack() {
  thread_local std::vector<VkErrorRecord> stack;
  return stack;
}

// Copies at most capacity - 1 bytes and always terminates.
void CopyBounded(char* destination, size_t capacity, const char* source) {
  if (!source) {
    destination[0] = '\0';
    return;
  }
  // With a capacity of 256, a text of 300 characters is cut to 255 bytes plus the terminator.
  size_t length = strnlen(source, capacity - 1);
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

}  // namespace

int64_t PushErrorRecord(const char* file, int64_t line, int64_t code, int64_t level, int64_t value,
                        int64_t value2, const char* text) noexcept {
  auto& stack = ThreadStack();
  if (static_cast<int64_t>(stack.size()) < kMaxErrorRecords) {
    // The function is noexcept, so a bad_alloc escaping from push_back would end the process.
    try {
      VkErrorRecord record{};
      CopyBounded(record.file, sizeof record.file, file);
      record.line = line;
      record.code = code;
      record.level = level;
      record.value = value;
      record.value2 = value2;
      CopyBounded(record.text, sizeof record.text, text);
      // Keeps a null text apart from an empty one, as both leave record.text empty.
      record.hasText = text != nullptr;
      stack.push_back(record);
    } catch (const std::bad_alloc&) {
      // The record is lost, but the status below still reports a failure.
    }
  }
  int64_t count = static_cast<int64_t>(stack.size());
  // The third record returns -3, and a full stack keeps returning -512. The count is 0 only when
  // the very first record could not be stored; -1 then stands in, because 0 would read as success.
  return count > 0 ? -count : -1;
}

int64_t ErrorRecordCount() noexcept {
  return static_cast<int64_t>(ThreadStack().size());
}

int64_t CoreFail(const char* unit, int64_t line, int64_t code, const char* text) noexcept {
  PushErrorRecord(unit, line, code, 0, 0, 0, text);
  // Returns the given code, not the negative count from PushErrorRecord.
  return code;
}

VKCORE_API int64_t AF_err_record_set(const char* file, int64_t line, int64_t code, int64_t level,
                                     int64_t value, int64_t value2, const char* text) {
  VK_COUNT_CALL(AF_err_record_set);
  return PushErrorRecord(file, line, code, level, value, value2, text);
}

VKCORE_API int64_t AF_error_check() {
  VK_COUNT_CALL(AF_error_check);
  return ErrorRecordCount();
}

VKCORE_API int64_t vkErrorCount() {
  return ErrorRecordCount();
}

VKCORE_API int64_t vkErrorGet(int64_t index, VkErrorRecord* record) {
  // Failures here are returned without a record, so reading the stack never changes it.
  if (!record) return VK_ERR_NULL_ARGUMENT;
  const auto& stack = ThreadStack();
  if (index < 0 || index >= static_cast<int64_t>(stack.size())) return VK_ERR_OUT_OF_RANGE;
  *record = stack[static_cast<size_t>(index)];
  return VK_OK;
}

VKCORE_API void vkErrorClear() {
  ThreadStack().clear();
}

// The filter control callback: how the core's file-format machinery learns the MULTIMEDIA
// format (name, patterns, id, a few numbers), gets its callbacks and serves its parameters.
#include "multread.h"

#include <cstring>

#include "core_table.h"

namespace {

constexpr const char kFormatName[] = "MULTIMEDIA";
constexpr const char kFilePatterns[] = "*.avi;*.mpg;*.mpeg";

constexpr int64_t kUnknownRequestLine = 456;
constexpr int64_t kUnknownRequestCode = -1005;

// Bytes request 33 clears in the caller's input record.
constexpr size_t kClearedRecordBytes = 262;

// strncpy semantics: a shorter text is padded with zeros, a longer one is cut unterminated.
void CopyTextBounded(const char* text, void* output, uint32_t outputSize) {
  if (outputSize == 0) return;
  std::strncpy(static_cast<char*>(output), text, outputSize);
}

// Output buffers carry no alignment promise, so answers are stored bytewise.
template <typename T>
int64_t Answer(void* output, T value) {
  std::memcpy(output, &value, sizeof value);
  return 0;
}

int64_t AnswerCallback(void* output, void* callback) {
  return Answer(output, callback);
}

void* AsPointer(auto* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

int64_t MultFilterControl(intptr_t /*context*/, uint32_t request, void* input,
                          intptr_t /*reserved*/, void* output, uint32_t outputSize) {
  switch (request) {
    case 1:
    case 2:
      CopyTextBounded(kFormatName, output, outputSize);
      return 0;
    case 3:
      CopyTextBounded(kFilePatterns, output, outputSize);
      return 0;
    case 4:
    case 6:
      return 0;  // a list of length zero: nothing to copy
    case 5:
    case 7:
    case 38:
    case 39:
      return Answer<int32_t>(output, 0);
    case 8:
      return Answer<int32_t>(output, 7);
    case 9:
      return Answer<int64_t>(output, kMultFormatId);
    case 10:
      return AnswerCallback(output, AsPointer(&MultDetect));
    case 11:
      return AnswerCallback(output, AsPointer(&MultInfo));
    case 12:
      return AnswerCallback(output, AsPointer(&MultPageRead));
    case 14:
      return AnswerCallback(output, AsPointer(&MultPageCount));
    case 13:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
      return AnswerCallback(output, nullptr);
    case 30:
      return Answer<int32_t>(output, 980);
    case 31:
      return Answer<int32_t>(output, 1);
    case 32:
      return Answer<int32_t>(output, static_cast<int32_t>(kClearedRecordBytes));
    case 33:
      std::memset(input, 0, kClearedRecordBytes);
      return 0;
    case 34:
      return 0;
    case 35:
      return AnswerParameterNames(output, outputSize);
    case 36:
      return DescribeParameter(input, output);
    case 37:
      return CopyParameterValue(input);
    default:
      return g_core.AF_err_record_set(kMultreadSourcePath, kUnknownRequestLine, kUnknownRequestCode,
                                      0, 0, 0, nullptr);
  }
}

int64_t RefuseWithoutComponentLock(int64_t line) {
  constexpr int64_t kComponentNotInitialised = -1000;
  return g_core.AF_err_record_set(kMultreadSourcePath, line, kComponentNotInitialised, 0, 0, 0,
                                  nullptr);
}

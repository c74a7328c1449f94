// The format filter's control parameters: the one-entry table (FILENAME), its value storage,
// and the name list, description and value-copy requests that serve them.
#include <cstring>
#include <iterator>

#include "core_table.h"
#include "multread.h"

namespace {

struct ControlParameter {
  const char* name;
  uint32_t typeAndFlags;
};

constexpr ControlParameter kControlParameters[] = {{"FILENAME", 0x00010001u}};
constexpr int32_t kControlParameterCount = 1;
static_assert(std::size(kControlParameters) == static_cast<size_t>(kControlParameterCount));

// The FILENAME value: zero at load, so it starts empty. The component never reads or writes
// it itself; the core changes it through the address request 36 hands out.
char g_fileNameValue[kControlValueCapacity];

constexpr int64_t kDescribeUnknownLine = 406;
constexpr int64_t kCopyUnknownLine = 430;
// A value of 260 characters or more would overrun the 260-byte destination.
constexpr int64_t kCopyTooLongLine = 433;
constexpr int64_t kParameterRefusedCode = -512;
constexpr const char kRefusalText[] = "Multimedia";

// Only the first entry is served; a name found later in the table would be refused too.
bool IsServedParameter(const char* name) {
  for (int32_t i = 0; i < kControlParameterCount; ++i) {
    if (std::strcmp(name, kControlParameters[i].name) == 0) return i == 0;
  }
  return false;
}

int64_t Refuse(int64_t line) {
  return g_core.AF_err_record_set(kMultreadSourcePath, line, kParameterRefusedCode, 0, 0, 0,
                                  kRefusalText);
}

const VkCtrlValueRecord& AsValueRecord(const void* input) {
  return *static_cast<const VkCtrlValueRecord*>(input);
}

}  // namespace

int64_t AnswerParameterNames(void* output, uint32_t outputSize) {
  constexpr size_t kSlot = sizeof(uintptr_t);
  auto* slots = static_cast<unsigned char*>(output);
  if (outputSize < kSlot) return 0;
  const intptr_t count = kControlParameterCount;
  std::memcpy(slots, &count, kSlot);
  for (int32_t i = 0; i < kControlParameterCount; ++i) {
    const size_t end = (static_cast<size_t>(i) + 2) * kSlot;
    if (end > outputSize) break;
    std::memcpy(slots + end - kSlot, &kControlParameters[i].name, kSlot);
  }
  return 0;
}

int64_t DescribeParameter(const void* input, void* output) {
  const VkCtrlValueRecord& record = AsValueRecord(input);
  if (!IsServedParameter(record.name)) return Refuse(kDescribeUnknownLine);
  const char* text = record.value != 0 ? g_fileNameValue : static_cast<const char*>(record.target);
  const VkCtrlParamDescription description{kControlParameters[0].typeAndFlags,
                                           std::strlen(text) + 1, text};
  std::memcpy(output, &description, sizeof description);
  return 0;
}

int64_t CopyParameterValue(const void* input) {
  const VkCtrlValueRecord& record = AsValueRecord(input);
  if (!IsServedParameter(record.name)) return Refuse(kCopyUnknownLine);

  // A value of up to 4 bytes travels in the value field itself; the terminator added here
  // keeps the copy inside the field even if its bytes hold none.
  char inlineText[sizeof record.value + 1] = {};
  const char* text = inlineText;
  if (record.size > 4) {
    text = reinterpret_cast<const char*>(record.value);
  } else {
    std::memcpy(inlineText, &record.value, sizeof record.value);
  }

  // Every destination is treated as holding kControlValueCapacity bytes, the size of the
  // FILENAME storage: a longer text is refused rather than cut, so the value is never a
  // silently different file name.
  const size_t length = strnlen(text, kControlValueCapacity);
  if (length >= kControlValueCapacity) return Refuse(kCopyTooLongLine);
  std::memcpy(record.target, text, length + 1);
  return 0;
}

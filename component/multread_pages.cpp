// The format filter's work callbacks. Until frames are presented as pages they take the
// component lock and fail cleanly: detect recognises nothing, the others record that the
// operation is not available and return that record's status.
#include "core_table.h"
#include "i_MULT.h"
#include "multread.h"

namespace {

constexpr int64_t kNotAvailableCode = -1005;
constexpr const char kNotAvailableText[] = "Multimedia";

// Failure sites of the callbacks (error record lines).
constexpr int64_t kInfoLine = 330;
constexpr int64_t kPageCountLine = 360;
constexpr int64_t kPageReadLine = 480;

int64_t RecordNotAvailable(int64_t line) {
  return g_core.AF_err_record_set(kMultreadSourcePath, line, kNotAvailableCode, 0, 0, 0,
                                  kNotAvailableText);
}

}  // namespace

int32_t MultDetect(VkIoContext /*io*/) {
  const ComponentLockHold hold;
  return 0;
}

int64_t MultInfo(VkIoContext /*io*/, VkDibInfoHandle* /*info*/, intptr_t /*unused*/,
                 const char* /*fileName*/) {
  const ComponentLockHold hold;
  if (!hold.held()) return RefuseWithoutComponentLock(kInfoLine);
  return RecordNotAvailable(kInfoLine);
}

int64_t MultPageCount(VkIoContext /*io*/, const char* /*fileName*/, int32_t* /*pageCount*/,
                      intptr_t /*unused*/) {
  const ComponentLockHold hold;
  if (!hold.held()) return RefuseWithoutComponentLock(kPageCountLine);
  return RecordNotAvailable(kPageCountLine);
}

int64_t MultPageRead(VkIoContext /*io*/, const char* /*fileName*/, uint32_t /*page*/,
                     intptr_t /*unused*/) {
  const ComponentLockHold hold;
  if (!hold.held()) return RefuseWithoutComponentLock(kPageReadLine);
  return RecordNotAvailable(kPageReadLine);
}

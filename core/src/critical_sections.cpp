// Critical sections with the semantics of Windows ones: recursive for the owning thread,
// blocking for others. Ownership is tracked so that leaving a section one does not own, or
// freeing one that is held, is refused instead of being undefined.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "error_stack.h"
#include "handle_table.h"
#include "test_hooks.h"
#include "vkcore/core_functions.h"
#include "vkcore/status.h"

namespace {

constexpr const char* kUnit = "vkcore/critical_sections";

// The mutex is held only for short moments to guard owner and depth. The section itself counts as
// held while depth is above 0, which is what lets its owner enter again although std::mutex is not
// recursive.
struct CriticalSection {
  explicit CriticalSection(uint32_t tag) : tag(tag) {}
  const uint32_t tag;
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;  // guarded by mutex
  int64_t depth = 0;      // guarded by mutex
};

HandleTable<CriticalSection>& Sections() {
  static HandleTable<CriticalSection> table(HandleKind::kLock);
  return table;
}

}  // namespace

VKCORE_API int64_t OS_sync_cs_allocate(uint32_t tag, VkLockHandle* handle) {
  VK_COUNT_CALL(OS_sync_cs_allocate);
  if (!handle) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no handle pointer");
  *handle = 0;
  // The test hook fails after *handle was zeroed, so the caller sees handle 0. Unlike the failure
  // below, it adds no error record.
  if (LockFailureDue()) return VK_ERR_OUT_OF_MEMORY;
  try {
    *handle = Sections().Insert(std::make_shared<CriticalSection>(tag));
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "critical section not created");
  }
  return VK_OK;
}

VKCORE_API int64_t OS_sync_cs_enter(VkLockHandle handle) {
  VK_COUNT_CALL(OS_sync_cs_enter);
  auto section = Sections().Find(handle);
  if (!section) return CoreFail(kUnit, __LINE__, VK_ERR_INVALID_HANDLE, "enter: bad handle");
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(section->mutex);
  // Re-entry by the owner only counts: two enters give depth 2, and the section is free again
  // after two leaves.
  if (section->depth > 0 && section->owner == self) {
    ++section->depth;
    return VK_OK;
  }
  // Waiting gives up the mutex, without which the owner could not get into OS_sync_cs_leave. The
  // condition is tested again on waking, because another thread may have taken the section first.
  section->released.wait(lock, [&] { return section->depth == 0; });
  section->owner = self;
  section->depth = 1;
  return VK_OK;
}

VKCORE_API int64_t OS_sync_cs_leave(VkLockHandle handle) {
  VK_COUNT_CALL(OS_sync_cs_leave);
  auto section = Sections().Find(handle);
  if (!section) return CoreFail(kUnit, __LINE__, VK_ERR_INVALID_HANDLE, "leave: bad handle");
  std::unique_lock lock(section->mutex);
  if (section->depth == 0 || section->owner != std::this_thread::get_id()) {
    return CoreFail(kUnit, __LINE__, VK_ERR_NOT_OWNER, "leave by a thread that does not own it");
  }
  // Only the outermost leave releases the section. The mutex is unlocked before notifying so that
  // the woken thread does not block on it at once, and one wake-up is enough because only one
  // waiter can take the section.
  if (--section->depth == 0) {
    section->owner = std::thread::id();
    lock.unlock();
    section->released.notify_one();
  }
  return VK_OK;
}

VKCORE_API int64_t OS_sync_cs_free(uint32_t tag, VkLockHandle handle) {
  VK_COUNT_CALL(OS_sync_cs_free);
  auto& table = Sections();
  auto section = table.Find(handle);
  if (!section) return CoreFail(kUnit, __LINE__, VK_ERR_INVALID_HANDLE, "free: bad handle");
  // The tag must equal the one given at allocation; a mismatch leaves the section usable under its
  // handle.
  if (section->tag != tag) {
    return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "free with another tag");
  }
  {
    // Freeing a held section would strand its waiters forever.
    std::lock_guard lock(section->mutex);
    if (section->depth > 0) {
      return CoreFail(kUnit, __LINE__, VK_ERR_BUSY, "free of a held critical section");
    }
    // Removal happens under the same hold of the mutex as the depth check, so no thread can take
    // the section between the two.
    table.Remove(handle);
  }
  return VK_OK;
}

// The component's entry points and lifecycle: binding the core function table, registering
// the format filter and the multimedia source, and the component state record with its lock.
#include "i_MULT.h"

#include <new>

#include "DShowMultSource.h"
#include "core_table.h"
#include "multread.h"

namespace {

// The source path the component's memory and lock are tagged with.
constexpr const char kIMultSourcePath[] = "..\\..\\..\\..\\Common\\Components\\MULT\\i_MULT";

// Status of CPb_MULT_init when the state record or its lock cannot be made.
constexpr int64_t kStateCreationFailed = -1000;

// The first three parts of the library's file and product version 20.4.0.241.
constexpr int32_t kVersionMajor = 20;
constexpr int32_t kVersionMinor = 4;
constexpr int32_t kVersionUpdate = 0;

constexpr const char kComponentName[] = "MULTIMEDIA";
constexpr const char kComponentDescription[] = "Veltrane Korvane20 MULTIMEDIA component";
constexpr const char kBuildDate[] = __DATE__;

template <typename T>
void StoreIfWanted(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

ComponentState* g_componentState = nullptr;

MULT_EXPORT int64_t CPb_MULT_attach() {
  return 0;
}

MULT_EXPORT int64_t CPb_MULT_info_get(const char** name, int32_t* major, int32_t* minor,
                                      int32_t* update, const char** date,
                                      const char** description) {
  StoreIfWanted(name, kComponentName);
  StoreIfWanted(major, kVersionMajor);
  StoreIfWanted(minor, kVersionMinor);
  StoreIfWanted(update, kVersionUpdate);
  StoreIfWanted(date, kBuildDate);
  StoreIfWanted(description, kComponentDescription);
  return 0;
}

MULT_EXPORT int64_t CPb_MULT_init(VkLookupFn lookup) {
  // Rows before a failing lookup stay bound; CPb_MULT_done clears them.
  for (const CoreTableRow& row : kCoreTable) {
    const int64_t status = lookup(row.lookupName, CoreTableSlot(row), row.requesterTag);
    if (status != 0) return status;
  }

  if (const int64_t status = g_core.GPb_fltrm_filter_register(&MultFilterControl); status != 0) {
    return status;
  }

  const uint32_t tag = g_core.AF_memm_unique_tag_get(kIMultSourcePath, 134);
  g_componentState = nullptr;
  void* block = g_core.AF_memm_alloc(tag, sizeof(ComponentState), kIMultSourcePath, 137);
  if (!block) return kStateCreationFailed;
  g_componentState = new (block) ComponentState{tag, 0};

  // Success is judged by the handle alone: the core leaves it 0 when it cannot make one.
  g_core.OS_sync_cs_allocate(tag, &g_componentState->lock);
  if (g_componentState->lock == 0) {
    g_core.AF_memm_free(tag, g_componentState, kIMultSourcePath, 149);
    g_componentState = nullptr;
    return kStateCreationFailed;
  }

  DShowMultSourceInit();
  return 0;
}

MULT_EXPORT int64_t CPb_MULT_done() {
  // Slots are checked here because done may follow a failed or missing init.
  if (g_core.GPb_fltrm_filter_unregister) {
    g_core.GPb_fltrm_filter_unregister(0, kMultFormatId);
  }
  DShowMultSourceDone();
  if (ComponentState* state = g_componentState) {
    // A record only exists after a complete binding, so these slots are bound.
    g_core.OS_sync_cs_free(state->memoryTag, state->lock);
    g_core.AF_memm_free(state->memoryTag, state, kIMultSourcePath, 182);
    g_componentState = nullptr;
  }
  g_core = CoreFunctionTable{};
  return 0;
}

ComponentLockHold::ComponentLockHold() {
  if (g_componentState) {
    lock_ = g_componentState->lock;
    g_core.OS_sync_cs_enter(lock_);
  }
}

ComponentLockHold::~ComponentLockHold() {
  if (lock_) g_core.OS_sync_cs_leave(lock_);
}

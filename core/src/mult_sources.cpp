// Source registration: the list the multimedia API picks a source from.
#include <algorithm>

#include "error_stack.h"
#include "mult_registry.h"
#include "test_hooks.h"
#include "vkcore/vkcore.h"

namespace {

constexpr const char* kUnit = "vkcore/mult_sources";

// The mutex guards the list. The pointers are borrowed from the plug-ins, and their order is the
// order in which sources are asked about a file.
struct SourceRegistry {
  std::mutex mutex;
  std::vector<CVkMultSource*> sources;
};

SourceRegistry& Sources() {
  static SourceRegistry registry;
  return registry;
}

}  // namespace

HandleTable<MultEntry>& MultHandles() {
  static HandleTable<MultEntry> table(HandleKind::kMult);
  return table;
}

// The copy lets callers run source code without holding this lock, so a source that registers or
// unregisters from inside such a call does not deadlock. Only pointers are copied; the snapshot
// does not keep a source alive.
bool SourceSnapshot(std::vector<CVkMultSource*>* sources) noexcept {
  auto& registry = Sources();
  std::lock_guard lock(registry.mutex);
  try {
    *sources = registry.sources;
  } catch (...) {
    CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "source list not copied");
    return false;
  }
  return true;
}

int64_t SourceFailure(int64_t line, const char* what) noexcept {
  return CoreFail(kUnit, line, VK_ERR_SOURCE_EXCEPTION, what);
}

int64_t ErrorCountFromThrow(VkErrorCountException count) noexcept {
  // A thrown 3 is returned as 3. For 0 or -1 a record is pushed first, and the number of records
  // then serves as the status.
  if (count > 0) return count;
  // A source that fails without a record would otherwise read as success.
  PushErrorRecord(kUnit, __LINE__, VK_ERR_FAILED, 0, count, 0,
                  "multimedia source threw a count that is not positive");
  return ErrorRecordCount();
}

int64_t FreeEntryInstance(MultEntry& entry) {
  std::lock_guard lock(entry.mutex);
  if (!entry.instance) return VK_OK;
  CVkMultInstance* instance = entry.instance;
  // Cleared before the source is called, so the instance is given up even if FreeInstance throws,
  // and a second call returns VK_OK without freeing it twice.
  entry.instance = nullptr;
  return CallSource([&] { return entry.source->FreeInstance(instance); });
}

VKCORE_API int64_t GPb_mult_source_register(CVkMultSource* source) {
  VK_COUNT_CALL(GPb_mult_source_register);
  if (!source) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no source");
  auto& registry = Sources();
  std::lock_guard lock(registry.mutex);
  auto& sources = registry.sources;
  // Compares addresses. A source listed twice would be asked twice, and iVk_mult_open_file would
  // no longer see it as the only candidate.
  if (std::find(sources.begin(), sources.end(), source) != sources.end()) {
    return CoreFail(kUnit, __LINE__, VK_ERR_DUPLICATE, "source already registered");
  }
  try {
    sources.push_back(source);
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "source not registered");
  }
  return VK_OK;
}

VKCORE_API int64_t GPb_mult_source_unregister(CVkMultSource* source) {
  VK_COUNT_CALL(GPb_mult_source_unregister);
  {
    auto& registry = Sources();
    std::lock_guard lock(registry.mutex);
    auto& sources = registry.sources;
    auto found = std::find(sources.begin(), sources.end(), source);
    // Returned without an error record, and before any open handle is touched.
    if (found == sources.end()) return VK_ERR_NOT_FOUND;
    // Leaves the list before its instances are freed, so that later snapshots do not offer it. The
    // block ends here to release the registry lock before source code runs.
    sources.erase(found);
  }
  // The source is going away (its plug-in is shutting down): free what is still open of it
  // now, while its code is loaded; those handles become invalid.
  try {
    // Walks a copy, so removing handles does not disturb the loop, and each share keeps its entry
    // alive until it has been freed.
    for (auto& [handle, entry] : MultHandles().Snapshot()) {
      if (entry->source != source) continue;
      MultHandles().Remove(handle);
      // The status is ignored, so one instance that fails to close does not keep the others open.
      FreeEntryInstance(*entry);
    }
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "open instances not freed");
  }
  return VK_OK;
}

VKCORE_API int64_t vkMultSourceCount() {
  auto& registry = Sources();
  std::lock_guard lock(registry.mutex);
  return static_cast<int64_t>(registry.sources.size());
}

// Positions shift when an earlier source is unregistered, so an index is good only while the list
// does not change.
VKCORE_API CVkMultSource* vkMultSourceGet(int64_t index) {
  auto& registry = Sources();
  std::lock_guard lock(registry.mutex);
  // The sign is tested before the cast to size_t. With two sources, 0 and 1 are valid; -1 and 2
  // give null without a record.
  if (index < 0 || index >= static_cast<int64_t>(registry.sources.size())) return nullptr;
  return registry.sources[static_cast<size_t>(index)];
}

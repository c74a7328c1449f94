// Tagged memory manager: every block is registered with the tag it was allocated under, so a
// free can check ownership and a whole tag can be released at once.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "error_stack.h"
#include "test_hooks.h"
#include "vkcore/core_functions.h"
#include "vkcore/status.h"

namespace {

constexpr const char* kUnit = "vkcore/memory_manager";

struct BlockRegistry {
  std::mutex mutex;
  std::unordered_map<void*, uint32_t> tagOfBlock;
};

BlockRegistry& Registry() {
  static BlockRegistry registry;
  return registry;
}

std::atomic<uint32_t> g_nextTag{1};

// Zero-filled, never null for a size of 0 (the caller gets a block it can free); registered
// under `tag`. Null when memory is short.
void* AllocateTagged(uint32_t tag, uint64_t size) {
  void* block = std::calloc(1, size ? size : 1);
  if (!block) return nullptr;
  try {
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.tagOfBlock.emplace(block, tag);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

}  // namespace

VKCORE_API void* AF_memm_alloc(uint32_t tag, uint64_t size, const char*, int64_t) {
  VK_COUNT_CALL(AF_memm_alloc);
  if (AllocFailureDue()) return nullptr;
  return AllocateTagged(tag, size);
}

VKCORE_API void* AF_memm_realloc(uint32_t tag, void* block, uint64_t size, const char*, int64_t) {
  VK_COUNT_CALL(AF_memm_realloc);
  if (!block) return AllocateTagged(tag, size);
  auto& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.tagOfBlock.find(block);
  if (found == registry.tagOfBlock.end() || found->second != tag) {
    CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "realloc of a block the tag does not own");
    return nullptr;
  }
  // On failure the old block stays valid and registered, as with realloc.
  void* moved = std::realloc(block, size ? size : 1);
  if (!moved) return nullptr;
  if (moved != block) {
    // Re-key the existing node: no allocation, so the move cannot be lost to bad_alloc.
    auto node = registry.tagOfBlock.extract(found);
    node.key() = moved;
    registry.tagOfBlock.insert(std::move(node));
  }
  return moved;
}

VKCORE_API int64_t AF_memm_free(uint32_t tag, void* block, const char*, int64_t) {
  VK_COUNT_CALL(AF_memm_free);
  if (!block) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "free of a null block");
  auto& registry = Registry();
  {
    std::lock_guard lock(registry.mutex);
    auto found = registry.tagOfBlock.find(block);
    if (found == registry.tagOfBlock.end()) {
      return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "free of an unknown block");
    }
    if (found->second != tag) {
      return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "free of a block of another tag");
    }
    registry.tagOfBlock.erase(found);
  }
  std::free(block);
  return VK_OK;
}

VKCORE_API int64_t AF_memm_free_all(uint32_t tag) {
  VK_COUNT_CALL(AF_memm_free_all);
  auto& registry = Registry();
  {
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.tagOfBlock.begin(); it != registry.tagOfBlock.end();) {
      if (it->second == tag) {
        // Freed under the lock: collecting first could fail to allocate and leak.
        std::free(it->first);
        it = registry.tagOfBlock.erase(it);
      } else {
        ++it;
      }
    }
  }
  return VK_OK;
}

VKCORE_API uint32_t AF_memm_unique_tag_get(const char*, int64_t) {
  VK_COUNT_CALL(AF_memm_unique_tag_get);
  return g_nextTag.fetch_add(1, std::memory_order_relaxed);
}

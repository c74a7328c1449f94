#include "filter_registry.h"

#include <mutex>
#include <vector>

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<VkFilterInfo> filters;  // registration order
};

Registry& Filters() {
  static Registry registry;
  return registry;
}

}  // namespace

int64_t AddFilter(const VkFilterInfo& filter) {
  auto& registry = Filters();
  std::lock_guard lock(registry.mutex);
  for (const auto& known : registry.filters) {
    if (known.formatId == filter.formatId) return VK_ERR_DUPLICATE;
  }
  try {
    registry.filters.push_back(filter);
  } catch (...) {
    return VK_ERR_OUT_OF_MEMORY;
  }
  return VK_OK;
}

bool RemoveFilter(int64_t formatId) {
  auto& registry = Filters();
  std::lock_guard lock(registry.mutex);
  for (auto it = registry.filters.begin(); it != registry.filters.end(); ++it) {
    if (it->formatId == formatId) {
      registry.filters.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<VkFilterInfo> FindFilter(int64_t formatId) {
  auto& registry = Filters();
  std::lock_guard lock(registry.mutex);
  for (const auto& known : registry.filters) {
    if (known.formatId == formatId) return known;
  }
  return std::nullopt;
}

int64_t FilterCount() {
  auto& registry = Filters();
  std::lock_guard lock(registry.mutex);
  return static_cast<int64_t>(registry.filters.size());
}

bool FilterSnapshot(std::vector<VkFilterInfo>* filters) noexcept {
  auto& registry = Filters();
  std::lock_guard lock(registry.mutex);
  try {
    *filters = registry.filters;
  } catch (...) {
    return false;
  }
  return true;
}

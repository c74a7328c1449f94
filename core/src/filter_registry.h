// The registered format filters, as learned from their control callbacks.
// Threading: locked; lookups return copies, so no lock is held while a filter runs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vkcore/vkcore.h"

// Adds a filter; VK_ERR_DUPLICATE when its format id is taken.
int64_t AddFilter(const VkFilterInfo& filter);
bool RemoveFilter(int64_t formatId);
std::optional<VkFilterInfo> FindFilter(int64_t formatId);
int64_t FilterCount();
// Filters in registration order (a snapshot); false when memory is short.
bool FilterSnapshot(std::vector<VkFilterInfo>* filters) noexcept;

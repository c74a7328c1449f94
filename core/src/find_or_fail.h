// Handle lookups on behalf of an API call: a bad handle leaves an invalid-handle record of
// the calling unit, at the caller's line.
#pragma once

#include <cstdint>
#include <memory>

#include "error_stack.h"
#include "handle_table.h"
#include "vkcore/status.h"

// The object behind `handle`, or null after recording VK_ERR_INVALID_HANDLE with `text`.
template <class T>
std::shared_ptr<T> FindOrFail(const HandleTable<T>& table, uint64_t handle, const char* unit,
                              int64_t line, const char* text) {
  auto object = table.Find(handle);
  if (!object) CoreFail(unit, line, VK_ERR_INVALID_HANDLE, text);
  return object;
}

// The lookup callback plug-ins bind core functions with: "CORE.<name>" -> the function.
#include <cstring>
#include <iterator>

#include "core_function_list.h"
#include "test_hooks.h"
#include "vkcore/vkcore.h"

namespace {

struct LookupEntry {
  const char* name;  // without "CORE."
  void* address;
};

const LookupEntry kLookupEntries[] = {
#define VKCORE_LOOKUP_ENTRY(fn) {#fn, reinterpret_cast<void*>(&::fn)},
    VKCORE_FUNCTIONS(VKCORE_LOOKUP_ENTRY)
#undef VKCORE_LOOKUP_ENTRY
};
static_assert(std::size(kLookupEntries) == kCoreFunctionCount);

constexpr char kPrefix[] = "CORE.";
// The requester tags of the plug-ins this core serves; every tag may bind every function.
constexpr const char* kKnownTags[] = {"MULT", "MULTIMEDIA", "LZW"};

bool IsKnownTag(const char* tag) {
  for (const char* known : kKnownTags) {
    if (std::strcmp(known, tag) == 0) return true;
  }
  return false;
}

}  // namespace

VKCORE_API int64_t vkCoreLookup(const char* name, void* slot, const char* tag) {
  if (!name || !slot) return VK_ERR_NULL_ARGUMENT;
  if (!tag || !IsKnownTag(tag)) return VK_ERR_UNKNOWN_TAG;
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return VK_ERR_NOT_FOUND;
  int64_t armed = 0;
  if (LookupFailureArmed(name, &armed)) return armed;
  const char* function = name + sizeof kPrefix - 1;
  for (const auto& entry : kLookupEntries) {
    if (std::strcmp(entry.name, function) == 0) {
      *static_cast<void**>(slot) = entry.address;
      return VK_OK;
    }
  }
  return VK_ERR_NOT_FOUND;
}

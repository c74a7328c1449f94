// iVk_mult_index_source_get: the media platform's optional answer to where a file's frame
// index came from.
#include <new>

#include "error_stack.h"
#include "plugin_symbols.h"
#include "vkcore/vkcore.h"

namespace {

constexpr const char* kUnit = "vkcore/index_source";
// The platform's query: a UTF-8 path in, one of the VK_MULT_INDEX_* values out.
constexpr const char* kPlatformQuery = "VkPlatformIndexSource";
using PlatformQuery = int (*)(const char* utf8Path);

}  // namespace

VKCORE_API int64_t iVk_mult_index_source_get(const char* path, int32_t* source) {
  if (!path || !source) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no path");
  *source = VK_MULT_INDEX_UNKNOWN;
  try {
    WithPluginSymbol(kPlatformQuery, [&](void* symbol) {
      const int answer = reinterpret_cast<PlatformQuery>(symbol)(path);
      // A value this core does not know stays unknown.
      if (answer >= VK_MULT_INDEX_CONTAINER && answer <= VK_MULT_INDEX_PASS) *source = answer;
    });
  } catch (const std::bad_alloc&) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "out of memory");
  }
  return VK_OK;
}

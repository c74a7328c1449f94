/*
 * Maps the engine's record of how a path's index was obtained to the public constants; a null
 * path, or one SourceOf returns false for, gives VK_INDEX_SOURCE_UNKNOWN.
 */
#include "vkplatform/index_source.h"

#include <string>

#include "engine/index_cache.h"

VKPLATFORM_API int VkPlatformIndexSource(const char* utf8Path) {
  using vkp::engine::IndexSource;
  IndexSource source = IndexSource::Pass;
  if (!utf8Path || !vkp::engine::IndexCache::SourceOf(utf8Path, &source))
    return VK_INDEX_SOURCE_UNKNOWN;
  switch (source) {
    case IndexSource::Container:
      return VK_INDEX_SOURCE_CONTAINER;
    case IndexSource::DiskCache:
      return VK_INDEX_SOURCE_CACHE;
    case IndexSource::Pass:
      return VK_INDEX_SOURCE_PASS;
  }
  return VK_INDEX_SOURCE_UNKNOWN;
}

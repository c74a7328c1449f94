// OS_pointer_is_valid: whether a memory range is mapped in this process.
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "test_hooks.h"
#include "vkcore/core_functions.h"

namespace {

#if defined(_WIN32)
// Every region the range touches must be committed; like the mincore check below, this says
// nothing about protection.
bool RangeIsMapped(const void* pointer, uint64_t size) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(pointer);
  const uint64_t span = size ? size : 1;
  if (span > UINTPTR_MAX - begin) return false;
  const uintptr_t end = begin + span;
  for (uintptr_t at = begin; at < end;) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof(region)) == 0) return false;
    if (region.State != MEM_COMMIT) return false;
    const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (regionEnd <= at) return false;
    at = regionEnd;
  }
  return true;
}
#else
// mincore fails with ENOMEM when any page of the range is unmapped. It says nothing about
// protection, which is as much as can be learned without touching the memory.
bool RangeIsMapped(const void* pointer, uint64_t size) {
  const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(pointer);
  const uint64_t span = size ? size : 1;
  if (span > UINTPTR_MAX - begin) return false;
  const uintptr_t firstPage = begin & ~(pageSize - 1);
  const uintptr_t end = begin + span;
  // Check in bounded chunks so a huge range needs no huge vector.
  constexpr uintptr_t kPagesPerChunk = 256;
  unsigned char residency[kPagesPerChunk];
  const uintptr_t chunk = kPagesPerChunk * pageSize;
  for (uintptr_t page = firstPage;; page += chunk) {
    const uintptr_t remaining = end - page;
    const uintptr_t length = remaining < chunk ? remaining : chunk;
    if (mincore(reinterpret_cast<void*>(page), length, residency) != 0) return false;
    if (remaining <= chunk) return true;
  }
}
#endif

}  // namespace

VKCORE_API int64_t OS_pointer_is_valid(const void* pointer, uint64_t size) {
  VK_COUNT_CALL(OS_pointer_is_valid);
  if (!pointer) return 0;
  return RangeIsMapped(pointer, size) ? 1 : 0;
}

// The process heap on top of malloc. Each block carries a small header with its requested
// size so that HeapReAlloc with HEAP_ZERO_MEMORY can zero exactly the bytes it adds.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vkplatform/fault.h"
#include "vkplatform/win32.h"

namespace {

// 16 bytes keep the caller's block aligned as malloc's own blocks are.
struct alignas(16) BlockHeader {
  size_t bytes;
};
static_assert(sizeof(BlockHeader) == 16);

// Its address is the one heap handle there is.
const char g_processHeapTag = 0;

bool IsProcessHeap(HANDLE heap) {
  return heap == GetProcessHeap();
}

BlockHeader* HeaderOf(LPVOID block) {
  return static_cast<BlockHeader*>(block) - 1;
}

bool TooLarge(size_t bytes) {
  return bytes > std::numeric_limits<size_t>::max() - sizeof(BlockHeader);
}

}  // namespace

HANDLE WINAPI GetProcessHeap(void) {
  return const_cast<char*>(&g_processHeapTag);
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, size_t bytes) {
  if (FAILED(VkFaultCheck("HeapAlloc", nullptr))) return nullptr;
  if (!IsProcessHeap(heap) || TooLarge(bytes)) return nullptr;
  const size_t total = sizeof(BlockHeader) + bytes;
  void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total);
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->bytes = bytes;
  return header + 1;
}

// Like Windows, a failed reallocation leaves the original block valid and unchanged.
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, size_t bytes) {
  if (FAILED(VkFaultCheck("HeapReAlloc", nullptr))) return nullptr;  // the block stays valid
  if (!IsProcessHeap(heap) || !block || TooLarge(bytes)) return nullptr;
  const size_t oldBytes = HeaderOf(block)->bytes;
  void* raw = std::realloc(HeaderOf(block), sizeof(BlockHeader) + bytes);
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->bytes = bytes;
  auto* data = reinterpret_cast<unsigned char*>(header + 1);
  if ((flags & HEAP_ZERO_MEMORY) && bytes > oldBytes)
    std::memset(data + oldBytes, 0, bytes - oldBytes);
  return data;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID block) {
  if (!IsProcessHeap(heap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (block) std::free(HeaderOf(block));
  return TRUE;
}

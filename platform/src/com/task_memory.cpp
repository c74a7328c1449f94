// The COM task allocator on the malloc family. A zero-byte request still yields a block, and
// reallocating to zero bytes frees, as the documented allocator does.
#include <cstdlib>

#include "vkplatform/com.h"

LPVOID WINAPI CoTaskMemAlloc(size_t bytes) {
  return std::malloc(bytes ? bytes : 1);
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID block, size_t bytes) {
  if (block && bytes == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, bytes ? bytes : 1);
}

void WINAPI CoTaskMemFree(LPVOID block) {
  std::free(block);
}

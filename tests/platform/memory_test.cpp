// The process heap: zeroing on allocation and on growth, and the heap handle check.
#include <gtest/gtest.h>

#include <cstring>

#include "vkplatform/win32.h"

namespace {

bool AllZero(const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(ProcessHeap, ZeroMemoryCoversAllocationAndGrowthOnly) {
  const HANDLE heap = GetProcessHeap();
  auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, 100));
  std::memset(block, 0xAB, 100);

  // Shrinking then growing must zero everything past the shrunken size, not just past 100.
  block = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 10));
  ASSERT_NE(block, nullptr);
  block = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 100000));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(block[i], 0xAB) << i;
  EXPECT_TRUE(AllZero(block + 10, 100000 - 10));
  EXPECT_TRUE(HeapFree(heap, 0, block));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST(ProcessHeap, RefusesAForeignHeapHandle) {
  int notAHeap = 0;
  EXPECT_EQ(HeapAlloc(&notAHeap, 0, 16), nullptr);
  void* block = HeapAlloc(GetProcessHeap(), 0, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapReAlloc(&notAHeap, 0, block, 32), nullptr);
  SetLastError(0);
  EXPECT_FALSE(HeapFree(&notAHeap, 0, block));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

}  // namespace

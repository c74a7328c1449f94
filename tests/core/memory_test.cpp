// The tagged memory manager and OS_pointer_is_valid.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "vkcore/vkcore.h"

namespace {

// Clears the error list around each test, so that counts such as the single record after a refused
// free start from zero. Tests take their own tags from NewTag, which keeps blocks of one owner
// apart from those of another.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { vkErrorClear(); }
  void TearDown() override { vkErrorClear(); }
  uint32_t NewTag() { return AF_memm_unique_tag_get("memory_test", __LINE__); }
};

TEST_F(MemoryTest, TagsAreUnique) {
  std::set<uint32_t> tags;
  // NewTag passes the same name and line number each time, so the tags can't differ because of
  // their arguments. The set would drop a duplicate and end up smaller than 100.
  for (int i = 0; i < 100; ++i) tags.insert(NewTag());
  EXPECT_EQ(tags.size(), 100u);
}

TEST_F(MemoryTest, BlocksAreZeroedAndFreedOnlyByTheirOwnTag) {
  const uint32_t owner = NewTag();
  const uint32_t other = NewTag();
  auto* block = static_cast<unsigned char*>(AF_memm_alloc(owner, 64, "memory_test", 1));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;

  EXPECT_NE(AF_memm_free(other, block, "memory_test", 2), 0);
  EXPECT_EQ(vkErrorCount(), 1);
  std::memset(block, 0xAB, 64);  // still owned and usable after the refusal
  EXPECT_EQ(AF_memm_free(owner, block, "memory_test", 3), 0);
  EXPECT_NE(AF_memm_free(owner, block, "memory_test", 4), 0) << "double free refused";

  int onTheStack = 0;
  // An address the manager did not hand out is refused with a status, and so is null, which the C
  // library's free would accept.
  EXPECT_NE(AF_memm_free(owner, &onTheStack, "memory_test", 5), 0);
  EXPECT_NE(AF_memm_free(owner, nullptr, "memory_test", 6), 0);
}

TEST_F(MemoryTest, FreeAllReleasesExactlyTheTagsBlocks) {
  const uint32_t doomed = NewTag();
  const uint32_t kept = NewTag();
  void* a = AF_memm_alloc(doomed, 10, "memory_test", 1);
  // A request for zero bytes still yields a non-null block that belongs to the tag and is released
  // with it.
  void* b = AF_memm_alloc(doomed, 0, "memory_test", 2);
  void* survivor = AF_memm_alloc(kept, 10, "memory_test", 3);
  ASSERT_TRUE(a && b && survivor);
  EXPECT_EQ(AF_memm_free_all(doomed), 0);
  // Released blocks are no longer known; the other tag's block still is.
  EXPECT_NE(AF_memm_free(doomed, a, "memory_test", 4), 0);
  EXPECT_NE(AF_memm_free(doomed, b, "memory_test", 5), 0);
  EXPECT_EQ(AF_memm_free(kept, survivor, "memory_test", 6), 0);
}

TEST_F(MemoryTest, ReallocKeepsContentAndOwnership) {
  const uint32_t tag = NewTag();
  auto* block = static_cast<char*>(AF_memm_alloc(tag, 8, "memory_test", 1));
  ASSERT_NE(block, nullptr);
  // Eight bytes are the seven letters and the terminator, so the block is filled exactly.
  std::memcpy(block, "abcdefg", 8);
  auto* grown = static_cast<char*>(AF_memm_realloc(tag, block, 1 << 20, "memory_test", 2));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "abcdefg");
  // A refused realloc returns null but leaves the block with its owner, who can still free it
  // below.
  EXPECT_EQ(AF_memm_realloc(NewTag(), grown, 16, "memory_test", 3), nullptr);
  EXPECT_EQ(AF_memm_free(tag, grown, "memory_test", 4), 0);
}

TEST_F(MemoryTest, PointerValidityFollowsTheMapping) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  int local = 0;
  EXPECT_NE(OS_pointer_is_valid(&local, sizeof local), 0);
  EXPECT_EQ(OS_pointer_is_valid(nullptr, 4), 0);
  void* pages =
      mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // Unmapping the second page puts a known hole right behind the first: pageSize bytes are valid,
  // one more is not.
  ASSERT_EQ(munmap(static_cast<char*>(pages) + pageSize, pageSize), 0);
  EXPECT_NE(OS_pointer_is_valid(pages, pageSize), 0);
  EXPECT_EQ(OS_pointer_is_valid(pages, pageSize + 1), 0) << "range runs into an unmapped page";
  munmap(pages, pageSize);
  EXPECT_EQ(OS_pointer_is_valid(pages, 1), 0);
}

}  // namespace

// The keep of large sample buffers: a block comes back only for its own size, small blocks
// and blocks past the bounds are freed, and threads taking and giving back at once each get
// a block of their own.
#include "engine/kept_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace vkp::engine;

namespace {

constexpr size_t kPicture = 1280 * 720 * 3;

TEST(KeptBlocksTest, ABlockServesItsOwnSizeOnlyWithinTheBounds) {
  void* block = TakeBlock(kPicture);
  GiveBackBlock(block, kPicture);
  void* other = TakeBlock(kPicture + 4);  // another size: not the kept block
  EXPECT_NE(other, block);
  EXPECT_EQ(TakeBlock(kPicture), block);
  GiveBackBlock(other, kPicture + 4);
  GiveBackBlock(block, kPicture);
  // More blocks than the keep holds: the oldest go, the newest are handed out first.
  std::vector<void*> blocks;
  for (size_t i = 0; i < kMaxKeptBlocks + 2; ++i) blocks.push_back(TakeBlock(kPicture));
  for (void* b : blocks) GiveBackBlock(b, kPicture);
  for (size_t i = 0; i < kMaxKeptBlocks; ++i)
    EXPECT_EQ(TakeBlock(kPicture), blocks[blocks.size() - 1 - i]) << i;
  for (size_t i = 0; i < kMaxKeptBlocks; ++i)
    GiveBackBlock(blocks[blocks.size() - 1 - i], kPicture);
  GiveBackBlock(TakeBlock(16), 16);  // small: freed at once, never kept
}

TEST(KeptBlocksTest, ConcurrentTakersEachWriteABlockOfTheirOwn) {
  std::vector<std::thread> threads;
  std::vector<int> intact(6, 0);
  for (size_t t = 0; t < intact.size(); ++t) {
    threads.emplace_back([&intact, t] {
      bool ok = true;
      for (int i = 0; i < 50; ++i) {
        auto* block = static_cast<unsigned char*>(TakeBlock(kPicture));
        std::memset(block, static_cast<int>(t + 1), kPicture);
        std::this_thread::yield();
        ok = ok && block[0] == t + 1 && block[kPicture - 1] == t + 1;
        GiveBackBlock(block, kPicture);
      }
      intact[t] = ok;
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < intact.size(); ++t) EXPECT_TRUE(intact[t]) << "thread " << t;
}

}  // namespace

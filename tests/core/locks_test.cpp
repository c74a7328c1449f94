// Critical sections: recursive for the owner, exclusive across threads, validated handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vkcore/vkcore.h"

namespace {

using namespace std::chrono_literals;

// Gives each test a freshly allocated section under its own tag. TearDown frees the section with
// that same tag, so a test must end with lock_ allocated and not held: a held section answers
// VK_ERR_BUSY and another tag is refused.
class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vkErrorClear();
    tag_ = AF_memm_unique_tag_get("locks_test", 1);
    ASSERT_EQ(OS_sync_cs_allocate(tag_, &lock_), 0);
    ASSERT_NE(lock_, 0u);
  }
  void TearDown() override {
    OS_sync_cs_free(tag_, lock_);
    vkErrorClear();
  }
  uint32_t tag_ = 0;
  VkLockHandle lock_ = 0;
};

// Polls `condition` for up to two seconds.
template <class Condition>
bool EventuallyTrue(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // The condition is tested before the clock, so a change that lands during the last sleep still
  // counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_F(LocksTest, OwnerReentersAndOthersWaitUntilTheLastLeave) {
  ASSERT_EQ(OS_sync_cs_enter(lock_), 0);
  ASSERT_EQ(OS_sync_cs_enter(lock_), 0);
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    OS_sync_cs_enter(lock_);
    acquired = true;
    OS_sync_cs_leave(lock_);
  });
  // The flag is set after the other thread's enter returns, so it must stay false while the hold
  // count is 2, and again at 1 after the first leave.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired.load());
  ASSERT_EQ(OS_sync_cs_leave(lock_), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired.load()) << "still held once";
  ASSERT_EQ(OS_sync_cs_leave(lock_), 0);
  EXPECT_TRUE(EventuallyTrue([&] { return acquired.load(); }));
  other.join();
}

TEST_F(LocksTest, SerialisesConcurrentWriters) {
  int64_t counter = 0;  // deliberately unsynchronised apart from the section
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        OS_sync_cs_enter(lock_);
        OS_sync_cs_enter(lock_);
        ++counter;
        OS_sync_cs_leave(lock_);
        OS_sync_cs_leave(lock_);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads times 5000 rounds gives 20000; increments that overlapped could be lost and leave
  // less.
  EXPECT_EQ(counter, 4 * 5000);
}

TEST_F(LocksTest, MisuseIsRefusedNotUndefined) {
  EXPECT_EQ(OS_sync_cs_leave(lock_), VK_ERR_NOT_OWNER) << "leave without enter";
  ASSERT_EQ(OS_sync_cs_enter(lock_), 0);
  int64_t leaveFromOtherThread = 0;
  // Joining in the same statement makes the result ready to read on the next line.
  std::thread([&] { leaveFromOtherThread = OS_sync_cs_leave(lock_); }).join();
  EXPECT_EQ(leaveFromOtherThread, VK_ERR_NOT_OWNER);
  EXPECT_EQ(OS_sync_cs_free(tag_, lock_), VK_ERR_BUSY) << "held sections are not freed";
  ASSERT_EQ(OS_sync_cs_leave(lock_), 0);
  // Tried only once the section is no longer held, so the refusal comes from the tag and not from
  // VK_ERR_BUSY.
  EXPECT_NE(OS_sync_cs_free(tag_ + 1000, lock_), 0) << "another tag";
  ASSERT_EQ(OS_sync_cs_free(tag_, lock_), 0);
  // Covers a handle that was valid until the free above, zero, and a number that was not handed
  // out here.
  for (VkLockHandle bad : {lock_, VkLockHandle{0}, VkLockHandle{12345}}) {
    EXPECT_EQ(OS_sync_cs_enter(bad), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(OS_sync_cs_leave(bad), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(OS_sync_cs_free(tag_, bad), VK_ERR_INVALID_HANDLE);
  }
  EXPECT_NE(OS_sync_cs_allocate(tag_, nullptr), 0);
  EXPECT_GT(vkErrorCount(), 0);
  ASSERT_EQ(OS_sync_cs_allocate(tag_, &lock_), 0);  // for TearDown
}

}  // namespace

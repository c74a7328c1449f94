// Kept pump threads: the work runs and is over when join returns, a thread comes back for the
// next work of its own role only, the keep holds at most its bound per role, a kept thread
// ends once it has idled its time, and with keeping off every join ends its thread.
#include "dshow/pump_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/idle_engines.h"

namespace vkp::dshow {
namespace {

using Role = PumpThread::Role;

// Which thread ran a piece of work: a number given to each thread the first time it runs one.
thread_local int threadNumber = 0;
std::atomic<int> threadsNumbered{0};

int RunAndName(Role role) {
  int ran = 0;
  PumpThread thread(role, [&ran] {
    if (threadNumber == 0) threadNumber = ++threadsNumbered;
    ran = threadNumber;
  });
  thread.join();  // `ran` is written before join returns
  return ran;
}

class PumpThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { PumpThread::EndParked(); }
  void TearDown() override {
    PumpThread::SetMaxIdle(PumpThread::kMaxIdle);
    engine::IdleEngines::SetEnabled(true);
    PumpThread::EndParked();
  }
};

TEST_F(PumpThreadsTest, AThreadComesBackForTheNextWorkOfItsRoleOnly) {
  const int streaming = RunAndName(Role::Streaming);
  const int decoding = RunAndName(Role::Decoding);
  ASSERT_NE(streaming, 0);
  EXPECT_NE(decoding, streaming);
  EXPECT_EQ(PumpThread::Parked(), 2u);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(RunAndName(Role::Streaming), streaming);
    EXPECT_EQ(RunAndName(Role::Decoding), decoding);
  }
  // A moved thread is joined by its new owner (here its destructor).
  PumpThread moved;
  {
    PumpThread first(Role::Streaming, [] {});
    moved = std::move(first);
    EXPECT_FALSE(first.joinable());
  }
  EXPECT_TRUE(moved.joinable());
  moved = PumpThread();
  EXPECT_EQ(RunAndName(Role::Streaming), streaming);
}

TEST_F(PumpThreadsTest, TheKeepHoldsItsBoundPerRoleAndTheLatestComesFirst) {
  // Threads busy at once are distinct; all but the bound end when joined.
  std::atomic<bool> release{false};
  std::vector<PumpThread> busy;
  std::vector<int> numbers(PumpThread::kMaxIdlePerRole + 2, 0);
  for (int& number : numbers) {
    busy.emplace_back(Role::Streaming, [&release, &number] {
      if (threadNumber == 0) threadNumber = ++threadsNumbered;
      number = threadNumber;
      while (!release.load()) std::this_thread::yield();
    });
  }
  release = true;
  for (PumpThread& thread : busy) thread.join();
  for (size_t i = 0; i < numbers.size(); ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_NE(numbers[i], numbers[j]);
  EXPECT_EQ(PumpThread::Parked(), PumpThread::kMaxIdlePerRole);
  // Joined last, kept (the last kept): it comes back first.
  EXPECT_EQ(RunAndName(Role::Streaming), numbers[PumpThread::kMaxIdlePerRole - 1]);
}

TEST_F(PumpThreadsTest, AKeptThreadEndsOnceIdleAndNoneIsKeptWithKeepingOff) {
  PumpThread::SetMaxIdle(std::chrono::milliseconds(20));
  const int first = RunAndName(Role::Decoding);
  EXPECT_EQ(PumpThread::Parked(), 1u);
  for (int waited = 0; waited < 2000 && PumpThread::Parked() != 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(PumpThread::Parked(), 0u) << "the idle thread did not end";
  EXPECT_NE(RunAndName(Role::Decoding), first);

  PumpThread::SetMaxIdle(PumpThread::kMaxIdle);
  engine::IdleEngines::SetEnabled(false);
  PumpThread::EndParked();
  const int unkept = RunAndName(Role::Decoding);
  EXPECT_EQ(PumpThread::Parked(), 0u);
  EXPECT_NE(RunAndName(Role::Decoding), unkept);
}

}  // namespace
}  // namespace vkp::dshow

// Events and waits: signal states, wait-any priority, time-outs, cross-thread wake-ups and
// handle validation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "vkplatform/win32.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using EventHandle = std::unique_ptr<void, HandleCloser>;

EventHandle MakeEvent(bool manualReset, bool initialState = false) {
  HANDLE handle = CreateEventA(nullptr, manualReset, initialState, nullptr);
  EXPECT_NE(handle, nullptr);
  return EventHandle(handle);
}

// Runs a blocking wait on another thread; the result arrives through a future so that the
// test itself never waits without a bound. A wait that never returns is detached (it owns its
// state) and the test fails instead of hanging.
class BlockedWait {
 public:
  BlockedWait(std::vector<HANDLE> handles, DWORD timeoutMs) {
    auto result = std::make_shared<std::promise<DWORD>>();
    future_ = result->get_future();
    thread_ = std::thread([result, handles, timeoutMs] {
      result->set_value(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                               FALSE, timeoutMs));
    });
  }
  ~BlockedWait() {
    if (future_.valid() && !Finished(milliseconds(0)))
      thread_.detach();
    else
      thread_.join();
  }
  bool Finished(milliseconds within) {
    return future_.wait_for(within) == std::future_status::ready;
  }
  DWORD Result() { return future_.get(); }

 private:
  std::future<DWORD> future_;
  std::thread thread_;
};

TEST(Events, AutoResetSignalStaysPendingUntilOneWaitTakesIt) {
  EventHandle event = MakeEvent(false);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event.get()));
  ASSERT_TRUE(SetEvent(event.get()));  // a second set of a signalled event adds nothing
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);

  EventHandle initiallySet = MakeEvent(false, true);
  EXPECT_EQ(WaitForSingleObject(initiallySet.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(initiallySet.get(), 0), WAIT_TIMEOUT);

  ASSERT_TRUE(SetEvent(event.get()));
  ASSERT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  EventHandle event = MakeEvent(true, true);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 10), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetReleasesExactlyOneOfTwoWaiters) {
  EventHandle event = MakeEvent(false);
  BlockedWait first({event.get()}, 10000);
  BlockedWait second({event.get()}, 10000);
  std::this_thread::sleep_for(milliseconds(20));  // let both block, so the hand-off is tested
  ASSERT_TRUE(SetEvent(event.get()));

  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!first.Finished(milliseconds(1)) && !second.Finished(milliseconds(1)))
    ASSERT_LT(Clock::now(), deadline) << "no waiter was released";
  // Give a wrongly released second waiter time to show up.
  const bool firstDone = first.Finished(milliseconds(200));
  const bool secondDone = second.Finished(milliseconds(0));
  EXPECT_NE(firstDone, secondDone) << "one SetEvent must release exactly one wait";

  ASSERT_TRUE(SetEvent(event.get()));
  ASSERT_TRUE(first.Finished(std::chrono::seconds(5)));
  ASSERT_TRUE(second.Finished(std::chrono::seconds(5)));
  EXPECT_EQ(first.Result(), WAIT_OBJECT_0);
  EXPECT_EQ(second.Result(), WAIT_OBJECT_0);
}

TEST(Events, WaitAnyReturnsLowestSignalledIndexAndConsumesOnlyIt) {
  EventHandle a = MakeEvent(false), b = MakeEvent(false), c = MakeEvent(false);
  const HANDLE handles[] = {a.get(), b.get(), c.get()};
  SetEvent(c.get());
  SetEvent(b.get());
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);

  // A manual-reset winner keeps winning and leaves the auto-reset event behind it pending.
  EventHandle manual = MakeEvent(true, true);
  const HANDLE mixed[] = {manual.get(), a.get()};
  SetEvent(a.get());
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_OBJECT_0);
  ResetEvent(manual.get());
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Events, TimedWaitsTimeOutAfterTheirInterval) {
  EventHandle a = MakeEvent(false), b = MakeEvent(true);
  const HANDLE handles[] = {a.get(), b.get()};
  for (DWORD count : {1u, 2u}) {
    const auto start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(count, handles, FALSE, 60), WAIT_TIMEOUT);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(59));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
  }
}

TEST(Events, InfiniteWaitWakesWhenAnotherThreadSetsAnyOfItsEvents) {
  EventHandle single = MakeEvent(false);
  BlockedWait onSingle({single.get()}, INFINITE);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(onSingle.Finished(milliseconds(0)));
  std::thread([&] { SetEvent(single.get()); }).join();
  ASSERT_TRUE(onSingle.Finished(std::chrono::seconds(5)));
  EXPECT_EQ(onSingle.Result(), WAIT_OBJECT_0);

  EventHandle a = MakeEvent(false), b = MakeEvent(true);
  BlockedWait onTwo({a.get(), b.get()}, INFINITE);
  std::thread([&] { SetEvent(b.get()); }).join();
  ASSERT_TRUE(onTwo.Finished(std::chrono::seconds(5)));
  EXPECT_EQ(onTwo.Result(), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_TIMEOUT) << "only the winner is consumed";
}

// The component's pattern: two threads hand control back and forth through two auto-reset
// events. A lost or doubled wake-up shows as a time-out or a count mismatch.
TEST(Events, PingPongBetweenThreadsLosesNoSignal) {
  constexpr int kRounds = 2000;
  EventHandle ping = MakeEvent(false), pong = MakeEvent(false);
  std::atomic<int> failures{0};
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(ping.get(), 5000) != WAIT_OBJECT_0) ++failures;
      SetEvent(pong.get());
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ping.get());
    if (WaitForSingleObject(pong.get(), 5000) != WAIT_OBJECT_0) ++failures;
  }
  partner.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(WaitForSingleObject(ping.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pong.get(), 0), WAIT_TIMEOUT);
}

// Pairs of threads ping-pong at once, every wait also watching one event that all of them
// share (as each reader watches its graph's event beside its frame signal): waits of
// different pairs register with and leave the shared event at the same time while their own
// events are signalled. No signal may be lost, taken twice or go to another pair.
TEST(Events, ConcurrentPingPongsOverASharedEventLoseNoSignal) {
  constexpr int kPairs = 6;
  constexpr int kRounds = 500;
  EventHandle never = MakeEvent(true);
  std::vector<EventHandle> pings, pongs;
  for (int p = 0; p < kPairs; ++p) {
    pings.push_back(MakeEvent(false));
    pongs.push_back(MakeEvent(false));
  }
  std::atomic<int> failures{0};
  auto waitFor = [&](HANDLE own) {
    HANDLE handles[2] = {own, never.get()};
    if (WaitForMultipleObjects(2, handles, FALSE, 5000) != WAIT_OBJECT_0) ++failures;
  };
  std::vector<std::thread> threads;
  for (int p = 0; p < kPairs; ++p) {
    HANDLE ping = pings[p].get(), pong = pongs[p].get();
    threads.emplace_back([&waitFor, ping, pong] {
      for (int i = 0; i < kRounds; ++i) {
        waitFor(ping);
        SetEvent(pong);
      }
    });
    threads.emplace_back([&waitFor, ping, pong] {
      for (int i = 0; i < kRounds; ++i) {
        SetEvent(ping);
        waitFor(pong);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int p = 0; p < kPairs; ++p) {
    EXPECT_EQ(WaitForSingleObject(pings[p].get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(pongs[p].get(), 0), WAIT_TIMEOUT);
  }
}

TEST(Events, BadHandlesFailWithInvalidHandle) {
  HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  int local = 0;
  EventHandle good = MakeEvent(false, true);
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), closed, static_cast<HANDLE>(&local)}) {
    SCOPED_TRACE(bad);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    const HANDLE pair[] = {good.get(), bad};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_FALSE(CloseHandle(bad));
  }
  EXPECT_EQ(WaitForSingleObject(good.get(), 0), WAIT_OBJECT_0) << "a failed wait consumed it";
}

TEST(Events, BadArgumentsFailWithInvalidParameter) {
  EventHandle event = MakeEvent(false, true);
  std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.get());
  const HANDLE one[] = {event.get()};
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL waitAll;
  };
  for (const Case& c : {Case{"no handles", 0, one, FALSE}, Case{"null array", 1, nullptr, FALSE},
                        Case{"too many", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE},
                        Case{"wait-all", 1, one, TRUE}}) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  int attributes = 0;
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateEventA(&attributes, FALSE, FALSE, nullptr), nullptr);
}

// Closing a handle while another thread waits on it must not pull the event from under it.
TEST(Events, ClosingAHandleDuringAWaitIsSafe) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BlockedWait wait({event}, 100);
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(CloseHandle(event));
  ASSERT_TRUE(wait.Finished(std::chrono::seconds(5)));
  const DWORD result = wait.Result();
  EXPECT_TRUE(result == WAIT_TIMEOUT || result == WAIT_FAILED) << result;
}

}  // namespace

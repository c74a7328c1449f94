// The fault-injection switch: arming, skip and times, id qualifiers, hit counts, clearing,
// and its effect on the platform's own injectable calls.
#include "vkplatform/fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vkplatform/com.h"

namespace {

// Nothing here registers either class, so creating one without an injected fault ends in
// REGDB_E_CLASSNOTREG, which differs from kInjected.
constexpr GUID kClassA = {0x5F00A000, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kClassB = {0x5F00A000, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr HRESULT kInjected = E_ACCESSDENIED;

#if VK_FAULT_SWITCH_BUILT

// Armed faults live outside the fixture and reach every thread, so they are cleared on both sides
// of a test to keep one test's faults out of the next.
class Fault : public ::testing::Test {
 protected:
  void SetUp() override { VkFaultClearAll(); }
  void TearDown() override {
    VkFaultClearAll();
    while (VkComInitCount() > 0) CoUninitialize();
  }
};

// Which of `calls` consecutive checks of `name` fail, as a string of '.' and 'x'.
std::string Pattern(const char* name, const GUID* id, int calls) {
  std::string pattern;
  // A check is not a mere query: each matching one uses up the skip count first and then the times
  // count, so the pattern depends on the checks made before it.
  for (int i = 0; i < calls; ++i) pattern += VkFaultCheck(name, id) == S_OK ? '.' : 'x';
  return pattern;
}

TEST_F(Fault, SkipAndTimesChooseWhichCallsFail) {
  struct Case {
    int skip, times;
    const char* pattern;
  };
  // With skip 2 and times 1 the first two calls pass, the third fails and the rest pass, giving
  // "..x...". Times -1 never runs out, so skip 3 gives "...xxx" however long the pattern gets.
  for (const Case& c :
       {Case{0, 1, "x....."}, Case{2, 1, "..x..."}, Case{1, 3, ".xxx.."}, Case{3, -1, "...xxx"}}) {
    SCOPED_TRACE(testing::Message() << "skip " << c.skip << " times " << c.times);
    ASSERT_EQ(VkFaultArm("GetState", nullptr, kInjected, c.skip, c.times), S_OK);
    EXPECT_EQ(Pattern("GetState", nullptr, 6), c.pattern);
    EXPECT_EQ(Pattern("Run", nullptr, 2), "..") << "other calls are untouched";
    // Hits count injected failures, not checks: ".xxx.." is six checks but three hits.
    const int failed = static_cast<int>(std::count(c.pattern, c.pattern + 6, 'x'));
    EXPECT_EQ(VkFaultHits("GetState", nullptr), failed);
    VkFaultClearAll();
    EXPECT_EQ(VkFaultHits("GetState", nullptr), 0);
    EXPECT_EQ(Pattern("GetState", nullptr, 2), "..");
  }
}

TEST_F(Fault, IdQualifierNarrowsTheMatch) {
  ASSERT_EQ(VkFaultArm("QueryInterface", &kClassA, kInjected, 0, -1), S_OK);
  EXPECT_EQ(VkFaultCheck("QueryInterface", &kClassB), S_OK);
  // A fault armed for one id does not match a check that names no id.
  EXPECT_EQ(VkFaultCheck("QueryInterface", nullptr), S_OK);
  EXPECT_EQ(VkFaultCheck("QueryInterface", &kClassA), kInjected);

  ASSERT_EQ(VkFaultArm("QueryInterface", nullptr, E_NOINTERFACE, 0, -1), S_OK);
  EXPECT_EQ(VkFaultCheck("QueryInterface", &kClassB), E_NOINTERFACE);
  EXPECT_EQ(VkFaultCheck("QueryInterface", &kClassA), kInjected) << "armed first, wins";
  // Hits are kept per armed entry: kClassA failed twice through the first entry, while the entry
  // without an id only took the kClassB check.
  EXPECT_EQ(VkFaultHits("QueryInterface", &kClassA), 2);
  EXPECT_EQ(VkFaultHits("QueryInterface", nullptr), 1);
}

TEST_F(Fault, RefusesMeaninglessArguments) {
  EXPECT_EQ(VkFaultArm(nullptr, nullptr, kInjected, 0, 1), E_INVALIDARG);
  EXPECT_EQ(VkFaultArm("", nullptr, kInjected, 0, 1), E_INVALIDARG);
  // S_OK as the injected result would be no failure at all, and below, times 0 would never fire.
  // Of the negative values only -1, meaning no limit, is accepted for times.
  EXPECT_EQ(VkFaultArm("Run", nullptr, S_OK, 0, 1), E_INVALIDARG);
  EXPECT_EQ(VkFaultArm("Run", nullptr, kInjected, -1, 1), E_INVALIDARG);
  EXPECT_EQ(VkFaultArm("Run", nullptr, kInjected, 0, 0), E_INVALIDARG);
  EXPECT_EQ(VkFaultArm("Run", nullptr, kInjected, 0, -2), E_INVALIDARG);
  // None of the refused calls may have left a fault armed.
  EXPECT_EQ(VkFaultCheck("Run", nullptr), S_OK);
}

TEST_F(Fault, PlatformCallsFailWithTheInjectedResult) {
  ASSERT_EQ(VkFaultArm("CoInitialize", nullptr, kInjected, 0, 1), S_OK);
  // The name "CoInitialize" also covers CoInitializeEx. The fault is armed for one call, so the
  // CoInitialize further down succeeds.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), kInjected);
  EXPECT_EQ(VkComInitCount(), 0u) << "a failed initialisation must not count";
  ASSERT_EQ(CoInitialize(nullptr), S_OK);

  ASSERT_EQ(VkFaultArm("CoCreateInstance", &kClassA, kInjected, 0, 1), S_OK);
  // Any non-null value will do; the variable's own address shows that the failed call clears it.
  void* object = &object;
  // The other class must neither fail with the injected result nor use up the single shot, which
  // the kClassA call below still needs.
  EXPECT_EQ(CoCreateInstance(kClassB, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            kInjected);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(VkFaultHits("CoCreateInstance", &kClassA), 1);

  // Skip 1 and times 1 let the first event through, fail the second and let the third through.
  ASSERT_EQ(VkFaultArm("CreateEventA", nullptr, E_OUTOFMEMORY, 1, 1), S_OK);
  HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  // The Win32 code is the low 16 bits of the HRESULT: 0x8007000E gives 0x000E, which is 14.
  EXPECT_EQ(GetLastError(), 14u) << "E_OUTOFMEMORY carries Win32 error 14";
  HANDLE third = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(third, nullptr);
  CloseHandle(first);
  CloseHandle(third);
}

// Waits end at once on an armed fault, consuming no event; an infinite wait cannot time out.
TEST_F(Fault, WaitsTimeOutOrFailWithoutConsumingTheEvent) {
  // Auto-reset and already signalled, so each successful wait takes the signal and SetEvent has to
  // restore it for the next step.
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(VkFaultArm("WaitForSingleObject", nullptr, VK_WAIT_TIMEOUT_FAULT, 1, 1), S_OK);
  ASSERT_EQ(VkFaultArm("WaitForMultipleObjects", nullptr, E_ACCESSDENIED, 0, 1), S_OK);
  // The infinite wait must not use up the skip either; if it did, the 5000 ms wait below would be
  // the one to time out.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0) << "infinite: not injected";
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0) << "skipped once";
  SetEvent(event);
  // The event is signalled at this point, so the time-out can only come from the fault.
  EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_TIMEOUT) << "at once, not after 60 s";
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(1, &event, FALSE, 60000), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), 5u) << "E_ACCESSDENIED carries Win32 error 5";
  // Set once before the two injected failures, the signal has to outlast both of them.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the signal is still there";
  EXPECT_EQ(VkFaultHits("WaitForSingleObject", nullptr), 1);
  CloseHandle(event);
}

// Streaming threads check faults while tests arm them: exactly `times` calls must fail.
TEST_F(Fault, ConcurrentChecksFailExactlyTheArmedNumber) {
  // The threads make 4 * 500 = 2000 checks, more than the 300 skipped plus 700 failing, so both
  // counts run out however the threads interleave. A lost or doubled update would move the total
  // away from 700.
  constexpr int kThreads = 4, kCallsEach = 500, kSkip = 300, kTimes = 700;
  ASSERT_EQ(VkFaultArm("Receive", nullptr, kInjected, kSkip, kTimes), S_OK);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i)
        if (VkFaultCheck("Receive", nullptr) != S_OK) ++failed;
    });
  // The totals are final only after all threads have been joined.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), kTimes);
  EXPECT_EQ(VkFaultHits("Receive", nullptr), kTimes);
}

#else  // the switch is compiled out

TEST(Fault, StaysInertWhenCompiledOut) {
  // Arming reports E_NOTIMPL instead of pretending to work, so a caller can tell that no fault
  // will fire; checks then pass and hits stay at 0.
  EXPECT_EQ(VkFaultArm("CoCreateInstance", &kClassA, kInjected, 0, -1), E_NOTIMPL);
  EXPECT_EQ(VkFaultCheck("CoCreateInstance", &kClassA), S_OK);
  EXPECT_EQ(VkFaultHits("CoCreateInstance", &kClassA), 0);
  (void)kClassB;
}

#endif

}  // namespace

#include "test_hooks.h"

#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "vkcore/testing.h"

namespace {

// Every core call on the frame path counts itself (one per row of every frame), so one shared
// counter per function would have parallel instances fight over its cache line. Each thread
// counts in one of several stripes instead; a reading sums them.
constexpr size_t kCountStripes = 32;
struct alignas(64) CountStripe {
  std::array<std::atomic<int64_t>, kCoreFunctionCount> counts{};
};
std::array<CountStripe, kCountStripes> g_callCounts{};
std::atomic<size_t> g_nextStripe{0};

CountStripe& ThreadStripe() noexcept {
  thread_local CountStripe& stripe =
      g_callCounts[g_nextStripe.fetch_add(1, std::memory_order_relaxed) % kCountStripes];
  return stripe;
}

int64_t SumOfCounts(size_t function) noexcept {
  int64_t total = 0;
  for (const CountStripe& stripe : g_callCounts)
    total += stripe.counts[function].load(std::memory_order_relaxed);
  return total;
}
std::atomic<int64_t> g_allocCountdown{0};
std::atomic<int64_t> g_lockCountdown{0};

std::mutex g_lookupFailuresMutex;
// Transparent comparison: looking a name up allocates nothing.
std::map<std::string, int64_t, std::less<>>& LookupFailures() {
  static std::map<std::string, int64_t, std::less<>> failures;
  return failures;
}

constexpr const char* kFunctionNames[] = {
#define VKCORE_NAME_ENTRY(name) #name,
    VKCORE_FUNCTIONS(VKCORE_NAME_ENTRY)
#undef VKCORE_NAME_ENTRY
};
static_assert(std::size(kFunctionNames) == kCoreFunctionCount);

// Decrements an armed countdown; true when this call is the one that must fail.
bool CountdownDue(std::atomic<int64_t>& countdown) noexcept {
  int64_t remaining = countdown.load(std::memory_order_relaxed);
  while (remaining > 0) {
    if (countdown.compare_exchange_weak(remaining, remaining - 1, std::memory_order_relaxed)) {
      return remaining == 1;
    }
  }
  return false;
}

}  // namespace

void CountCall(CoreFunction function) noexcept {
  ThreadStripe().counts[static_cast<size_t>(function)].fetch_add(1, std::memory_order_relaxed);
}

bool AllocFailureDue() noexcept {
  return CountdownDue(g_allocCountdown);
}
bool LockFailureDue() noexcept {
  return CountdownDue(g_lockCountdown);
}

bool LookupFailureArmed(const char* name, int64_t* status) {
  std::lock_guard lock(g_lookupFailuresMutex);
  auto& failures = LookupFailures();
  if (failures.empty()) return false;
  auto found = failures.find(std::string_view(name));
  if (found == failures.end()) return false;
  *status = found->second;
  return true;
}

VKCORE_API void vkCoreTestReset() {
  for (CountStripe& stripe : g_callCounts)
    for (auto& count : stripe.counts) count.store(0, std::memory_order_relaxed);
  g_allocCountdown.store(0, std::memory_order_relaxed);
  g_lockCountdown.store(0, std::memory_order_relaxed);
  std::lock_guard lock(g_lookupFailuresMutex);
  LookupFailures().clear();
}

VKCORE_API void vkCoreTestFailLookup(const char* name, int64_t status) {
  if (!name) return;
  try {
    std::lock_guard lock(g_lookupFailuresMutex);
    // A zero status would look like success while filling nothing; keep it a failure.
    LookupFailures()[name] = status != 0 ? status : -1;
  } catch (...) {
  }
}

VKCORE_API void vkCoreTestFailAlloc(int64_t nth) {
  g_allocCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

VKCORE_API void vkCoreTestFailLock(int64_t nth) {
  g_lockCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

VKCORE_API int64_t vkCoreTestCallCount(const char* function) {
  if (!function) return -1;
  for (size_t i = 0; i < kCoreFunctionCount; ++i) {
    if (std::strcmp(kFunctionNames[i], function) == 0) {
      return SumOfCounts(i);
    }
  }
  return -1;  // not a bound core function: a typo in a test should not read as "never called"
}

VKCORE_API int64_t vkCoreTestTotalCalls() {
  int64_t total = 0;
  for (size_t i = 0; i < kCoreFunctionCount; ++i) total += SumOfCounts(i);
  return total;
}

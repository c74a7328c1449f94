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

std::array<std::atomic<int64_t>, kCoreFunctionCount> g_callCounts{};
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
  g_callCounts[static_cast<size_t>(function)].fetch_add(1, std::memory_order_relaxed);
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
  for (auto& count : g_callCounts) count.store(0, std::memory_order_relaxed);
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
      return g_callCounts[i].load(std::memory_order_relaxed);
    }
  }
  return -1;  // not a bound core function: a typo in a test should not read as "never called"
}

VKCORE_API int64_t vkCoreTestTotalCalls() {
  int64_t total = 0;
  for (const auto& count : g_callCounts) total += count.load(std::memory_order_relaxed);
  return total;
}

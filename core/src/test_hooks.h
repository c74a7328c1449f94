// Internal side of the test hooks (testing.h): call counters and one-shot failures.
// Threading: every function may be called from any thread (atomics and a small lock).
#pragma once

#include <cstdint>

#include "core_function_list.h"

// Counts one call of a bound core function (relaxed; the counters are statistics only).
void CountCall(CoreFunction function) noexcept;
#define VK_COUNT_CALL(name) CountCall(CoreFunction::name)

// True when the armed allocation failure is due for this AF_memm_alloc call.
bool AllocFailureDue() noexcept;
// True when the armed lock failure is due for this OS_sync_cs_allocate call.
bool LockFailureDue() noexcept;
// True (and *status set) when a test made the lookup of `name` fail.
bool LookupFailureArmed(const char* name, int64_t* status);

// Test hooks of the core, for tests that drive a plug-in through the real core: make a
// lookup, an allocation or a lock creation fail, and count calls of core functions.
#pragma once

#include "vkcore/types.h"

// Clears every hook and counter.
VKCORE_API void vkCoreTestReset();
// The lookup of `name` ("CORE.<function>") answers `status` (nonzero) and fills nothing.
VKCORE_API void vkCoreTestFailLookup(const char* name, int64_t status);
// The nth AF_memm_alloc from now (1 = the next) returns null.
VKCORE_API void vkCoreTestFailAlloc(int64_t nth);
// The nth OS_sync_cs_allocate from now leaves the handle 0.
VKCORE_API void vkCoreTestFailLock(int64_t nth);
// Calls of a core function (by its name without "CORE.") since the last reset.
VKCORE_API int64_t vkCoreTestCallCount(const char* function);
// Calls of all core functions since the last reset.
VKCORE_API int64_t vkCoreTestTotalCalls();

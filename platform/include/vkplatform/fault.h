// Test-only fault injection: makes a chosen platform call fail with a chosen HRESULT so
// that every failure path of a caller can be reached on the real stack. Inert unless armed;
// compiled out (arming fails with E_NOTIMPL) when the build has VK_FAULT_INJECTION off.
#pragma once

#include "vkplatform/win32.h"

// call: the method or function name as the caller spells it ("CoCreateInstance",
//   "QueryInterface", "Connect", "AddFilter", "AddSourceFilter", "GetDuration",
//   "SetCallback", "SetMediaType", "ConnectionMediaType", "GetState", "Stop", "Run",
//   "SetPositions", "GetEventHandle", "GetTimeFormat", "SetTimeFormat", "GetStopPosition",
//   "GetPointer", "CreateEventA", "WaitForSingleObject", "WaitForMultipleObjects",
//   "HeapAlloc", "HeapReAlloc", ...); an injected heap fault returns NULL.
//   Finite waits only (infinite ones are never injected and use no skip): armed with
//   VK_WAIT_TIMEOUT_FAULT a wait returns WAIT_TIMEOUT at once, with any other result
//   WAIT_FAILED; either way no event is consumed.
// id: optional qualifier; for CoCreateInstance the CLSID, for QueryInterface the IID
//   asked for; null matches any.
// skip: matching calls to let through before the first failure (0 fails the next one).
// times: how many matching calls fail after that (-1: every one until cleared).
// Returns S_OK when armed. Several faults may be armed at once.
// E_INVALIDARG for an empty call name, result S_OK, skip < 0, or times 0 or below -1.
// Faults are examined in arming order: a matching call uses one skip of each fault it
// passes, and the first fault with no skips left fails it. Thread-safe; a platform call
// with an injected result returns it without doing its work.
// The result that makes an armed wait time out (HRESULT_FROM_WIN32(WAIT_TIMEOUT)).
#define VK_WAIT_TIMEOUT_FAULT VK_HR(0x80070102)

VKPLATFORM_API HRESULT VkFaultArm(const char* call, const GUID* id, HRESULT result, int skip,
                                  int times);
VKPLATFORM_API void VkFaultClearAll(void);
// How many calls an armed fault has failed so far (tests check the fault was hit).
VKPLATFORM_API int VkFaultHits(const char* call, const GUID* id);

// Platform-internal check, called at the top of each injectable call. Returns S_OK when no
// armed fault matches, else the fault's result.
VKPLATFORM_API HRESULT VkFaultCheck(const char* call, const GUID* id);

// Status codes the core itself returns (0 = success). Multimedia calls may also return a
// positive error count reported by a source; see vkcore.h.
#pragma once

#include <cstdint>

inline constexpr int64_t VK_OK = 0;
inline constexpr int64_t VK_ERR_FAILED = -1;             // an operation failed, see the error stack
inline constexpr int64_t VK_ERR_NULL_ARGUMENT = -2;      // a required pointer was null
inline constexpr int64_t VK_ERR_INVALID_HANDLE = -3;     // unknown, stale or wrong-kind handle
inline constexpr int64_t VK_ERR_BAD_SIZE = -4;           // size, depth or dimension out of bounds
inline constexpr int64_t VK_ERR_UNSUPPORTED = -5;        // format, unit or mode not supported
inline constexpr int64_t VK_ERR_NOT_FOUND = -6;          // no such name, filter, source or block
inline constexpr int64_t VK_ERR_DUPLICATE = -7;          // already registered
inline constexpr int64_t VK_ERR_OUT_OF_RANGE = -8;       // index beyond the object's extent
inline constexpr int64_t VK_ERR_TOO_LONG = -9;           // text does not fit its destination
inline constexpr int64_t VK_ERR_BUSY = -10;              // object in use (e.g. a held lock)
inline constexpr int64_t VK_ERR_SOURCE_EXCEPTION = -11;  // a source threw an unknown exception
inline constexpr int64_t VK_ERR_PLUGIN = -12;            // a plug-in could not be loaded or bound
inline constexpr int64_t VK_ERR_UNKNOWN_TAG = -13;       // lookup with an unknown requester tag
inline constexpr int64_t VK_ERR_NOT_OWNER = -14;  // lock left by a thread that does not own it
inline constexpr int64_t VK_ERR_OUT_OF_MEMORY = -1000;  // an allocation failed

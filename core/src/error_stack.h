// The calling thread's error stack, as used inside the core.
// Threading: each thread has its own stack; nothing here is shared between threads.
#pragma once

#include <cstdint>

// Most records a thread keeps; later records are dropped (the oldest say most about the cause)
// but still make the recording return a failure status.
inline constexpr int64_t kMaxErrorRecords = 512;

// Adds a record (file and text copied, truncated to their fields); returns -(record count).
int64_t PushErrorRecord(const char* file, int64_t line, int64_t code, int64_t level, int64_t value,
                        int64_t value2, const char* text) noexcept;
int64_t ErrorRecordCount() noexcept;

// Records a core failure of `unit` and returns `code`, so a failure path reads
// `return CoreFail(kUnit, __LINE__, VK_ERR_..., "why")`.
int64_t CoreFail(const char* unit, int64_t line, int64_t code, const char* text) noexcept;

// A few numbers learnt of a stream by reading much of its file (a sound's length, what the
// decoder makes of a stream's placeholder packets), kept for the file as it is now: in this
// process (the last kMaxKeptFacts of them) and in the disk cache beside the frame indexes
// (disk_index::StoreFacts). A file changed less than IndexCache::MinFileAge before the reading
// is not kept (time stamps are coarse, as for the indexes). `kind` (four letters) names what
// the numbers are; each kind has its own count.
//
// Threading: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_version.h"

namespace vkp::engine {

inline constexpr size_t kMaxKeptFacts = 16;

// The `count` facts of `kind` of `stream` of the file at `utf8Path` as an earlier reading of
// it left them, when the file is the one it read.
bool KnownFacts(const std::string& utf8Path, int stream, const char* kind, size_t count,
                std::vector<int64_t>* facts);
// Keeps `facts`, read from the file as `before` found it at wall-clock time `readFromNs`, when
// the file is still that one and had settled by then.
void KeepFacts(const std::string& utf8Path, int stream, const char* kind, const FileVersion& before,
               int64_t readFromNs, const std::vector<int64_t>& facts);
// Forgets what this process keeps (tests; the disk cache stays).
void ForgetFacts();

}  // namespace vkp::engine

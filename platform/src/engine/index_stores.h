// Index files written beside the open that made them. Storing a long film's index (its records
// laid out, summed and written: megabytes) took longer than the rest of its first open, which
// now returns without waiting for it.
//
// Bound: at most kMaxUnderWay stores at once; one begun beyond that is done on the caller's
// thread. Threading: any thread. Every store has ended when Finish returns, and at platform
// unload (a process that exits right after its first open still leaves the index file).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "engine/disk_index.h"
#include "engine/file_version.h"
#include "engine/frame_index.h"

namespace vkp::engine::index_stores {

inline constexpr size_t kMaxUnderWay = 2;

// Stores `index` of `stream` of the file at `path`, numbered with `traits`
// (disk_index::Serialize, then Store), if the file is still `version` once it is identified.
// `ended` is called with whether the index file was written, on the thread that wrote it;
// nothing is done (and `ended` is not called) when the disk cache is off.
void Begin(const std::string& path, int stream, const StreamTraits& traits, FrameIndex index,
           disk_index::PacketOrigin origin, const FileVersion& version,
           std::function<void(bool stored)> ended);

// Waits for every store begun.
void Finish();

}  // namespace vkp::engine::index_stores

// What the container index of an MP4/MOV track (libavformat's AVIndexEntry) leaves out and a
// demux pass would give: each sample's composition offset (presentation minus decode time),
// read from the track's sample tables. Only for plain files: one sample description, at most
// one edit that maps media, not fragmented.
//
// Threading: a free function with no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/big_arrays.h"

namespace vkp::engine {

// The composition offset of every sample of the track with id `trackId` (AVStream::id) in
// `path`, in sample-table order (zeros when the track has no offsets table). False when the
// file is not such a plain MP4/MOV or its tables do not add up.
bool Mp4CompositionOffsets(const std::string& path, int trackId, BigArray<int64_t>* offsets);

// Whether libavformat's plain reading of the edit lists of the MP4/MOV file `path` (a shift of
// each track by its edit's start) gives exactly the packets of its full one, which rebuilds the
// index of every track with edits: every track has no edit, or one at normal rate from its
// first sample shown to past the end of its last, and no composition offset is negative; the
// file is not fragmented. False for anything else, including files that are not MP4/MOV, and
// (unread) for a movie header shorter than `minHeaderBytes`.
bool Mp4EditsOnlyShift(const std::string& path, uint64_t minHeaderBytes = 0);

}  // namespace vkp::engine

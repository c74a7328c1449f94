// What the container index of an MP4/MOV track (libavformat's AVIndexEntry) leaves out and a
// demux pass would give: each sample's composition offset (presentation minus decode time),
// read from the track's sample tables. Only for plain files: one sample description, at most
// one edit that maps media, not fragmented.
//
// Threading: a free function with no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/big_arrays.h"
#include "engine/mp4_boxes.h"

namespace vkp::engine {

// The movie header ('moov' body) of a file, read whole, and where it lies in the file.
struct MovieHeader {
  BigArray<uint8_t> bytes;
  uint64_t at = 0;
  uint32_t movieTimescale = 0;
};

// The movie header of `file` when the file is a plain MP4/MOV: not fragmented (announced or
// not), no compressed header, a movie header box present; not read when it is shorter than
// `minHeaderBytes`.
bool ReadPlainMovieHeader(const mp4::File& file, MovieHeader* header, uint64_t minHeaderBytes = 0);

// Calls `visit` on every track of `header`, in order, while it answers true; false when a box
// does not fit, there is no track or `visit` said false.
bool ForEachTrack(const MovieHeader& header, const std::function<bool(const mp4::Box&)>& visit);

// Whether the track `trak` has no edit, or one that maps its media from its first sample
// shown to past the end of its last at normal rate, with no negative composition offset: the
// demuxer then drops or hides no sample, and its plain and full readings of edits agree.
bool TrackOnlyShifts(const mp4::Box& trak, uint32_t movieTimescale);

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

// The pictures a decoder shows before the first keyframe's, reading a stream from its start:
// in a damaged file whose first keyframe lost its flag (or whose first chunk was lost), ffmpeg
// still decodes and shows the pictures before the first flagged keyframe, and every later
// picture keeps its number only if they are counted (FrameIndex::WithLeadingPictures).
//
// Threading: none of its own; opens its own demuxer and decoder.
#pragma once

#include <string>
#include <vector>

#include "engine/frame_index.h"

namespace vkp::engine {

// Their packets in output order (-1 where unknown); empty when the first keyframe is the
// first packet, when its picture does not come out within a bound, or on any failure.
std::vector<int> LeadingPictures(const std::string& utf8Path, int streamIndex,
                                 const FrameIndex& index);

}  // namespace vkp::engine

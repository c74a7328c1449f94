// MPEG-4 (Part 2) packets of a few bytes are placeholders: a VOP marked not coded (a skipped
// picture, which the decoder does not show), or in a "packed bitstream" the place of the
// B-frame stored in the chunk before (which it shows there). Which of the two a stream holds
// is the decoder's reading of the stream's headers, and a damaged header changes it: a
// decode of the stream's start up to the first placeholder, with and without it, tells. The
// answer is kept for the file (file_facts.h): each decode opens the file afresh, which on a
// two-hour AVI is the demuxer reading its whole index, twice on every open.
//
// Threading: none of its own; opens its own demuxer and decoder.
#pragma once

#include <string>
#include <vector>

#include "engine/frame_index.h"

namespace vkp::engine {

// The placeholder packets of `index` (sorted) when the decoder makes no picture of them;
// empty when it does, when the stream has none, or on any failure.
std::vector<int> PicturelessPackets(const std::string& utf8Path, int streamIndex,
                                    const FrameIndex& index);

}  // namespace vkp::engine

// Whether a packet flagged as a keyframe really is one, for codecs whose decoder cannot say
// (run-length and block codecs of VfW files mark every picture "key"): such a keyframe flag
// comes from the file's index, and a damaged index flags delta chunks. A delta picture is
// painted over the decoder's previous picture; a keyframe paints every pixel. So the packet
// is decoded alone twice, onto buffers filled with two different bytes, and it is a keyframe
// when both pictures agree.
//
// Threading: none of its own; a scratch decoder per call.
#pragma once

#include "engine/ffmpeg_ptr.h"

namespace vkp::engine {

// True when `packet` decodes to the same picture whatever the decoder held before. A packet
// the decoder refuses, or that makes no picture, is not a place to start from (false). A
// decoder that allocates its reference pictures itself cannot be told apart this way: the
// answer is then true, the flag is trusted as before.
bool DecodesAlone(const AVCodecParameters* par, const AVPacket* packet);

// The first picture `packet` alone makes on a fresh single-threaded decoder (drained after
// it), or null when it makes none.
FramePtr PictureAlone(const AVCodecParameters* par, const AVPacket* packet);

}  // namespace vkp::engine

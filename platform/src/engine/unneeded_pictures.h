// Pictures a random access need not decode: the non-reference pictures that display before the
// frame asked for. They are neither the target nor anything the target is predicted from, so
// the decoder is told to drop them (AVDISCARD_NONREF, set per packet, which frame threads take
// over with each packet); everything from the target on decodes normally.
//
// Two ways of knowing a packet displays before the target, matching the frame index's two
// identities:
//  - ByPacket: the index gives every packet its slot; the decoder decides what is
//    non-reference, and whatever it makes is identified by its packet as ever. Safe for the
//    codecs whose decoders honour the setting by the standard's definition of a reference.
//  - ByCount (output order is all there is): only MPEG-1/2, whose B pictures are never
//    references, come out as soon as they are decoded and display in decode order between the
//    reference before them and the one they follow. A skipped B picture is then counted in
//    place of its output, which needs to know it is one: the picture header says so.
//
// Threading: pure functions.
#pragma once

#include <cstdint>

#include "engine/ffmpeg_ptr.h"

namespace vkp::engine {

// Whether the decoder of `codec` may drop non-reference pictures before a target whose
// decoded pictures are identified by their packets.
bool SkipsNonReferenceByPacket(AVCodecID codec);

// Whether B pictures of `codec` may be dropped and counted in place of their output.
bool SkipsBPicturesByCount(AVCodecID codec);

// Whether an MPEG-1/2 video packet holds exactly one picture and it is a B picture (its
// picture_coding_type). False for anything else, including packets it cannot parse.
bool IsSingleMpegBPicture(const uint8_t* data, int size);

}  // namespace vkp::engine

// How long the sound track of an opened file lasts, found through the core's public audio API
// alone: the component tells the media's duration (the picture's, when there is one) but not
// the sound's, which may end earlier or run on past it.
#pragma once

#include <cstdint>

#include "mult_session.h"

namespace vkmult {

// The sound's length in ms (rounded to the nearest), for a file with sound in the given format.
// Seeks the sound to a little before `mediaDurationMs` and reads to its end; where the sound
// ends elsewhere it steps back or forward (doubling) and then halves the gap, decoding at most
// a few seconds per step, so the cost does not grow with the file. Exact to the sample where
// seeks are (PCM). Leaves the sound's position anywhere. Throws std::runtime_error when a seek
// or a read fails other than at the end of the stream.
int64_t MeasureAudioDurationMs(const MultFile& file, int64_t mediaDurationMs, uint64_t rate,
                               uint64_t bits, uint64_t channels);

}  // namespace vkmult

// vkmult audio: the sound track of a file (or a piece of it) as a WAV file.
#pragma once

#include <cstdint>
#include <string>

#include "mult_session.h"

namespace vkmult {

// Writes the PCM from startMs on (all of it, or durationMs of it when that is > 0) to `out`
// with libsndfile, showing progress on a terminal, and prints what it wrote. Throws
// std::runtime_error with a one-line message when the file has no sound or a step fails.
int WriteAudio(const MultFile& file, const std::string& path, const std::string& out,
               int64_t startMs, int64_t durationMs);

}  // namespace vkmult

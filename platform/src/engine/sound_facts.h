// What opening a sound stream learns by reading the whole file: its length in samples (a count
// over every packet) and the video's first picture time its clock starts from. On a two-hour
// film that reading is most of a second, so it is kept as the file's facts (file_facts.h),
// with where its first frame starts, so that a later open need not read the stream at all.
//
// Threading: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/file_version.h"

namespace vkp::engine {

struct SoundFacts {
  int64_t samples = -1;          // sample frames, -1 when the packets do not tell
  int uniformPacketSamples = 0;  // see the audio engine's count
  bool hasVideo = false;         // a decodable video stream gives the clock's zero
  int64_t zero = 0;              // its first picture's time, 100 ns
  // The first decoded frame's first sample on the stream's sample clock; kNoFirstFrame when
  // nothing decodes.
  static constexpr int64_t kNoFirstFrame = INT64_MIN;
  int64_t firstFrameStart = kNoFirstFrame;
};

// The facts of `stream` of the file at `utf8Path` as an earlier reading of it left them, when
// the file is the one it read.
bool KnownSoundFacts(const std::string& utf8Path, int stream, SoundFacts* facts);
// Keeps `facts`, read from the file as `before` found it at wall-clock time `readFromNs`, when
// the file is still that one and had settled by then.
void KeepSoundFacts(const std::string& utf8Path, int stream, const FileVersion& before,
                    int64_t readFromNs, const SoundFacts& facts);

}  // namespace vkp::engine

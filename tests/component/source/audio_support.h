// Shared pieces of the audio tests: the sound track through the core in pieces, ffmpeg's own
// decode of it, and where a seek target lies in that decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "source_harness.h"

namespace sourcetest {

// The instance's spill buffer and end-of-stream flag, read straight from the component's
// instance behind the handle.
struct AudioInternals {
  uint64_t spillCapacity = 0, spillFilled = 0;
  int32_t endOfStream = 0;
};
AudioInternals InternalsOf(const MultFile& file);

struct PcmFormat {
  uint64_t rate = 0, bits = 0, channels = 0;
  size_t BlockAlign() const { return static_cast<size_t>(channels * bits / 8); }
};

// The format through iVk_mult_audio_format_get (fails the test on a non-zero status).
PcmFormat AudioFormatOf(const MultFile& file);

// ffmpeg's decode of the first audio stream in the format the source delivers (u8 for 8-bit,
// else s16le), cached per program.
const std::vector<uint8_t>& ReferencePcmOf(const std::string& path, uint64_t bits);

// Reads through iVk_mult_audio_read in pieces of `piece` bytes until the end of the stream (a
// read that returns fewer than asked, or the refusal at 832 after a full read that met the
// end) or until `limit` bytes came; every other status must be 0.
std::vector<uint8_t> ReadInPieces(const MultFile& file, uint64_t piece,
                                  uint64_t limit = UINT64_MAX);

// Sample frames of sound that come before media time 0 (the first video frame): the lead of
// the audio stream's start over the video's, by ffprobe; 0 for a file without video.
int64_t LeadSamples(const std::string& path, uint64_t rate);

// Largest difference between two runs of samples of `bits` bits (compared over the shorter).
int MaxSampleDifference(const uint8_t* a, const uint8_t* b, size_t bytes, uint64_t bits);

}  // namespace sourcetest

// The reference the benchmarks measure against: a plain FFmpeg loop that decodes a file's
// first video stream and converts every frame to packed BGR24, as an application using
// FFmpeg directly would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vkbench {

struct LoopResult {
  uint64_t frames = 0;
  double seconds = 0;
};

// Sequential decode + convert of the whole stream. threads: 0 = FFmpeg's default.
LoopResult DecodeConvertAll(const std::string& path, int threads);

// For each index: seek to the keyframe at or before its time (seeking a second earlier
// when the demuxer lands past it), decode forward to it and convert it. Returns the total
// time for all indices. With `hashes`, appends a hash of each converted frame (top row
// first, R,G,B order; not timed), so that the caller can prove the loop reached the frame.
LoopResult SeekDecodeFrames(const std::string& path, const std::vector<uint64_t>& indices,
                            int threads, std::vector<uint64_t>* hashes = nullptr);

double Now();

}  // namespace vkbench

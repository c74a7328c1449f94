// ffmpeg's decode of a test file, made on the build machine by scripts/test-windows before
// Wine starts (NAME.rgb: every decoded picture as R,G,B rows, top row first; NAME.info:
// "width height frames", frames as counted by ffprobe), and how a frame is matched against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wintest {

struct Reference {
  int width = 0;
  int height = 0;
  int64_t probedFrames = -1;
  std::vector<std::vector<uint8_t>> frames;
};
// False (with a FAIL line) when the files are missing or disagree with each other.
bool LoadReference(const std::string& mediaName, Reference* out);

// How far a decoded picture may be from ffmpeg's: decoders and colour converters of another
// platform round differently, so compressed streams get a small tolerance (Wine with
// GStreamer stays within a mean of about 1 and a largest difference of 7 on the test files);
// uncompressed video must be identical. The largest difference catches a frame that is
// mostly right but partly another picture, which the mean alone would let through.
struct Tolerance {
  double meanAbs;  // mean absolute difference per byte
  int maxAbs;      // largest absolute difference of any byte
};
inline constexpr Tolerance kExact{0.0, 0};
inline constexpr Tolerance kColourConversion{3.0, 32};

// Whether `pixels` is reference frame `index`: within the tolerance of it and nearer to it
// than to any other reference frame (so a neighbour that looks alike is not taken for it).
// On failure, says which frame it resembles most.
bool FrameMatches(const std::vector<uint8_t>& pixels, int64_t width, int64_t height,
                  const Reference& reference, uint64_t index, Tolerance tolerance,
                  std::string* why);

}  // namespace wintest

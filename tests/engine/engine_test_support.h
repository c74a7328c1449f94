// Helpers shared by the engine's video tests: turning delivered frames into the reference's
// layout and reading every frame of an engine.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/media_engine.h"

namespace vktest {

// A delivered frame (B,G,R, padded rows, bottom-up) as R,G,B, unpadded, top row first.
std::vector<uint8_t> ToTopDownRgb(const vkp::engine::VideoFormat& format, const uint8_t* frame);

// The index of the first reference frame equal to `rgb`, -1 if none.
int FindReferenceFrame(const std::vector<std::vector<uint8_t>>& reference,
                       const std::vector<uint8_t>& rgb);

// The first video stream's StreamInfo index, -1 when the probe fails or finds none.
int FirstVideoStream(const std::string& path);

// ffmpeg's decode of the first video stream as one MD5 (hex) per picture of its RGB24 bytes:
// the oracle for files too large to hold decoded. False when ffmpeg fails.
bool ReferenceDigests(const std::string& path, std::vector<std::string>* digests);
// The MD5 (hex) of a delivered frame in the reference's layout (R,G,B, top row first).
std::string FrameDigest(const vkp::engine::VideoFormat& format, const uint8_t* frame);

// Checks the first `sequential` frames of `engine` and then each frame of `seeks` (found by
// seeking) against `reference` (ReferenceDigests), with gtest assertions.
void ExpectReferenceFrames(vkp::engine::VideoEngine& engine,
                           const std::vector<std::string>& reference, size_t sequential,
                           const std::vector<size_t>& seeks);
// Reads frames from the current position until the end (at most `limit`), as top-down RGB.
std::vector<std::vector<uint8_t>> ReadAll(vkp::engine::VideoEngine& engine, size_t limit);

// Test-name suffix for a parameter with a `file` member: the file name with every character
// that is not a letter or digit replaced by '_'.
struct FileParamName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.file;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
  }
};

}  // namespace vktest

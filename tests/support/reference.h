// Reference decodes by the ffmpeg/ffprobe command-line tools, the oracle of the end-to-end
// tests, and the locations of the test media.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vktest {

// Files made by make_test_media.sh (VK_TEST_MEDIA_DIR) and the shared real-world corpus
// (VK_SAMPLES_DIR); SamplesDir() is empty when that folder is absent.
std::string TestMediaDir();
std::string TestMedia(const std::string& name);
std::string SamplesDir();

// Runs argv[0] (found on PATH) without a shell; returns its exit status (or -1) and what it
// wrote to standard output.
int RunCapture(const std::vector<std::string>& argv, std::string* output);

struct RgbFrames {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> frames;  // top row first, R,G,B, no row padding
};
enum class FrameTiming {
  Decoded,   // every decoded picture once (-fps_mode passthrough)
  Constant,  // pictures on the stream's constant frame grid, repeats included (-fps_mode cfr)
};
// Decodes the first video stream to RGB24. False when ffmpeg fails.
bool ReferenceFrames(const std::string& path, FrameTiming timing, RgbFrames* out);
// ReferenceFrames(path, Decoded), made once per process (thread-safe); empty when ffmpeg fails.
const RgbFrames& CachedDecodedFrames(const std::string& path);

// ffprobe -count_frames on the first video stream; -1 when it cannot tell.
int64_t ProbeFrameCount(const std::string& path);

// First audio stream as raw PCM ("s16le" or "u8"), at its own rate and channel count.
bool ReferencePcm(const std::string& path, const std::string& sampleFormat,
                  std::vector<uint8_t>* pcm);

// Largest absolute difference between two equally sized byte buffers (-1 on size mismatch).
int MaxAbsDiff(const uint8_t* a, const uint8_t* b, size_t size);

}  // namespace vktest

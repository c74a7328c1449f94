#include "platform_switches.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace vkmult {

namespace {

// Decoder threads for a frame or two: on 15 cores a random frame of a 720p H.264 film took
// 116-119 ms with 4-6 threads against 191 ms with FFmpeg's default of 16, and a frame of a
// 1080p one 192 ms against 270; FFmpeg's default is kept where it is fewer.
constexpr unsigned kFewDecoderThreads = 6;

}  // namespace

void EnableVerboseLog() {
  setenv("VK_LOG", "1", 1);
}

void UseFewDecoderThreads() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = std::min(kFewDecoderThreads, cores + 1);  // FFmpeg's: cores + 1
  setenv("VK_DECODER_THREADS", std::to_string(threads).c_str(), 0);
}

}  // namespace vkmult

// Reading the reference decodes and matching frames against them.
#include "reference.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "wintest.h"

namespace wintest {
namespace {

// Mean absolute difference per byte; the largest one in *largest when asked.
double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                   int* largest = nullptr) {
  // Pictures that cannot be compared get a mean far above either tolerance, which also avoids
  // dividing by zero. *largest is left untouched, so the mean alone has to reject them.
  if (a.size() != b.size() || a.empty()) return 1e9;
  uint64_t sum = 0;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The bytes are promoted to int before subtracting, so 10 - 250 gives -240 and then 240
    // instead of wrapping.
    const int diff = std::abs(a[i] - b[i]);
    sum += static_cast<uint64_t>(diff);
    if (diff > most) most = diff;
  }
  if (largest) *largest = most;
  // For bytes 10, 20, 30 against 10, 23, 30 the sum is 3, the mean 1.0 and the largest difference
  // 3.
  return static_cast<double>(sum) / static_cast<double>(a.size());
}

}  // namespace

bool LoadReference(const std::string& mediaName, Reference* out) {
  *out = {};
  const std::string base = MediaPath(mediaName);
  std::ifstream info(base + ".info");
  // A missing file fails at the first read, so it ends here just like a malformed or non-positive
  // size.
  if (!(info >> out->width >> out->height >> out->probedFrames) || out->width <= 0 ||
      out->height <= 0)
    return Fail(Say("no reference description ", base, ".info"));
  std::ifstream raw(base + ".rgb", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(raw),
                                   std::istreambuf_iterator<char>()};
  const size_t frameBytes = static_cast<size_t>(out->width) * out->height * 3;
  // A missing .rgb file reads as no bytes and is caught here. The remainder test keeps the slicing
  // loop below inside the buffer, since each step then has a whole frame left.
  if (bytes.empty() || bytes.size() % frameBytes != 0)
    return Fail(Say("reference decode ", base, ".rgb is not whole frames"));
  for (size_t at = 0; at < bytes.size(); at += frameBytes)
    out->frames.emplace_back(bytes.begin() + at, bytes.begin() + at + frameBytes);
  return true;
}

bool FrameMatches(const std::vector<uint8_t>& pixels, int64_t width, int64_t height,
                  const Reference& reference, uint64_t index, Tolerance tolerance,
                  std::string* why) {
  if (index >= reference.frames.size()) {
    *why = Say("no reference frame ", index);
    return false;
  }
  if (width != reference.width || height != reference.height) {
    *why = Say("frame ", index, " is ", width, "x", height, ", ffmpeg's ", reference.width, "x",
               reference.height);
    return false;
  }
  int largest = 0;
  const double wanted = MeanAbsDiff(pixels, reference.frames[index], &largest);
  // The search starts from the wanted frame and moves only to a strictly smaller difference, so a
  // tie, such as two identical frames in a still scene, stays with index. With a wanted mean of
  // 0.8, another frame at 0.8 changes nothing, but one at 0.5 becomes the nearest and fails the
  // match.
  size_t nearest = index;
  double nearestDiff = wanted;
  for (size_t other = 0; other < reference.frames.size(); ++other) {
    const double diff = MeanAbsDiff(pixels, reference.frames[other]);
    if (other != index && diff < nearestDiff) {
      nearest = other;
      nearestDiff = diff;
    }
  }
  if (wanted <= tolerance.meanAbs && largest <= tolerance.maxAbs && nearest == index) return true;
  *why = Say("asked for frame ", index, ": mean difference ", wanted, ", largest ", largest,
             " from it (tolerance ", tolerance.meanAbs, ", ", tolerance.maxAbs,
             "), nearest reference frame ", nearest, " (", nearestDiff, ")");
  return false;
}

}  // namespace wintest

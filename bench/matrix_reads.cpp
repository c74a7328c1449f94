/*
 * Reads a video through the core's C calls, in order or at given indices, timing the requests or
 * sampling resident memory as it goes. Each pass opens one handle, uses it for all its requests,
 * then closes it and clears the core's error state. Hashes from a sequential pass serve as the
 * reference for a random one. The component must already be loaded.
 */
#include "matrix_reads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core_image_hash.h"
#include "ffmpeg_loop.h"
#include "vkcore/vkcore.h"

namespace vkbench {

Reads ComponentSequential(const std::string& path, bool hash) {
  Reads out;
  VkMultHandle mult = 0;
  if (iVk_mult_open_file(path.c_str(), &mult) != 0) return out;
  int64_t frames = 0;
  iVk_mult_duration_get(mult, &frames, 0);
  const double t0 = Now();
  // Hashing time is summed apart and taken off at the end: a 2.0 s loop with 0.5 s of hashing
  // reports 1.5 s.
  double untimed = 0;
  out.ok = frames > 0;
  for (int64_t i = 0; i < frames; ++i) {
    VkImageHandle image = 0;
    if (iVk_mult_frame_image_get(mult, static_cast<uint64_t>(i), &image) != 0) {
      out.ok = false;  // a frame that did not come fails the pass
      break;
    }
    if (hash) {
      const double h0 = Now();
      out.hashes.push_back(HashImage(image));
      untimed += Now() - h0;
    }
    ++out.frames;
  }
  out.seconds = Now() - t0 - untimed;
  iVk_mult_close(mult);
  vkErrorClear();
  return out;
}

Reads ComponentRandom(const std::string& path, const std::vector<uint64_t>& indices,
                      const std::vector<uint64_t>* expected, int* wrong) {
  Reads out;
  VkMultHandle mult = 0;
  if (iVk_mult_open_file(path.c_str(), &mult) != 0) {
    // Without a handle every index counts as wrong; the count is added to, not reset, so callers
    // can total several rounds.
    if (wrong) *wrong += static_cast<int>(indices.size());
    return out;
  }
  VkImageHandle image = 0;
  out.ok = iVk_mult_frame_image_get(mult, 0, &image) == 0;
  for (uint64_t i : indices) {
    const double t0 = Now();
    const bool got = iVk_mult_frame_image_get(mult, i, &image) == 0;
    out.seconds += Now() - t0;
    ++out.frames;
    if (!got) out.ok = false;
    // A failed request is counted before hashing, since `image` may still hold an earlier handle,
    // and the range test guards the lookup.
    if (expected && wrong && (!got || i >= expected->size() || HashImage(image) != (*expected)[i]))
      ++*wrong;
  }
  iVk_mult_close(mult);
  vkErrorClear();
  return out;
}

Reads ComponentRandomSampled(const std::string& path, const std::vector<uint64_t>& indices,
                             const std::vector<size_t>& checkpoints, std::vector<long>* rssKb) {
  Reads out;
  VkMultHandle mult = 0;
  if (iVk_mult_open_file(path.c_str(), &mult) != 0) return out;
  VkImageHandle image = 0;
  out.ok = iVk_mult_frame_image_get(mult, 0, &image) == 0;
  size_t next = 0;
  for (uint64_t i : indices) {
    if (iVk_mult_frame_image_get(mult, i, &image) != 0) out.ok = false;
    ++out.frames;
    // Checkpoints must ascend from at least 1: `frames` is already 1 here, so a leading 0 would
    // never match and would block the rest.
    for (; next < checkpoints.size() && checkpoints[next] == out.frames; ++next)
      rssKb->push_back(ProcStatus("VmRSS"));
  }
  iVk_mult_close(mult);
  vkErrorClear();
  return out;
}

std::vector<uint64_t> RandomIndices(uint64_t frames, size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> indices(count);
  // An empty file yields index 0 instead of a division by zero.
  for (auto& i : indices) i = frames ? rng() % frames : 0;
  return indices;
}

long ProcStatus(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    // The colon rules out longer field names that merely begin with `field`.
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      value = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

}  // namespace vkbench

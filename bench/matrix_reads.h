// What the matrix benchmark measures through the user's path (the core loads the component;
// iVk_mult_frame_image_get), next to the plain FFmpeg loop, plus the process figures it
// reads from /proc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vkbench {

struct Reads {
  uint64_t frames = 0;
  double seconds = 0;
  std::vector<uint64_t> hashes;  // one per frame when asked for
  bool ok = false;
};

// Every frame of `path` in order on one handle.
Reads ComponentSequential(const std::string& path, bool hash);

// One request per index on one handle, after a first frame (the graph already running, as
// in an application); only the requests are timed. With `expected` (a hash per frame from
// a sequential pass), *wrong counts the frames that did not come or differ.
Reads ComponentRandom(const std::string& path, const std::vector<uint64_t>& indices,
                      const std::vector<uint64_t>* expected, int* wrong);

// ComponentRandom without the check, sampling the process's resident memory (VmRSS, kB)
// after each request count in `checkpoints` (ascending), one value per checkpoint in *rssKb.
Reads ComponentRandomSampled(const std::string& path, const std::vector<uint64_t>& indices,
                             const std::vector<size_t>& checkpoints, std::vector<long>* rssKb);

// `count` indices below `frames`, always the same for the same seed.
std::vector<uint64_t> RandomIndices(uint64_t frames, size_t count, uint64_t seed);

// A field of /proc/self/status in kB, or a count ("VmHWM", "VmRSS", "Threads"); -1 if absent.
long ProcStatus(const char* field);

}  // namespace vkbench

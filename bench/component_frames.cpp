// Frames per second of sequential frame requests through the core and the component, and
// the mean time of random frame requests, each against a plain FFmpeg loop on the same file
// in the same run. Random requests (best of several passes, interleaved with the reference)
// are checked against the sequential pass frame by frame.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core_image_hash.h"
#include "ffmpeg_loop.h"
#include "vkcore/vkcore.h"
#include "vkplatform/settings.h"

namespace {

// Runs per sequential measurement, interleaved with the reference; the best counts.
constexpr int kRuns = 7;
// Passes over the random indices, likewise interleaved; the best of each counts.
constexpr int kRandomRuns = 5;

using vkbench::HashImage;

struct Sequential {
  vkbench::LoopResult timing;
  std::vector<uint64_t> hashes;
};

bool ReadAll(const char* path, bool hash, Sequential* out) {
  VkMultHandle mult = 0;
  if (iVk_mult_open_file(path, &mult) != 0) return false;
  int64_t frames = 0;
  iVk_mult_duration_get(mult, &frames, 0);
  const double t0 = vkbench::Now();
  for (int64_t i = 0; i < frames; ++i) {
    VkImageHandle image = 0;
    if (iVk_mult_frame_image_get(mult, static_cast<uint64_t>(i), &image) != 0) break;
    if (hash) out->hashes.push_back(HashImage(image));
    ++out->timing.frames;
  }
  out->timing.seconds = vkbench::Now() - t0;
  iVk_mult_close(mult);
  return out->timing.frames > 0;
}

// Mean milliseconds of one request for each index (the graph already running, as in an
// application); counts into *wrong the frames that differ from the sequential pass. Only
// the requests are timed: the check reads every byte of the frame, which the reference loop
// does not do either.
double RandomRequests(const char* path, const std::vector<uint64_t>& indices,
                      const std::vector<uint64_t>& hashes, int* wrong) {
  VkMultHandle mult = 0;
  if (iVk_mult_open_file(path, &mult) != 0) {
    *wrong += static_cast<int>(indices.size());
    return 1e9;
  }
  VkImageHandle image = 0;
  iVk_mult_frame_image_get(mult, 0, &image);
  double seconds = 0;
  for (uint64_t i : indices) {
    const double t0 = vkbench::Now();
    const bool got = iVk_mult_frame_image_get(mult, i, &image) == 0;
    seconds += vkbench::Now() - t0;
    if (!got || HashImage(image) != hashes[i]) ++*wrong;
  }
  iVk_mult_close(mult);
  return seconds / indices.size() * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const char* component = std::getenv("VK_COMPONENT");
  VkPluginHandle plugin = 0;
  if (argc < 2 || !component || vkCorePluginLoad(component, &plugin) != 0) {
    std::fprintf(stderr, "usage: VK_COMPONENT=lib bench_component FILE...\n");
    return 2;
  }
  std::printf("%-28s %7s %9s %10s %6s | %9s %9s %6s %5s %9s\n", "file (threads)", "frames",
              "ours fps", "ffmpeg fps", "ratio", "rand ms", "ffmpeg ms", "ratio", "wrong",
              "ffm wrong");
  for (int f = 1; f < argc; ++f) {
    for (int threads : {1, 0}) {
      VkPlatformSetDecoderThreads(threads);
      Sequential best, reference;
      best.timing.seconds = 1e9;
      vkbench::LoopResult bestRef{0, 1e9};
      for (int run = 0; run < kRuns; ++run) {
        Sequential s;
        if (!ReadAll(argv[f], run == 0, &s)) break;
        if (run == 0) reference = s;
        if (s.timing.seconds < best.timing.seconds) best.timing = s.timing;
        auto r = vkbench::DecodeConvertAll(argv[f], threads);
        if (r.seconds < bestRef.seconds) bestRef = r;
      }
      if (reference.hashes.empty()) {
        std::printf("%s: cannot read\n", argv[f]);
        continue;
      }
      // Random access: 50 indices, fixed seed.
      std::mt19937_64 rng(42);
      std::vector<uint64_t> indices(50);
      for (auto& i : indices) i = rng() % reference.hashes.size();
      int wrong = 0, refWrong = 0;
      double ours = 1e9, refMs = 1e9;
      for (int run = 0; run < kRandomRuns; ++run) {  // best of each, interleaved
        ours = std::min(ours, RandomRequests(argv[f], indices, reference.hashes, &wrong));
        std::vector<uint64_t> refHashes;
        const auto ref = vkbench::SeekDecodeFrames(argv[f], indices, threads, &refHashes);
        refMs = std::min(refMs, ref.seconds / indices.size() * 1000);
        for (size_t k = 0; k < indices.size(); ++k)
          refWrong += k >= refHashes.size() || refHashes[k] != reference.hashes[indices[k]];
      }
      std::string name = argv[f];
      name = name.substr(name.find_last_of('/') + 1) + (threads ? " (1)" : " (default)");
      const double fps = best.timing.frames / best.timing.seconds;
      const double refFps = bestRef.frames / bestRef.seconds;
      std::printf("%-28s %7llu %9.1f %10.1f %6.2f | %9.2f %9.2f %6.2f %5d %9d\n", name.c_str(),
                  static_cast<unsigned long long>(best.timing.frames), fps, refFps, fps / refFps,
                  ours, refMs, ours / refMs, wrong, refWrong);
      vkErrorClear();
    }
  }
  vkCorePluginUnload(plugin);
  return 0;
}

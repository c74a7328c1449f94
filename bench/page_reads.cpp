// 50 random pages of one file in one process through the file-format side (each page load
// opens the file, counts its frames, positions on the frame and closes it again) against 50
// random iVk_mult_frame_image_get calls on one open handle, with the cost of one open and
// close measured on its own. Every page and frame is checked against a sequential pass.
//   VK_COMPONENT=lib bench_page_reads FILE...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ffmpeg_loop.h"
#include "vkcore/vkcore.h"
#include "vkcore/vkio.h"

namespace {

constexpr int64_t kFormatId = 67;
constexpr int kRuns = 5;         // interleaved passes; the best of each counts
constexpr int kOpenCloses = 10;  // opens measured for the open/close overhead

uint64_t HashImage(VkImageHandle image) {
  int64_t w = 0, h = 0;
  int32_t bpp = 0;
  iVk_image_dimensions_get(image, &w, &h, &bpp);
  uint64_t hash = 1469598103934665603ull;
  for (int64_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(GPb_image_row_pointer_get(image, y));
    for (int64_t x = 0; x < w * 3; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
  }
  return hash;
}

std::vector<uint64_t> SequentialHashes(const char* path) {
  std::vector<uint64_t> hashes;
  VkMultHandle mult = 0;
  if (iVk_mult_open_file(path, &mult) != 0) return hashes;
  int64_t frames = 0;
  iVk_mult_duration_get(mult, &frames, 0);
  for (int64_t i = 0; i < frames; ++i) {
    VkImageHandle image = 0;
    if (iVk_mult_frame_image_get(mult, static_cast<uint64_t>(i), &image) != 0) break;
    hashes.push_back(HashImage(image));
  }
  iVk_mult_close(mult);
  return hashes;
}

// Total seconds of the page loads; checks each page (untimed).
double LoadPages(const char* path, const std::vector<uint64_t>& indices,
                 const std::vector<uint64_t>& hashes, int* wrong) {
  VkIoContext io = 0;
  vkIoCreate(path, &io);
  double seconds = 0;
  for (uint64_t index : indices) {
    const double t0 = vkbench::Now();
    const bool loaded =
        vkFormatPageLoad(kFormatId, io, nullptr, static_cast<uint32_t>(index + 1)) == 0;
    seconds += vkbench::Now() - t0;
    VkImageHandle page = 0;
    if (!loaded || vkIoPageImageGet(io, &page) != 0 || HashImage(page) != hashes[index]) ++*wrong;
  }
  vkIoDelete(io);
  return seconds;
}

// Total seconds of the frame requests on one handle opened beforehand (the open untimed).
double RequestFrames(const char* path, const std::vector<uint64_t>& indices,
                     const std::vector<uint64_t>& hashes, int* wrong) {
  VkMultHandle mult = 0;
  if (iVk_mult_open_file(path, &mult) != 0) return 1e9;
  double seconds = 0;
  for (uint64_t index : indices) {
    VkImageHandle image = 0;
    const double t0 = vkbench::Now();
    const bool got = iVk_mult_frame_image_get(mult, index, &image) == 0;
    seconds += vkbench::Now() - t0;
    if (!got || HashImage(image) != hashes[index]) ++*wrong;
  }
  iVk_mult_close(mult);
  return seconds;
}

// Mean seconds of opening a file, asking its frame count and closing it.
double OpenClose(const char* path) {
  double best = 1e9;
  for (int i = 0; i < kOpenCloses; ++i) {
    const double t0 = vkbench::Now();
    VkMultHandle mult = 0;
    int64_t frames = 0;
    iVk_mult_open_file(path, &mult);
    iVk_mult_duration_get(mult, &frames, 0);
    iVk_mult_close(mult);
    best = std::min(best, vkbench::Now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const char* component = std::getenv("VK_COMPONENT");
  VkPluginHandle plugin = 0;
  if (argc < 2 || !component || vkCorePluginLoad(component, &plugin) != 0) {
    std::fprintf(stderr, "usage: VK_COMPONENT=lib bench_page_reads FILE...\n");
    return 2;
  }
  std::printf("%-18s %9s %9s %9s %7s %9s %5s\n", "50 random", "pages ms", "frames ms", "open ms",
              "ratio", "ratio+o/c", "wrong");
  for (int f = 1; f < argc; ++f) {
    const std::vector<uint64_t> hashes = SequentialHashes(argv[f]);
    if (hashes.empty()) {
      std::printf("%s: cannot read\n", argv[f]);
      continue;
    }
    std::mt19937_64 rng(42);
    std::vector<uint64_t> indices(50);
    for (auto& i : indices) i = rng() % hashes.size();
    int wrong = 0;
    double pages = 1e9, frames = 1e9, open = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      pages = std::min(pages, LoadPages(argv[f], indices, hashes, &wrong));
      frames = std::min(frames, RequestFrames(argv[f], indices, hashes, &wrong));
      open = std::min(open, OpenClose(argv[f]));
    }
    std::string name = argv[f];
    name = name.substr(name.find_last_of('/') + 1);
    const double n = static_cast<double>(indices.size());
    // ratio: pages against frames on one handle; ratio+o/c: against frames plus one open and
    // close per page, the overhead a page load cannot avoid without a kept index.
    std::printf("%-18s %9.2f %9.2f %9.2f %7.2f %9.2f %5d\n", name.c_str(), pages / n * 1000,
                frames / n * 1000, open * 1000, pages / frames, pages / (frames + n * open), wrong);
    vkErrorClear();
  }
  vkCorePluginUnload(plugin);
  return 0;
}

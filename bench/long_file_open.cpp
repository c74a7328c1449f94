// Opening a long file: open + first frame of a 2-hour-equivalent file against a 10 s file of
// the same kind, each with its index from the container or from the disk cache (as a new
// process finds it: the process-wide cache is emptied before each open), and the first open of
// the long file without a stored index (a pass over the whole file, or for a long MP4 our
// reading of its sample tables) in ms per MB, against a plain FFmpeg open + packet pass of the
// same file in the same run. The later opens are also set against a plain FFmpeg open of the
// long file (the MP4 and AVI demuxers turn every sample or index entry into an entry of their
// own as they open, which our reading of the tables, or hiding the AVI's index, spares).
//
// A third line opens each file as a graph does: the source filter's probe, then the engine.
//
// Usage: bench_long_open SHORT LONG [SHORT LONG ...]; the disk cache is the one the platform
// setting names (the bench target points it into the build tree).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/disk_index.h"
#include "engine/idle_engines.h"
#include "engine/index_cache.h"
#include "engine/media_engine.h"
#include "ffmpeg_loop.h"

namespace {

constexpr int kRuns = 9;      // cached opens, interleaved short/long; the best counts
constexpr int kColdRuns = 3;  // first opens (each a pass over the whole long file)

using vkp::engine::IndexCache;

// The caller's frame buffer, kept across opens: a fresh one of each open had its pages faulted
// in (or not, as the heap was trimmed) inside the time measured.
uint8_t* FrameBuffer(size_t bytes) {
  static std::vector<uint8_t> buffer;
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer.data();
}

int VideoStream(const std::string& path) {
  vkp::engine::FileInfo info;
  if (vkp::engine::ProbeFile(path, &info) != S_OK || info.firstVideo < 0) return -1;
  return info.streams[info.firstVideo].index;
}

const char* SourceName(const IndexCache::Stats& before, const IndexCache::Stats& after) {
  if (after.containerIndexes > before.containerIndexes) return "container index";
  if (after.diskLoads > before.diskLoads) return "disk cache";
  return "demux pass";
}

// Open + first frame as a new process would: seconds, -1 on failure.
double OpenFirstFrame(const std::string& path, int stream, const char** source) {
  IndexCache::Clear();
  const auto before = IndexCache::GetStats();
  const double start = vkbench::Now();
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  if (vkp::engine::VideoEngine::Create(path, stream, 1, &engine) != S_OK) return -1;
  int64_t time = 0;
  if (engine->NextFrame(FrameBuffer(engine->Format().sizeImage), &time) != S_OK) return -1;
  const double seconds = vkbench::Now() - start;
  *source = SourceName(before, IndexCache::GetStats());
  return seconds;
}

// The same as a graph does it: the source filter's probe first, whose open file the video
// engine takes over. Seconds, -1 on failure.
double ProbeOpenFirstFrame(const std::string& path) {
  IndexCache::Clear();
  vkp::engine::ForgetProbedFiles();
  const double start = vkbench::Now();
  vkp::engine::FileInfo info;
  vkp::engine::OpenedFilePtr opened;
  if (vkp::engine::ProbeFile(path, &info, &opened) != S_OK || info.firstVideo < 0) return -1;
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  if (vkp::engine::VideoEngine::Create(path, info.streams[info.firstVideo].index, 1, &engine,
                                       std::move(opened)) != S_OK)
    return -1;
  int64_t time = 0;
  if (engine->NextFrame(FrameBuffer(engine->Format().sizeImage), &time) != S_OK) return -1;
  return vkbench::Now() - start;
}

// Plain FFmpeg open + stream parameters, and with `pass` every packet read: seconds, -1 on
// failure.
double PlainOpen(const std::string& path, bool pass) {
  const double start = vkbench::Now();
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
  double result = -1;
  if (avformat_find_stream_info(ctx, nullptr) >= 0) {
    AVPacket* packet = pass ? av_packet_alloc() : nullptr;
    while (packet && av_read_frame(ctx, packet) >= 0) av_packet_unref(packet);
    av_packet_free(&packet);
    result = vkbench::Now() - start;
  }
  avformat_close_input(&ctx);
  return result;
}

double Megabytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1 << 20) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: %s SHORT LONG [SHORT LONG ...]\n", argv[0]);
    return 2;
  }
  if (vkp::engine::disk_index::Folder().empty())
    std::printf("(no disk cache: VK_INDEX_CACHE turns it off)\n");
  IndexCache::SetMinFileAge(0);  // the files may have been made just now
  // Every open here plays a new process: no engine kept from the last one is taken over.
  vkp::engine::IdleEngines::SetEnabled(false);
  for (int f = 1; f + 1 < argc; f += 2) {
    const std::string shortPath = argv[f], longPath = argv[f + 1];
    const int shortStream = VideoStream(shortPath), longStream = VideoStream(longPath);
    if (shortStream < 0 || longStream < 0) {
      std::fprintf(stderr, "%s / %s: no video stream\n", shortPath.c_str(), longPath.c_str());
      return 1;
    }
    const char* coldSource = "";
    const char* shortSource = "";
    const char* longSource = "";
    double cold = 1e9, pass = 1e9, shortOpen = 1e9, longOpen = 1e9, plainLong = 1e9;
    double shortProbed = 1e9, longProbed = 1e9;
    PlainOpen(longPath, true);  // the files in the page cache, as for every later figure
    for (int run = 0; run < kColdRuns; ++run) {
      unlink(vkp::engine::disk_index::IndexFilePath(longPath, longStream).c_str());
      const double c = OpenFirstFrame(longPath, longStream, &coldSource);
      const double p = PlainOpen(longPath, true);
      if (c < 0 || p < 0) {
        std::fprintf(stderr, "%s: open failed\n", longPath.c_str());
        return 1;
      }
      cold = std::min(cold, c);
      pass = std::min(pass, p);
    }
    OpenFirstFrame(shortPath, shortStream, &shortSource);  // stores its index if it needs one
    for (int run = 0; run < kRuns; ++run) {
      const double s = OpenFirstFrame(shortPath, shortStream, &shortSource);
      const double l = OpenFirstFrame(longPath, longStream, &longSource);
      const double o = PlainOpen(longPath, false);
      const double ps = ProbeOpenFirstFrame(shortPath);
      const double pl = ProbeOpenFirstFrame(longPath);
      if (s < 0 || l < 0 || o < 0 || ps < 0 || pl < 0) {
        std::fprintf(stderr, "%s: open failed\n", longPath.c_str());
        return 1;
      }
      shortOpen = std::min(shortOpen, s);
      longOpen = std::min(longOpen, l);
      plainLong = std::min(plainLong, o);
      shortProbed = std::min(shortProbed, ps);
      longProbed = std::min(longProbed, pl);
    }
    const double mb = Megabytes(longPath);
    std::printf("%s (%.0f MB) against %s\n", longPath.c_str(), mb, shortPath.c_str());
    std::printf(
        "  first open + first frame (%s) %.1f ms = %.2f ms/MB (%.2fx a plain FFmpeg "
        "open + packet pass, %.1f ms)\n",
        coldSource, cold * 1e3, cold * 1e3 / mb, cold / pass, pass * 1e3);
    std::printf(
        "  later open + first frame: 2 h (%s) %.2f ms, 10 s (%s) %.2f ms: %.2fx; a plain "
        "FFmpeg open of the 2 h file alone %.2f ms (%.2fx)\n",
        longSource, longOpen * 1e3, shortSource, shortOpen * 1e3, longOpen / shortOpen,
        plainLong * 1e3, longOpen / plainLong);
    std::printf(
        "  as a graph opens it (probe, then the engine takes its open file): 2 h %.2f ms, "
        "10 s %.2f ms: %.2fx\n",
        longProbed * 1e3, shortProbed * 1e3, longProbed / shortProbed);
  }
  return 0;
}

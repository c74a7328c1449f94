// The long benchmark series, each figure a ratio against the plain FFmpeg loop measured in
// the same run, interleaved round by round, printed as the median with the spread (lowest
// and highest round):
//   files FILE...   sequential fps and random-request time (50 frames, fixed seed, each
//                   checked against the sequential pass) at 1 and default decoder threads
//   scale FILE      N instances on N threads, each on its own copy of FILE: frames/s per
//                   instance as a fraction of one instance alone, N = 1, 2, 4, 8, all cores
//   memory FILE     peak resident memory (VmHWM) of one instance in a process of its own,
//                   reading sequentially and at random; for the random reads also our
//                   resident memory (VmRSS) after K/10, K/2 and K requests, which stays flat
//                   when nothing builds up from request to request
// Options before the mode: --rounds R (default 5; 3 for scale and memory), --requests K
// (random requests of the memory series, default 300), --instances N (scale: only 1 and N),
// --long (memory: 10 000 random requests and 1 round, unless given otherwise; about an hour
// at 1080p).
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_loop.h"
#include "matrix_reads.h"
#include "vkcore/vkcore.h"
#include "vkplatform/settings.h"

namespace {

using vkbench::Now;

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread Summarise(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

std::string Show(const Spread& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", s.median, s.low, s.high);
  return text;
}

std::string BaseName(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

const char* ThreadsName(int threads) {
  return threads ? "1" : "default";
}

// ---- files ----

int Files(const std::vector<std::string>& files, int rounds) {
  std::printf("%-18s %-7s %6s | %8s %8s %-18s | %8s %8s %-18s %5s %5s\n", "file", "threads",
              "frames", "ours fps", "loop fps", "seq ratio", "ours ms", "loop ms",
              "random ratio (time)", "wrong", "loopw");
  for (const std::string& file : files) {
    for (int threads : {1, 0}) {
      VkPlatformSetDecoderThreads(threads);
      // The checked pass; it also warms the file into the page cache.
      const vkbench::Reads reference = vkbench::ComponentSequential(file, true);
      if (!reference.ok) {
        std::printf("%-18s %-7s cannot read every frame\n", BaseName(file).c_str(),
                    ThreadsName(threads));
        continue;
      }
      const auto indices = vkbench::RandomIndices(reference.hashes.size(), 50, 42);
      std::vector<double> fps, loopFps, seqRatio, ms, loopMs, randRatio;
      int wrong = 0, loopWrong = 0;
      for (int r = 0; r < rounds; ++r) {
        const vkbench::Reads ours = vkbench::ComponentSequential(file, false);
        const vkbench::LoopResult loop = vkbench::DecodeConvertAll(file, threads);
        if (!ours.ok || ours.frames != reference.frames) ++wrong;
        fps.push_back(ours.frames / ours.seconds);
        loopFps.push_back(loop.frames / loop.seconds);
        seqRatio.push_back(fps.back() / loopFps.back());
        const vkbench::Reads rand =
            vkbench::ComponentRandom(file, indices, &reference.hashes, &wrong);
        std::vector<uint64_t> loopHashes;
        const vkbench::LoopResult loopRand =
            vkbench::SeekDecodeFrames(file, indices, threads, &loopHashes);
        for (size_t k = 0; k < indices.size(); ++k)
          loopWrong += k >= loopHashes.size() || loopHashes[k] != reference.hashes[indices[k]];
        ms.push_back(rand.seconds / indices.size() * 1000);
        loopMs.push_back(loopRand.seconds / indices.size() * 1000);
        randRatio.push_back(ms.back() / loopMs.back());
      }
      std::printf("%-18s %-7s %6llu | %8.1f %8.1f %-18s | %8.2f %8.2f %-18s %5d %5d\n",
                  BaseName(file).c_str(), ThreadsName(threads),
                  static_cast<unsigned long long>(reference.frames), Summarise(fps).median,
                  Summarise(loopFps).median, Show(Summarise(seqRatio)).c_str(),
                  Summarise(ms).median, Summarise(loopMs).median,
                  Show(Summarise(randRatio)).c_str(), wrong, loopWrong);
      std::fflush(stdout);
    }
  }
  return 0;
}

// ---- scale ----

struct Parallel {
  double meanFps = 0;  // per instance
  long peakThreads = 0;
  long peakRssKb = 0;  // above the resident memory at the start (freed heap trimmed first)
  bool ok = true;
};

// Runs `count` instances at once, each from a barrier reached after it has opened.
template <class Work>
Parallel RunParallel(int count, Work work) {
  std::barrier start(count);
  std::vector<double> fps(count, 0);
  std::atomic<int> failed{0};
  std::atomic<bool> done{false};
  Parallel result;
  malloc_trim(0);  // what earlier runs freed would otherwise count as ours
  const long startRss = vkbench::ProcStatus("VmRSS");
  std::thread sampler([&] {
    while (!done.load()) {
      result.peakThreads = std::max(result.peakThreads, vkbench::ProcStatus("Threads"));
      result.peakRssKb = std::max(result.peakRssKb, vkbench::ProcStatus("VmRSS") - startRss);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::vector<std::thread> workers;
  for (int k = 0; k < count; ++k)
    workers.emplace_back([&, k] {
      if (!work(k, start, &fps[k])) ++failed;
    });
  for (auto& w : workers) w.join();
  done = true;
  sampler.join();
  double sum = 0;
  for (double f : fps) sum += f;
  result.meanFps = sum / count;
  result.ok = failed.load() == 0;
  return result;
}

bool OursInstance(const std::string& path, std::barrier<>& start, double* fps) {
  VkMultHandle mult = 0;
  int64_t frames = 0;
  const bool opened = iVk_mult_open_file(path.c_str(), &mult) == 0;
  if (opened) iVk_mult_duration_get(mult, &frames, 0);
  start.arrive_and_wait();  // every instance open: the decoder thread shares are decided
  if (!opened) return false;
  bool ok = true;
  const double t0 = Now();
  int64_t got = 0;
  for (; got < frames; ++got) {
    VkImageHandle image = 0;
    if (iVk_mult_frame_image_get(mult, static_cast<uint64_t>(got), &image) != 0) {
      ok = false;
      break;
    }
  }
  *fps = got / (Now() - t0);
  iVk_mult_close(mult);
  vkErrorClear();
  return ok && got > 0;
}

bool LoopInstance(const std::string& path, int threads, std::barrier<>& start, double* fps) {
  start.arrive_and_wait();
  const vkbench::LoopResult r = vkbench::DecodeConvertAll(path, threads);
  *fps = r.frames / r.seconds;
  return r.frames > 0;
}

std::vector<std::string> Copies(const std::string& file, int count) {
  namespace fs = std::filesystem;
  const fs::path source(file);
  const fs::path dir = source.parent_path() / "scale-copies";
  fs::create_directories(dir);
  std::vector<std::string> copies;
  for (int k = 0; k < count; ++k) {
    const fs::path copy =
        dir / (source.stem().string() + "-" + std::to_string(k) + source.extension().string());
    if (!fs::exists(copy) || fs::file_size(copy) != fs::file_size(source))
      fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    copies.push_back(copy.string());
  }
  return copies;
}

int Scale(const std::string& file, int rounds, int only) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int n : {1, 2, 4, 8, cores, only})
    if (n > 0 && n <= cores && (only == 0 || n == 1 || n == only) &&
        std::find(counts.begin(), counts.end(), n) == counts.end())
      counts.push_back(n);
  const auto copies = Copies(file, counts.back());
  std::printf("%s, %d cores: per-instance frames/s at N as a fraction of N = 1 (same round)\n",
              BaseName(file).c_str(), cores);
  std::printf("%-7s %3s | %-18s %-18s %-18s | %7s %7s | %7s %7s | %7s %7s\n", "threads", "N",
              "ours fraction", "loop fraction", "ours/loop", "ours fps", "loop fps", "ours th",
              "loop th", "ours +MB", "loop +MB");
  for (int threads : {1, 0}) {
    VkPlatformSetDecoderThreads(threads);
    const size_t c = counts.size();
    std::vector<std::vector<double>> oursFps(c), loopFps(c);
    std::vector<long> oursThreads(c), loopThreads(c), oursRss(c), loopRss(c);
    bool failed = false;
    for (int r = 0; r < rounds; ++r) {
      for (size_t i = 0; i < c; ++i) {
        const Parallel ours = RunParallel(counts[i], [&](int k, std::barrier<>& b, double* f) {
          return OursInstance(copies[k], b, f);
        });
        const Parallel loop = RunParallel(counts[i], [&](int k, std::barrier<>& b, double* f) {
          return LoopInstance(copies[k], threads, b, f);
        });
        failed |= !ours.ok || !loop.ok;
        oursFps[i].push_back(ours.meanFps);
        loopFps[i].push_back(loop.meanFps);
        oursThreads[i] = std::max(oursThreads[i], ours.peakThreads);
        loopThreads[i] = std::max(loopThreads[i], loop.peakThreads);
        oursRss[i] = std::max(oursRss[i], ours.peakRssKb);
        loopRss[i] = std::max(loopRss[i], loop.peakRssKb);
      }
    }
    for (size_t i = 0; i < c; ++i) {
      std::vector<double> ours, loop, versus;
      for (int r = 0; r < rounds; ++r) {
        ours.push_back(oursFps[i][r] / oursFps[0][r]);
        loop.push_back(loopFps[i][r] / loopFps[0][r]);
        versus.push_back(ours.back() / loop.back());
      }
      // The rates themselves (per instance, medians): one instance alone spreads its decoding
      // and conversion over two cores, which instances filling every core cannot, so the
      // fractions alone understate how fast those read.
      std::printf("%-7s %3d | %-18s %-18s %-18s | %7.0f %7.0f | %7ld %7ld | %7ld %7ld\n",
                  ThreadsName(threads), counts[i], Show(Summarise(ours)).c_str(),
                  Show(Summarise(loop)).c_str(), Show(Summarise(versus)).c_str(),
                  Summarise(oursFps[i]).median, Summarise(loopFps[i]).median, oursThreads[i],
                  loopThreads[i], oursRss[i] / 1024, loopRss[i] / 1024);
      std::fflush(stdout);
    }
    if (failed) std::printf("  (some instance failed to read every frame)\n");
  }
  return 0;
}

// ---- memory ----

// Runs this program as `memory-child ...` and returns the VmHWM it prints (kB), -1 on failure;
// the VmRSS samples it prints after it go to *samples.
long ChildPeak(const std::vector<std::string>& args, std::vector<long>* samples = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const char* p = text.c_str();
  char* end = nullptr;
  const long peak = std::strtol(p, &end, 10);
  for (p = end; samples; p = end) {
    const long v = std::strtol(p, &end, 10);
    if (end == p) break;
    samples->push_back(v);
  }
  return peak;
}

// Where the random reads sample VmRSS: after a tenth, half and all of the requests.
std::vector<size_t> Checkpoints(size_t requests) {
  std::vector<size_t> points;
  for (size_t p : {requests / 10, requests / 2, requests})
    if (p > 0 && (points.empty() || p > points.back())) points.push_back(p);
  return points;
}

int Memory(const std::string& self, const std::string& file, int rounds, int requests) {
  std::printf(
      "%s: peak resident memory (VmHWM, MB) of one process reading it, %d random "
      "requests\n",
      BaseName(file).c_str(), requests);
  const std::vector<size_t> points = Checkpoints(requests);
  std::string flatHeader = "ours VmRSS MB after";
  for (size_t p : points) flatHeader += " " + std::to_string(p);
  std::printf("%-7s %-10s | %8s %8s %-18s | %s\n", "threads", "use", "ours MB", "loop MB",
              "ours/loop", flatHeader.c_str());
  // The frame count for the random indices, counted here so that neither child pays for it.
  const uint64_t frames = vkbench::DecodeConvertAll(file, 1).frames;
  if (frames == 0) {
    std::printf("cannot read %s\n", file.c_str());
    return 1;
  }
  for (const char* threads : {"0", "1"}) {
    for (const char* use : {"sequential", "random"}) {
      std::vector<double> ours, loop, ratio;
      std::vector<std::vector<long>> flat(points.size());  // per checkpoint, one per round
      for (int r = 0; r < rounds; ++r) {
        const std::string n = std::to_string(requests), count = std::to_string(frames);
        std::vector<long> samples;
        const long o =
            ChildPeak({self, "memory-child", "ours", use, threads, n, count, file}, &samples);
        const long l = ChildPeak({self, "memory-child", "loop", use, threads, n, count, file});
        if (o <= 0 || l <= 0) {
          std::printf("%-7s %-10s | a child failed\n", ThreadsName(std::atoi(threads)), use);
          break;
        }
        ours.push_back(o / 1024.0);
        loop.push_back(l / 1024.0);
        ratio.push_back(static_cast<double>(o) / l);
        for (size_t k = 0; k < points.size() && k < samples.size(); ++k)
          flat[k].push_back(samples[k]);
      }
      if (ratio.empty()) continue;
      std::string flatText;
      for (const auto& at : flat) {
        if (at.empty()) continue;
        std::vector<double> mb;
        for (long kb : at) mb.push_back(kb / 1024.0);
        char text[32];
        std::snprintf(text, sizeof text, " %.1f", Summarise(mb).median);
        flatText += text;
      }
      std::printf("%-7s %-10s | %8.1f %8.1f %-18s |%s\n", ThreadsName(std::atoi(threads)), use,
                  Summarise(ours).median, Summarise(loop).median, Show(Summarise(ratio)).c_str(),
                  flatText.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}

// memory-child ours|loop sequential|random THREADS REQUESTS FRAMES FILE: prints its VmHWM in
// kB (the random indices are drawn below FRAMES); ours at random then also its VmRSS at the
// checkpoints.
int MemoryChild(char** argv, VkPluginHandle plugin) {
  const bool ours = std::strcmp(argv[2], "ours") == 0;
  const bool random = std::strcmp(argv[3], "random") == 0;
  const int threads = std::atoi(argv[4]);
  const size_t requests = std::strtoul(argv[5], nullptr, 10);
  const uint64_t frames = std::strtoull(argv[6], nullptr, 10);
  const std::string file = argv[7];
  const auto indices = vkbench::RandomIndices(frames, requests, 7);
  bool ok = true;
  std::vector<long> rss;
  if (ours) {
    if (!plugin) return 2;
    VkPlatformSetDecoderThreads(threads);
    ok = random ? vkbench::ComponentRandomSampled(file, indices, Checkpoints(requests), &rss).ok
                : vkbench::ComponentSequential(file, false).ok;
  } else {
    ok = random ? vkbench::SeekDecodeFrames(file, indices, threads).frames == requests
                : vkbench::DecodeConvertAll(file, threads).frames > 0;
  }
  if (!ok) return 1;
  std::printf("%ld", vkbench::ProcStatus("VmHWM"));
  for (long kb : rss) std::printf(" %ld", kb);
  std::printf("\n");
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: VK_COMPONENT=lib bench_matrix [--rounds R] [--requests K] [--instances N] "
               "[--long] files FILE... | scale FILE | memory FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "memory-child") == 0) {
    VkPluginHandle plugin = 0;
    const char* component = std::getenv("VK_COMPONENT");
    if (std::strcmp(argv[2], "ours") == 0 &&
        (!component || vkCorePluginLoad(component, &plugin) != 0))
      return 2;
    const int rc = MemoryChild(argv, plugin);
    if (plugin) vkCorePluginUnload(plugin);
    return rc;
  }
  int rounds = 0, requests = -1, only = 0, a = 1;
  bool longRun = false;
  for (; a + 1 < argc && std::strncmp(argv[a], "--", 2) == 0; a += 2) {
    if (std::strcmp(argv[a], "--long") == 0) {
      longRun = true;
      --a;  // takes no value
    } else if (std::strcmp(argv[a], "--rounds") == 0)
      rounds = std::atoi(argv[a + 1]);
    else if (std::strcmp(argv[a], "--requests") == 0)
      requests = std::atoi(argv[a + 1]);
    else if (std::strcmp(argv[a], "--instances") == 0)
      only = std::atoi(argv[a + 1]);
    else
      return Usage();
  }
  if (requests < 0) requests = longRun ? 10000 : 300;
  if (rounds == 0 && longRun) rounds = 1;
  if (a + 1 >= argc || requests <= 0 || rounds < 0) return Usage();
  const std::string mode = argv[a];
  std::vector<std::string> files(argv + a + 1, argv + argc);
  if (mode == "memory") return Memory(argv[0], files[0], rounds ? rounds : 3, requests);
  const char* component = std::getenv("VK_COMPONENT");
  VkPluginHandle plugin = 0;
  if (!component || vkCorePluginLoad(component, &plugin) != 0) return Usage();
  int rc = 2;
  if (mode == "files")
    rc = Files(files, rounds ? rounds : 5);
  else if (mode == "scale")
    rc = Scale(files[0], rounds ? rounds : 3, only);
  else
    rc = Usage();
  vkCorePluginUnload(plugin);
  return rc;
}

/*
 * Runs ffmpeg and ffprobe as child processes and turns what they print into frames, frame counts
 * and PCM that tests can compare against. The tool calls go through RunCapture, which collects
 * standard output in full before reporting the exit status. Raw video carries no dimensions, so
 * ReferenceFrames asks ffprobe for the size first and then cuts the byte stream into pictures.
 * CachedDecodedFrames keeps those results in a map shared by the whole process.
 */
#include "reference.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

extern char** environ;

namespace vktest {

namespace {
// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}
}  // namespace

std::string TestMediaDir() {
  return EnvOr("VK_TEST_MEDIA_DIR", "media");
}
std::string TestMedia(const std::string& name) {
  return TestMediaDir() + "/" + name;
}

// A readable README.md marks the folder as present; otherwise the result is empty.
std::string SamplesDir() {
  std::string dir = EnvOr("VK_SAMPLES_DIR", "");
  if (dir.empty() || access((dir + "/README.md").c_str(), R_OK) != 0) return {};
  return dir;
}

int RunCapture(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Keeps the child from consuming the test's own standard input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  if (output) output->clear();
  char buf[1 << 16];
  // The pipe is drained before waitpid: a child with more output than the pipe holds would
  // otherwise block while the parent waited for it.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    if (output) output->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
bool ProbeSize(const std::string& path, int* w, int* h) {
  std::string out;
  if (RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height", "-of", "csv=p=0:s=x", path},
                 &out) != 0)
    return false;
  return std::sscanf(out.c_str(), "%dx%d", w, h) == 2;
}
}  // namespace

bool ReferenceFrames(const std::string& path, FrameTiming timing, RgbFrames* out) {
  *out = {};
  if (!ProbeSize(path, &out->width, &out->height) || out->width <= 0 || out->height <= 0)
    return false;
  std::string raw;
  const char* mode = timing == FrameTiming::Decoded ? "passthrough" : "cfr";
  if (RunCapture({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", mode, "-f",
                  "rawvideo", "-pix_fmt", "rgb24", "-"},
                 &raw) != 0)
    return false;
  size_t frameBytes = static_cast<size_t>(out->width) * out->height * 3;
  // Only whole pictures are kept. At 64x48 a picture is 9216 bytes, so 20000 bytes give two frames
  // and the last 1568 are dropped.
  for (size_t off = 0; off + frameBytes <= raw.size(); off += frameBytes)
    out->frames.emplace_back(raw.begin() + off, raw.begin() + off + frameBytes);
  return !out->frames.empty();
}

int64_t ProbeFrameCount(const std::string& path) {
  std::string out;
  if (RunCapture({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path},
                 &out) != 0)
    return -1;
  char* end = nullptr;
  long long n = std::strtoll(out.c_str(), &end, 10);
  // Output that does not start with a number, such as "N/A", gives -1 rather than 0.
  return end == out.c_str() ? -1 : n;
}

bool ReferencePcm(const std::string& path, const std::string& sampleFormat,
                  std::vector<uint8_t>* pcm) {
  std::string raw;
  if (RunCapture({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", sampleFormat, "-"},
                 &raw) != 0)
    return false;
  pcm->assign(raw.begin(), raw.end());
  return true;
}

int MaxAbsDiff(const uint8_t* a, const uint8_t* b, size_t size) {
  int worst = 0;
  for (size_t i = 0; i < size; ++i) {
    int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > worst) worst = d;
  }
  return worst;
}

// The lock is held during the decode, so a second caller for the same path waits instead of
// decoding again. A failed decode is cached too and not retried. Returned references stay valid
// because map insertions do not move existing elements.
const RgbFrames& CachedDecodedFrames(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, RgbFrames> cache;
  std::lock_guard lock(mutex);
  auto found = cache.find(path);
  if (found == cache.end()) {
    RgbFrames frames;
    ReferenceFrames(path, FrameTiming::Decoded, &frames);
    found = cache.emplace(path, std::move(frames)).first;
  }
  return found->second;
}

}  // namespace vktest

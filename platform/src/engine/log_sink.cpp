#include "engine/log_sink.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace vkp::engine {

namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::string&)>& Receiver() {
  static std::function<void(const std::string&)> receiver;
  return receiver;
}

bool LogEnabled() {
  static const bool enabled = [] {
    const char* env = std::getenv("VK_LOG");
    return env && *env && std::strcmp(env, "0") != 0;
  }();
  return enabled;
}

void Emit(const std::string& line) {
  std::lock_guard lock(SinkMutex());
  if (Receiver()) {
    Receiver()(line);
    return;
  }
  if (LogEnabled()) std::fprintf(stderr, "vkplatform: %s\n", line.c_str());
}

// FFmpeg hands over a line in pieces (a prefix, then the text; a line may end without '\n'
// on the next call). av_log_format_line2 puts the context's name in front, as ffmpeg does.
void FfmpegCallback(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING) return;
  static thread_local int printPrefix = 1;
  char line[1024];
  const int n = av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &printPrefix);
  if (n <= 0) return;
  std::string text(line, std::strlen(line));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) Emit("ffmpeg: " + text);
}

}  // namespace

void InstallFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (LogEnabled()) {
      av_log_set_level(AV_LOG_WARNING);
      av_log_set_callback(FfmpegCallback);
    } else {
      // Not even formatted: every warning of a damaged file would cost time.
      av_log_set_level(AV_LOG_QUIET);
    }
  });
}

void LogLine(const std::string& line) {
  Emit(line);
}

void SetLogReceiverForTesting(std::function<void(const std::string&)> receiver) {
  std::lock_guard lock(SinkMutex());
  Receiver() = std::move(receiver);
}

}  // namespace vkp::engine

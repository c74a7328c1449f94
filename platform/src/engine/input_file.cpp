#include "engine/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "vkplatform/dshow.h"

namespace vkp::engine {

namespace {

constexpr AVRational kMediaTimeBase{1, 10000000};

// Checks existence and readability first, so that the HRESULT says what is wrong (libavformat
// reports all three as an open failure).
HRESULT CheckReadable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOTDIR) return HRESULT_FROM_WIN32_PATH_NOT_FOUND;
    if (errno == EACCES) return E_ACCESSDENIED;
    if (errno == ENAMETOOLONG) return HRESULT_FROM_WIN32_FILENAME_EXCED_RANGE;
    return HRESULT_FROM_WIN32_FILE_NOT_FOUND;
  }
  if (S_ISDIR(st.st_mode)) return E_ACCESSDENIED;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? HRESULT_FROM_WIN32_FILE_NOT_FOUND : E_ACCESSDENIED;
  close(fd);
  return S_OK;
}

// Reads up to `size` bytes from the start of the file.
size_t ReadHead(const std::string& path, uint8_t* buffer, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got;
}

}  // namespace

// FFmpeg's warnings (damaged packets, deprecated pixel formats) go to standard error of the
// host application; a library keeps quiet about what it handles itself. VK_FFMPEG_LOG=1
// brings them back for diagnosis.
static void QuietFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* env = std::getenv("VK_FFMPEG_LOG");
    av_log_set_level(env && *env == '1' ? AV_LOG_WARNING : AV_LOG_FATAL);
  });
}

HRESULT OpenInput(const std::string& utf8Path, FormatContextPtr* ctx) {
  QuietFfmpegLog();
  ctx->reset();
  if (HRESULT hr = CheckReadable(utf8Path); FAILED(hr)) return hr;
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return E_OUTOFMEMORY;
  raw->probesize = kProbeBytes;
  raw->max_analyze_duration = kAnalyzeMicroseconds;
  raw->format_probesize = static_cast<int>(1 << 20);
  // avformat_open_input frees the context itself on failure.
  if (int err = avformat_open_input(&raw, utf8Path.c_str(), nullptr, nullptr); err < 0) {
    if (err == AVERROR(ENOENT)) return HRESULT_FROM_WIN32_FILE_NOT_FOUND;
    if (err == AVERROR(EACCES)) return E_ACCESSDENIED;
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  FormatContextPtr owned(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0 || raw->nb_streams == 0)
    return VFW_E_UNKNOWN_FILE_TYPE;
  bool anyMedia = false;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    AVMediaType type = raw->streams[i]->codecpar->codec_type;
    anyMedia |= type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
  }
  if (!anyMedia) return VFW_E_UNKNOWN_FILE_TYPE;
  *ctx = std::move(owned);
  return S_OK;
}

ContainerKind DetectContainer(const std::string& utf8Path, const AVFormatContext* ctx) {
  const char* name = ctx->iformat ? ctx->iformat->name : "";
  if (std::strcmp(name, "avi") == 0) return ContainerKind::Avi;
  if (std::strcmp(name, "mpeg") != 0) return ContainerKind::Elementary;
  // libavformat's "mpeg" demuxer reads MPEG-1 and MPEG-2 program streams alike; the first
  // pack header tells them apart ('0010' marker bits for MPEG-1, '01' for MPEG-2).
  constexpr size_t kHeadBytes = 64 * 1024;  // bound on the search for the first pack header
  std::unique_ptr<uint8_t[]> head(new uint8_t[kHeadBytes]);
  size_t n = ReadHead(utf8Path, head.get(), kHeadBytes);
  for (size_t i = 0; i + 4 < n; ++i) {
    if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && head[i + 3] == 0xBA) {
      uint8_t marker = head[i + 4];
      return (marker & 0xF0) == 0x20 ? ContainerKind::Mpeg1System : ContainerKind::Elementary;
    }
  }
  return ContainerKind::Elementary;
}

HRESULT OpenDecoder(const AVStream* stream, int threads, CodecContextPtr* codec) {
  codec->reset();
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return VFW_E_UNSUPPORTED_STREAM;
  CodecContextPtr ctx(avcodec_alloc_context3(decoder));
  if (!ctx) return E_OUTOFMEMORY;
  if (avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0)
    return VFW_E_UNSUPPORTED_STREAM;
  ctx->pkt_timebase = stream->time_base;
  ctx->thread_count = threads < 0 ? 0 : threads;
  if (avcodec_open2(ctx.get(), decoder, nullptr) < 0) return VFW_E_UNSUPPORTED_STREAM;
  *codec = std::move(ctx);
  return S_OK;
}

int64_t ToMediaUnits(int64_t value, AVRational tb) {
  return av_rescale_q_rnd(value, tb, kMediaTimeBase,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int64_t FromMediaUnits(int64_t units, AVRational tb) {
  return av_rescale_q_rnd(units, kMediaTimeBase, tb,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace vkp::engine

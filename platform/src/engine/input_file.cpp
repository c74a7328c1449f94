#include "engine/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "engine/avi_index_input.h"
#include "engine/index_cache.h"
#include "engine/log_sink.h"
#include "engine/mp4_table_input.h"
#include "engine/mp4_tables.h"
#include "vkplatform/dshow.h"

namespace vkp::engine {

namespace {

constexpr AVRational kMediaTimeBase{1, 10000000};

thread_local std::string tLastOpenFailure;

// Marks a context whose header has been read (its opaque field points here).
char kHeaderRead = 0;
constexpr const char* kScanBoundText = "no container found in the first 32 MiB read";

// Stops libavformat once opening and analysing the file have read kHeaderScanBytes: a demuxer
// that walks a damaged header (a sparse file of zeros after a valid AVI head, for one) would
// otherwise read the whole file before giving up. libavformat checks this between reads.
// Demuxers turn the interruption into errors of their own, so the opening thread notes it.
thread_local bool tScanBoundHit = false;
int HeaderScanExceeded(void* opaque) {
  const auto* ctx = static_cast<const AVFormatContext*>(opaque);
  if (ctx->opaque == &kHeaderRead || !ctx->pb || ctx->pb->bytes_read <= kHeaderScanBytes) return 0;
  tScanBoundHit = true;
  return 1;
}

const char* FileTypeName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file";
}

// Checks the path before libavformat opens it, so that the HRESULT (and the reason) says what is
// wrong, and so that nothing but a regular file is ever opened: a FIFO or a device would block
// the open, the probe or the demux pass for ever. stat follows symbolic links; the open is
// non-blocking and its descriptor is checked again, in case the path changed in between.
HRESULT CheckReadable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == EACCES) return RefuseOpen(E_ACCESSDENIED, path, "no permission to reach it");
    if (error == ENAMETOOLONG)
      return RefuseOpen(HRESULT_FROM_WIN32_FILENAME_EXCED_RANGE, path, "name too long");
    if (error == ENOTDIR)
      return RefuseOpen(HRESULT_FROM_WIN32_PATH_NOT_FOUND, path,
                        "a folder on its path is not a folder");
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return RefuseOpen(HRESULT_FROM_WIN32_FILE_NOT_FOUND, path, "dangling symbolic link");
    return RefuseOpen(HRESULT_FROM_WIN32_FILE_NOT_FOUND, path, "not found");
  }
  if (S_ISDIR(st.st_mode)) return RefuseOpen(E_ACCESSDENIED, path, "a directory, not a file");
  if (!S_ISREG(st.st_mode))
    return RefuseOpen(VFW_E_UNKNOWN_FILE_TYPE, path,
                      std::string("not a regular file (") + FileTypeName(st.st_mode) + ")");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return RefuseOpen(HRESULT_FROM_WIN32_FILE_NOT_FOUND, path, "not found");
    return RefuseOpen(E_ACCESSDENIED, path,
                      error == EACCES ? "no permission to read it" : std::strerror(error));
  }
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) return RefuseOpen(VFW_E_UNKNOWN_FILE_TYPE, path, "not a regular file");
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

// Our input for a long file whose index the demuxer would read at open, when we can give the
// video engine its packets without it; else null.
std::unique_ptr<OwnInput> OwnInputFor(const std::string& utf8Path) {
  if (auto mp4 = Mp4TableSource::ForFile(utf8Path, kOwnTablesHeaderBytes)) return mp4;
  auto avi = AviIndexSource::ForFile(utf8Path, kOwnAviIndexBytes);
  if (!avi) return nullptr;
  // Only an index kept of an earlier open, or an intra-only stream's own, tells the packets:
  // without one the file would be opened twice.
  if (avi->ReadsOwnIndex()) return avi;
  const int stream = avi->FirstVideoStream();
  const std::string stored = disk_index::IndexFilePath(utf8Path, stream);
  struct stat st {};
  if (IndexCache::Holds(utf8Path, stream) || (!stored.empty() && stat(stored.c_str(), &st) == 0))
    return avi;
  return nullptr;
}

}  // namespace

HRESULT OpenInput(const std::string& utf8Path, FormatContextPtr* ctx, IndexReading tables) {
  InstallFfmpegLog();
  ClearOpenFailure();
  tScanBoundHit = false;
  ctx->reset();
  if (HRESULT hr = CheckReadable(utf8Path); FAILED(hr)) return hr;
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return E_OUTOFMEMORY;
  raw->probesize = kProbeBytes;
  raw->max_analyze_duration = kAnalyzeMicroseconds;
  raw->format_probesize = static_cast<int>(1 << 20);
  raw->interrupt_callback = {HeaderScanExceeded, raw};
  AVDictionary* options = nullptr;
  AVIOContext* ownIo = nullptr;
  std::unique_ptr<OwnInput> source;
  if (tables == IndexReading::Ours) source = OwnInputFor(utf8Path);
  if (source) {
    // Such a film's numbered index comes from the disk cache after its first open: the checks
    // of the index file run while the demuxer opens.
    IndexCache::LoadAhead(utf8Path, source->FirstVideoStream());
    if (!AttachOwnInput(raw, std::move(source))) {
      avformat_free_context(raw);
      return E_OUTOFMEMORY;
    }
    ownIo = raw->pb;
  } else if (Mp4EditsOnlyShift(utf8Path, kPlainEditsHeaderBytes)) {
    // An MP4 demuxer rebuilds the index of every track with an edit list, even where the edit
    // only shifts the timestamps: 60% of the open of a long film, for packets that are the
    // same. Not worth a look below kPlainEditsHeaderBytes (a few thousand samples).
    av_dict_set(&options, "advanced_editlist", "0", 0);
  }
  // avformat_open_input frees the context itself on failure, but not an I/O of ours.
  const int err = avformat_open_input(&raw, utf8Path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err < 0) {
    FreeOwnInput(ownIo);
    if (err == AVERROR(ENOENT))
      return RefuseOpen(HRESULT_FROM_WIN32_FILE_NOT_FOUND, utf8Path, "not found");
    if (err == AVERROR(EACCES))
      return RefuseOpen(E_ACCESSDENIED, utf8Path, "no permission to read it");
    if (tScanBoundHit) return RefuseOpen(VFW_E_UNKNOWN_FILE_TYPE, utf8Path, kScanBoundText);
    return RefuseOpen(VFW_E_UNKNOWN_FILE_TYPE, utf8Path,
                      "no known container (" + ErrorText(err) + ")");
  }
  FormatContextPtr owned(raw);
  // For the video engine a long film's index may be kept on disk: its checks run while the
  // streams are analysed.
  if (tables == IndexReading::Ours && !ownIo)
    for (unsigned i = 0; i < raw->nb_streams; ++i)
      if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        IndexCache::LoadAhead(utf8Path, static_cast<int>(i));
        break;
      }
  const int found = avformat_find_stream_info(raw, nullptr);
  raw->opaque = &kHeaderRead;  // from here on reads are the engines' own, and not bounded
  if (found < 0 || raw->nb_streams == 0) {
    const std::string why = tScanBoundHit ? std::string(kScanBoundText)
                            : found < 0   ? "no stream information (" + ErrorText(found) + ")"
                                          : std::string("no streams");
    return RefuseOpen(VFW_E_UNKNOWN_FILE_TYPE, utf8Path, why);
  }
  bool anyMedia = false;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    AVMediaType type = raw->streams[i]->codecpar->codec_type;
    anyMedia |= type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
  }
  if (!anyMedia) return RefuseOpen(VFW_E_UNKNOWN_FILE_TYPE, utf8Path, "no video or sound stream");
  *ctx = std::move(owned);
  return S_OK;
}

void OpenedFileDeleter::operator()(OpenedFile* file) const {
  delete file;
}

HRESULT OpenedFile::Open(const std::string& utf8Path, OpenedFilePtr* opened) {
  opened->reset();
  // The version before the open: a file changing meanwhile then differs at the take-over.
  FileVersion version;
  const bool known = FileVersionOf(utf8Path, &version);
  FormatContextPtr ctx;
  if (HRESULT hr = OpenInput(utf8Path, &ctx, IndexReading::Ours); FAILED(hr)) return hr;
  OpenedFilePtr file(new (std::nothrow) OpenedFile);
  if (!file) return E_OUTOFMEMORY;
  file->path_ = utf8Path;
  file->version_ = version;
  file->versionKnown_ = known;  // else never taken over
  file->ctx_ = std::move(ctx);
  *opened = std::move(file);
  return S_OK;
}

HRESULT TakeOrOpenInput(const std::string& utf8Path, OpenedFilePtr opened, FormatContextPtr* ctx,
                        IndexReading tables) {
  FileVersion now;
  if (opened && opened->ctx_ && opened->path_ == utf8Path && opened->versionKnown_ &&
      (tables == IndexReading::Ours || !OwnInputOf(opened->ctx_.get())) &&
      FileVersionOf(utf8Path, &now) && now == opened->version_) {
    ClearOpenFailure();
    *ctx = std::move(opened->ctx_);
    return S_OK;
  }
  return OpenInput(utf8Path, ctx, tables);
}

std::string ErrorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return text;
}

HRESULT RefuseOpen(HRESULT hr, const std::string& utf8Path, const std::string& why) {
  tLastOpenFailure = why;
  LogLine("cannot open " + utf8Path + ": " + why);
  return hr;
}

void NoteOpenProblem(const std::string& utf8Path, const std::string& what) {
  tLastOpenFailure = what;
  LogLine(utf8Path + ": " + what);
}

void ClearOpenFailure() {
  tLastOpenFailure.clear();
}

std::string LastOpenFailure() {
  return tLastOpenFailure;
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

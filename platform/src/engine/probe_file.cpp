// ProbeFile: the container kind and a description of every stream.
//
// The descriptions of the last kMaxKept files probed are kept, so that the graphs an
// application builds on one file (one for its pictures, another to learn whether it has
// sound, the next page read...) read its header once: an MP4's header is every sample's
// table entry, 13 ms for a two-hour film. Keyed by the file as it is (device, inode, size,
// modification and status-change times); a file changed less than the index cache's minimum
// age before its probe is described but not kept, for the same reason as there (a rewrite
// within one time stamp).

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/file_version.h"
#include "engine/index_cache.h"
#include "engine/input_file.h"

namespace vkp::engine {

namespace {

constexpr size_t kMaxKept = 16;

class KeptDescriptions {
 public:
  bool Find(const std::string& path, const FileVersion& version, FileInfo* info) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].path != path || !(kept_[i].version == version)) continue;
      *info = kept_[i].info;
      std::rotate(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(i),
                  kept_.begin() + static_cast<std::ptrdiff_t>(i) + 1);  // most recent first
      return true;
    }
    return false;
  }
  void Keep(const std::string& path, const FileVersion& version, const FileInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < kept_.size(); ++i)
      if (kept_[i].path == path) kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
    kept_.insert(kept_.begin(), Kept{path, version, info});
    if (kept_.size() > kMaxKept) kept_.pop_back();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
  }

 private:
  struct Kept {
    std::string path;
    FileVersion version;
    FileInfo info;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;  // most recently used first
};

KeptDescriptions& Kept() {
  static KeptDescriptions* kept = new KeptDescriptions;  // never destroyed: any thread, any time
  return *kept;
}

// What ProbeFile says of a file it found no decodable video in (success all the same: the
// graph then builds without video, or sound, and says so itself).
void NoteNoVideo(const std::string& path, const FileInfo& info) {
  if (info.firstVideo < 0)
    NoteOpenProblem(path,
                    info.firstAudio < 0 ? "no decodable video or sound" : "no decodable video");
}

// The stream's own codec tag, or the RIFF tag (video FourCC / WAVE format tag) of its codec.
uint32_t StreamFourcc(const AVCodecParameters* par) {
  if (par->codec_tag) return par->codec_tag;
  const AVCodecTag* const tables[] = {par->codec_type == AVMEDIA_TYPE_AUDIO
                                          ? avformat_get_riff_audio_tags()
                                          : avformat_get_riff_video_tags(),
                                      nullptr};
  return av_codec_get_tag(tables, par->codec_id);
}

StreamKind KindOf(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return StreamKind::Video;
    case AVMEDIA_TYPE_AUDIO:
      return StreamKind::Audio;
    default:
      return StreamKind::Other;
  }
}

}  // namespace

HRESULT ProbeFile(const std::string& utf8Path, FileInfo* info, OpenedFilePtr* opened) {
  if (!info) return E_POINTER;
  *info = {};
  if (opened) opened->reset();
  FileVersion before;
  const bool known = FileVersionOf(utf8Path, &before);
  if (known && Kept().Find(utf8Path, before, info)) {
    ClearOpenFailure();
    NoteNoVideo(utf8Path, *info);
    return S_OK;
  }
  const int64_t probeStart = WallClockNs();
  OpenedFilePtr file;
  if (HRESULT hr = OpenedFile::Open(utf8Path, &file); FAILED(hr)) return hr;
  AVFormatContext* ctx = file->get();
  FileInfo result;
  result.container = DetectContainer(utf8Path, ctx);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* stream = ctx->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    StreamInfo s;
    s.index = static_cast<int>(i);
    s.kind = KindOf(par->codec_type);
    s.fourcc = StreamFourcc(par);
    s.codecName = avcodec_get_name(par->codec_id);
    if (s.kind == StreamKind::Video) {
      s.width = par->width;
      s.height = par->height;
    } else if (s.kind == StreamKind::Audio) {
      s.sampleRate = par->sample_rate;
      s.channels = par->ch_layout.nb_channels;
    }
    if (s.kind != StreamKind::Other) {
      CodecContextPtr decoder;
      // A picture of zero size cannot become a DIB, so such a stream is not decodable here.
      s.decodable = SUCCEEDED(OpenDecoder(stream, 1, &decoder)) &&
                    (s.kind != StreamKind::Video || (s.width > 0 && s.height > 0)) &&
                    (s.kind != StreamKind::Audio || (s.sampleRate > 0 && s.channels > 0));
    }
    int position = static_cast<int>(result.streams.size());
    if (s.decodable && s.kind == StreamKind::Video && result.firstVideo < 0)
      result.firstVideo = position;
    if (s.decodable && s.kind == StreamKind::Audio && result.firstAudio < 0)
      result.firstAudio = position;
    result.streams.push_back(std::move(s));
  }
  NoteNoVideo(utf8Path, result);
  // Kept only for a file that had settled before the probe and did not change during it.
  FileVersion after;
  const int64_t settled = probeStart - IndexCache::MinFileAge();
  if (known && FileVersionOf(utf8Path, &after) && after == before && before.ChangedBy(settled))
    Kept().Keep(utf8Path, before, result);
  *info = std::move(result);
  if (opened) *opened = std::move(file);
  return S_OK;
}

void ForgetProbedFiles() {
  Kept().Clear();
}

}  // namespace vkp::engine

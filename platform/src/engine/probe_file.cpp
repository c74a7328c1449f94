// ProbeFile: the container kind and a description of every stream.
#include "engine/input_file.h"

namespace vkp::engine {

namespace {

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
  // Still a success: the graph then builds without video (or sound) and says so itself.
  if (result.firstVideo < 0)
    NoteOpenProblem(utf8Path,
                    result.firstAudio < 0 ? "no decodable video or sound" : "no decodable video");
  *info = std::move(result);
  if (opened) *opened = std::move(file);
  return S_OK;
}

}  // namespace vkp::engine

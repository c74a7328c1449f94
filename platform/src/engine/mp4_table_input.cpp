#include "engine/mp4_table_input.h"

#include "engine/container_index.h"

namespace vkp::engine {

namespace {

// Codecs whose samples the demuxer hands on as they are stored, with no parser between: for
// those our packets are its packets (the tests compare them).
bool SamplesAreThePackets(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MJPEG:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<Mp4TableSource> Mp4TableSource::ForFile(const std::string& utf8Path,
                                                        uint64_t minHeaderBytes) {
  std::unique_ptr<Mp4TableSource> source(new (std::nothrow) Mp4TableSource(utf8Path));
  if (!source || !source->file_.IsOpen()) return nullptr;
  source->fileSize_ = source->file_.Size();
  std::vector<HeaderPatch> cuts;
  if (!ReadPlainMovieHeader(source->file_, &source->header_, minHeaderBytes) ||
      !CutSampleTables(source->header_, kSamplesLeftToDemuxer, &cuts) || cuts.empty())
    return nullptr;
  source->patches_.reserve(cuts.size());
  for (const HeaderPatch& cut : cuts) {
    Patch& patch = source->patches_.emplace_back();
    patch.at = source->header_.at + cut.offset;
    std::copy(std::begin(cut.bytes), std::end(cut.bytes), std::begin(patch.bytes));
  }
  return source;
}

bool Mp4TableSource::ReadsStream(const AVStream* stream) const {
  if (!SamplesAreThePackets(stream->codecpar->codec_id) || PacketsTellMore(stream, false))
    return false;
  // Asked by the engine and by the index build: one walk of a long film's tables is enough.
  bool plain = false;
  if (Judged(stream, &plain)) return plain;
  const AVCodecDescriptor* desc = avcodec_descriptor_get(stream->codecpar->codec_id);
  const bool intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
  plain = Mp4TrackIsPlain(header_, stream->id) &&
          (intraOnly || Mp4TrackListsSyncSamples(header_, stream->id));
  NoteJudged(stream, plain);
  return plain;
}

bool Mp4TableSource::StreamPackets(const AVStream* stream, PacketList* list) const {
  return ReadsStream(stream) &&
         Mp4TrackPackets(header_, stream->id, fileSize_, list, Mp4Plainness::Known);
}

const Mp4TableSource* Mp4TableSourceOf(const AVFormatContext* ctx) {
  return dynamic_cast<const Mp4TableSource*>(OwnInputOf(ctx));
}

}  // namespace vkp::engine

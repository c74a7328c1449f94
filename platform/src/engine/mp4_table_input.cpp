#include "engine/mp4_table_input.h"

#include <cstdio>
#include <cstring>

#include "engine/container_index.h"

namespace vkp::engine {

namespace {

constexpr int kIoBufferBytes = 32 * 1024;

int ReadCallback(void* opaque, uint8_t* buffer, int size) {
  return static_cast<Mp4TableSource*>(opaque)->Read(buffer, size);
}

int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
  return static_cast<Mp4TableSource*>(opaque)->Seek(offset, whence);
}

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
  if (!ReadPlainMovieHeader(source->file_, &source->header_, minHeaderBytes) ||
      !CutSampleTables(source->header_, kSamplesLeftToDemuxer, &source->patches_) ||
      source->patches_.empty())
    return nullptr;
  return source;
}

bool Mp4TableSource::ReadsStream(const AVStream* stream) const {
  if (!SamplesAreThePackets(stream->codecpar->codec_id) || PacketsTellMore(stream, false))
    return false;
  // Asked by the engine and by the index build: one walk of a long film's tables is enough.
  for (const auto& [track, plain] : plainTracks_)
    if (track == stream->id) return plain;
  const AVCodecDescriptor* desc = avcodec_descriptor_get(stream->codecpar->codec_id);
  const bool intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
  const bool plain = Mp4TrackIsPlain(header_, stream->id) &&
                     (intraOnly || Mp4TrackListsSyncSamples(header_, stream->id));
  plainTracks_.emplace_back(stream->id, plain);
  return plain;
}

void Mp4TableSource::NoteReadsStream(const AVStream* stream) const {
  for (const auto& [track, plain] : plainTracks_)
    if (track == stream->id) return;
  plainTracks_.emplace_back(stream->id, true);
}

void Mp4TableSource::LoadIndexAhead(int stream) const {
  indexAhead_ = disk_index::PendingLoad::Start(path_, stream);
}

bool Mp4TableSource::LoadIndex(int stream, const StreamTraits& traits, FrameIndex* index) const {
  using disk_index::PacketOrigin;
  std::unique_ptr<disk_index::PendingLoad> ahead = std::move(indexAhead_);
  if (ahead && ahead->stream() == stream)
    return ahead->Finish(traits, index, PacketOrigin::Mp4Tables);
  return disk_index::Load(path_, stream, traits, index, PacketOrigin::Mp4Tables);
}

bool Mp4TableSource::StreamPackets(const AVStream* stream, PacketList* list) const {
  return ReadsStream(stream) &&
         Mp4TrackPackets(header_, stream->id, fileSize_, list, Mp4Plainness::Known);
}

int Mp4TableSource::ReadPacket(const IndexedPacket& p, int streamIndex, AVPacket* packet) const {
  av_packet_unref(packet);
  if (p.pos < 0 || p.size <= 0) return AVERROR_INVALIDDATA;
  if (int err = av_new_packet(packet, p.size); err < 0) return err;
  // A sample the file ends in the middle of comes short and marked, as from the demuxer.
  const size_t got =
      file_.ReadSome(static_cast<uint64_t>(p.pos), packet->data, static_cast<size_t>(p.size));
  if (got == 0) {
    av_packet_unref(packet);
    return AVERROR_EOF;
  }
  if (got < static_cast<size_t>(p.size)) {
    av_shrink_packet(packet, static_cast<int>(got));
    packet->flags |= AV_PKT_FLAG_CORRUPT;
  }
  packet->stream_index = streamIndex;
  packet->pts = p.pts;
  packet->dts = p.dts;
  packet->duration = p.duration;
  packet->pos = p.pos;
  if (p.key) packet->flags |= AV_PKT_FLAG_KEY;
  return 0;
}

int Mp4TableSource::Read(uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  if (position_ >= fileSize_) return AVERROR_EOF;
  const size_t n =
      static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), fileSize_ - position_));
  if (!file_.Read(position_, buffer, n)) return AVERROR(EIO);
  // The patched bytes that fall in [position_, position_ + n).
  for (const HeaderPatch& patch : patches_) {
    const uint64_t at = header_.at + patch.offset;
    for (uint64_t k = 0; k < 4; ++k)
      if (at + k >= position_ && at + k < position_ + n)
        buffer[at + k - position_] = patch.bytes[k];
  }
  position_ += n;
  return static_cast<int>(n);
}

int64_t Mp4TableSource::Seek(int64_t offset, int whence) {
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(fileSize_);
  int64_t target = offset;
  if (whence == SEEK_CUR)
    target += static_cast<int64_t>(position_);
  else if (whence == SEEK_END)
    target += static_cast<int64_t>(fileSize_);
  else if (whence != SEEK_SET)
    return AVERROR(EINVAL);
  if (target < 0) return AVERROR(EINVAL);
  position_ = static_cast<uint64_t>(target);
  return target;
}

bool AttachMp4TableSource(AVFormatContext* ctx, std::unique_ptr<Mp4TableSource> source) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return false;
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, source.get(), ReadCallback,
                                       nullptr, SeekCallback);
  if (!io) {
    av_free(buffer);
    return false;
  }
  source.release();  // the I/O context's now
  ctx->pb = io;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

void FreeMp4TableInput(AVIOContext* io) {
  if (!io || io->read_packet != &ReadCallback) return;
  delete static_cast<Mp4TableSource*>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
}

const Mp4TableSource* Mp4TableSourceOf(const AVFormatContext* ctx) {
  if (!ctx || !(ctx->flags & AVFMT_FLAG_CUSTOM_IO) || !ctx->pb ||
      ctx->pb->read_packet != &ReadCallback)
    return nullptr;
  return static_cast<const Mp4TableSource*>(ctx->pb->opaque);
}

void CloseFormatContext(AVFormatContext* ctx) {
  AVIOContext* own = Mp4TableSourceOf(ctx) ? ctx->pb : nullptr;
  avformat_close_input(&ctx);
  FreeMp4TableInput(own);
}

}  // namespace vkp::engine

/*
 * Gives a demuxer the file's bytes through an AVIOContext whose opaque pointer is an OwnInput, and
 * separately reads whole packets straight from the file at indexed positions. The demuxer's reads
 * and seeks share position_; ReadPacket takes its offset from the index entry, so it neither moves
 * position_ nor applies the patches. ReadCallback's address is the mark by which an I/O context is
 * recognised as one of these.
 */
#include "engine/own_input.h"

#include <algorithm>
#include <cstdio>

namespace vkp::engine {

namespace {

constexpr int kIoBufferBytes = 32 * 1024;

int ReadCallback(void* opaque, uint8_t* buffer, int size) {
  return static_cast<OwnInput*>(opaque)->Read(buffer, size);
}

int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
  return static_cast<OwnInput*>(opaque)->Seek(offset, whence);
}

}  // namespace

bool OwnInput::Judged(const AVStream* stream, bool* reads) const {
  for (const auto& [id, judged] : judged_)
    if (id == stream->id) {
      *reads = judged;
      return true;
    }
  return false;
}

void OwnInput::NoteJudged(const AVStream* stream, bool reads) const {
  judged_.emplace_back(stream->id, reads);
}

void OwnInput::NoteReadsStream(const AVStream* stream) const {
  bool reads = false;
  // An earlier verdict stands, even false: Judged returns the first entry for an id.
  if (!Judged(stream, &reads)) NoteJudged(stream, true);
}

bool OwnInput::LoadIndex(int stream, const StreamTraits& traits, FrameIndex* index) const {
  return disk_index::Load(path_, stream, traits, index, Origin());
}

int OwnInput::ReadPacket(const IndexedPacket& p, int streamIndex, AVPacket* packet) const {
  av_packet_unref(packet);
  if (p.pos < 0 || p.size <= 0) return AVERROR_INVALIDDATA;
  if (!ChunkFits(p, streamIndex)) {
    // Left empty, as the demuxer's packet of another size would be left unidentified: that
    // frame fails, and the stream goes on.
    packet->stream_index = streamIndex;
    packet->pos = p.pos;
    return 0;
  }
  if (int err = av_new_packet(packet, p.size); err < 0) return err;
  // A packet the file ends in the middle of comes short and marked, as from the demuxer.
  const size_t got =
      file_.ReadSome(static_cast<uint64_t>(p.pos), packet->data, static_cast<size_t>(p.size));
  if (got == 0) {
    av_packet_unref(packet);
    return AVERROR_EOF;
  }
  if (got < static_cast<size_t>(p.size)) {
    // Also zeroes the padding after the new end, which decoders may read into.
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

int OwnInput::Read(uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  if (position_ >= fileSize_) return AVERROR_EOF;
  // Cut at the end of the file: size 32 at position_ 90 of 100 bytes gives n = 10.
  const size_t n =
      static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), fileSize_ - position_));
  if (!file_.Read(position_, buffer, n)) return AVERROR(EIO);
  // The patched bytes that fall in [position_, position_ + n).
  for (const Patch& patch : patches_) {
    // Byte by byte, since a patch may straddle two reads: with at = 98, a read of [90, 100) shows
    // its first two bytes and the next read the others.
    for (uint64_t k = 0; k < 4; ++k)
      if (patch.at + k >= position_ && patch.at + k < position_ + n)
        buffer[patch.at + k - position_] = patch.bytes[k];
  }
  position_ += n;
  return static_cast<int>(n);
}

int64_t OwnInput::Seek(int64_t offset, int whence) {
  // A flag that may be ORed into whence; left in, it would defeat the comparisons below.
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
  // May lie past the end: the next Read then answers AVERROR_EOF.
  position_ = static_cast<uint64_t>(target);
  return target;
}

bool AttachOwnInput(AVFormatContext* ctx, std::unique_ptr<OwnInput> input) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return false;
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, input.get(), ReadCallback,
                                       nullptr, SeekCallback);
  if (!io) {
    av_free(buffer);
    return false;
  }
  input.release();  // the I/O context's now
  ctx->pb = io;
  // Makes avformat_close_input leave pb alone, so freeing it falls to FreeOwnInput.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

void FreeOwnInput(AVIOContext* io) {
  if (!io || io->read_packet != &ReadCallback) return;
  delete static_cast<OwnInput*>(io->opaque);
  // Taken from the context, as libavformat may have replaced the buffer allocated at attach;
  // avio_context_free does not free it.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

const OwnInput* OwnInputOf(const AVFormatContext* ctx) {
  if (!ctx || !(ctx->flags & AVFMT_FLAG_CUSTOM_IO) || !ctx->pb ||
      ctx->pb->read_packet != &ReadCallback)
    return nullptr;
  return static_cast<const OwnInput*>(ctx->pb->opaque);
}

void CloseFormatContext(AVFormatContext* ctx) {
  // Fetched first because closing frees ctx, but freed last because the demuxer may use its I/O
  // until closed.
  AVIOContext* own = OwnInputOf(ctx) ? ctx->pb : nullptr;
  avformat_close_input(&ctx);
  FreeOwnInput(own);
}

}  // namespace vkp::engine

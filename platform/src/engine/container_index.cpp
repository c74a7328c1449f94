#include "engine/container_index.h"

#include <cstring>

#include "engine/avi_layout.h"
#include "engine/mp4_table_input.h"
#include "engine/mp4_tables.h"

namespace vkp::engine {

namespace {

// Packets read at each end of the stream to check the index against the demuxer.
constexpr size_t kCheckedPackets = 8;

}  // namespace

bool PacketsTellMore(const AVStream* stream, bool avi) {
  const AVCodecParameters* par = stream->codecpar;
  // Palettes travel as side data of the packets (AVI 'xxpc' chunks, QuickTime palettes).
  if (par->format == AV_PIX_FMT_PAL8 ||
      (par->bits_per_coded_sample > 0 && par->bits_per_coded_sample <= 8))
    return true;
  // MPEG-1/2 keyframes are checked for a closed GOP header.
  if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO)
    return true;
  // AVI stores no presentation times: for codecs that reorder, libavformat's parser marks the
  // B-frames from their headers.
  const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
  return avi && desc && (desc->props & AV_CODEC_PROP_REORDER);
}

namespace {

// Whether `packet` is the listed `p`. MP4 durations are the demuxer's own (from the time-to-
// sample table, or a parser's guess): they are taken from it where it is read, which covers
// the only one the numbering uses (that of the last picture shown).
bool Same(IndexedPacket& p, const AVPacket* packet, bool mov) {
  if (mov) p.duration = packet->duration;
  return p.pos == packet->pos && p.size == packet->size && p.dts == packet->dts &&
         p.pts == packet->pts && p.key == ((packet->flags & AV_PKT_FLAG_KEY) != 0) &&
         (p.slot == -2) == ((packet->flags & AV_PKT_FLAG_DISCARD) != 0) &&
         p.duration == packet->duration;
}

// Reads the first and last packets of the stream and checks them against `list` (MP4: whose
// presentation times are offsets from a shift the first packet tells, whose durations the
// demuxer tells, and whose last picture shown is packet `lastShown`). Leaves `ctx` anywhere.
bool CheckAgainstDemuxer(AVFormatContext* ctx, int stream, bool mov, size_t lastShown,
                         PacketList* list) {
  std::vector<AVDiscard> saved;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    saved.push_back(ctx->streams[i]->discard);
    if (static_cast<int>(i) != stream) ctx->streams[i]->discard = AVDISCARD_ALL;
  }
  PacketPtr packet(av_packet_alloc());
  auto next = [&]() {
    av_packet_unref(packet.get());
    while (av_read_frame(ctx, packet.get()) >= 0) {
      if (packet->stream_index == stream && packet->size > 0 &&
          InDataRanges(list->dataRanges, packet->pos))
        return true;
      av_packet_unref(packet.get());
    }
    return false;
  };
  auto check = [&]() -> bool {
    if (!packet) return false;
    BigArray<IndexedPacket>& packets = list->packets;
    const size_t n = packets.size();
    for (size_t i = 0; i < n && i < kCheckedPackets; ++i) {
      if (!next()) return false;
      if (i == 0 && mov) {
        if (packet->pts == AV_NOPTS_VALUE) return false;
        const int64_t shift = packet->pts - packets[0].pts;
        for (IndexedPacket& p : packets) p.pts += shift;
      }
      if (!Same(packets[i], packet.get(), mov)) return false;
    }
    size_t from = std::min(n, kCheckedPackets);
    if (n > 2 * kCheckedPackets) {
      // Near the end, wherever the demuxer's seek lands (MP4 seeks by presentation time, to a
      // keyframe or not): the packet it gives must be a listed one, and so all after it.
      const IndexedPacket& target = packets[n - kCheckedPackets];
      if (av_seek_frame(ctx, stream, mov ? target.pts : target.dts,
                        AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0 ||
          !next())
        return false;
      // From the end, where it landed: a scan of a long film's list costs a millisecond.
      from = n;
      for (size_t i = n; i-- > 0 && from == n;)
        if (packets[i].pos == packet->pos) from = i;
      if (from < kCheckedPackets) return false;
      if (!Same(packets[from], packet.get(), mov)) return false;
      ++from;
    }
    const size_t tail = from > 0 && n > 2 * kCheckedPackets ? from - 1 : 0;
    for (size_t i = from; i < n; ++i)
      if (!next() || !Same(packets[i], packet.get(), mov)) return false;
    if (next()) return false;  // a packet past the last listed one: the index is incomplete
    // The last picture shown must be among those read, for its duration.
    return !mov || lastShown >= tail;
  };
  const bool ok = check();
  for (unsigned i = 0; i < ctx->nb_streams && i < saved.size(); ++i)
    ctx->streams[i]->discard = saved[i];
  return ok;
}

}  // namespace

bool ContainerPackets(const std::string& utf8Path, AVFormatContext* ctx, int streamIndex,
                      ContainerKind container, PacketList* list, bool* readPackets) {
  *readPackets = false;
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams)) return false;
  AVStream* st = ctx->streams[streamIndex];
  // Opened on our input: its own index (an MP4's tables) or none; the demuxer, which knows
  // only the first packets, can make no pass.
  if (const OwnInput* own = OwnInputOf(ctx)) {
    *readPackets = true;
    return own->StreamPackets(st, list);
  }
  const bool avi = container == ContainerKind::Avi;
  const bool mov = ctx->iformat && std::strncmp(ctx->iformat->name, "mov,", 4) == 0;
  if ((!avi && !mov) || PacketsTellMore(st, avi)) return false;
  const int n = avformat_index_get_entries_count(st);
  if (n <= 0 || static_cast<size_t>(n) > kMaxIndexedPackets) return false;

  PacketList out;
  BigArray<int64_t> offsets;
  if (avi) {
    out.dataRanges = AviDataRanges(utf8Path);
    if (out.dataRanges.empty()) return false;
  } else if (!Mp4CompositionOffsets(utf8Path, st->id, &offsets) ||
             offsets.size() != static_cast<size_t>(n)) {
    return false;
  }
  out.packets.reserve(static_cast<size_t>(n));
  int64_t previous = 0;
  size_t lastShown = 0;  // MP4: the packet presented last (the last of equal times)
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    // Empty chunks, or entries out of order: not a plain index of pictures.
    if (!e || e->size <= 0 || (i > 0 && e->timestamp <= previous)) return false;
    previous = e->timestamp;
    IndexedPacket& p = out.packets.emplace_back();
    p.dts = e->timestamp;
    p.size = e->size;
    p.key = (e->flags & AVINDEX_KEYFRAME) != 0;
    if (e->flags & AVINDEX_DISCARD_FRAME) p.slot = -2;
    if (avi) {
      // AVI entries point at the chunk header; a packet's position is its data's.
      p.pos = e->pos + 8;
      p.pts = e->timestamp;
      p.duration = 1;
      if (!InDataRanges(out.dataRanges, p.pos) || !InDataRanges(out.dataRanges, p.pos + p.size - 1))
        return false;
    } else {
      p.pos = e->pos;
      p.pts = e->timestamp + offsets[static_cast<size_t>(i)];
      if (p.pts >= out.packets[lastShown].pts) lastShown = static_cast<size_t>(i);
    }
  }
  // An AVI index that stops before the header's frame count is incomplete.
  if (avi && (st->nb_frames <= 0 || previous + 1 != st->nb_frames)) return false;
  *readPackets = true;
  if (!CheckAgainstDemuxer(ctx, streamIndex, mov, lastShown, &out)) return false;
  *list = std::move(out);
  return true;
}

}  // namespace vkp::engine

#include "engine/packet_list.h"

#include <algorithm>

#include "engine/avi_layout.h"
#include "vkplatform/dshow.h"

namespace vkp::engine {

namespace {

// Bound on remembered palettes (1 KiB each); later changes still reach the decoder while
// playing forward, only a seek past them may show an older palette.
constexpr size_t kMaxPalettes = 1024;

// Restores the discard flags of the other streams when the pass ends.
class DiscardOthers {
 public:
  DiscardOthers(AVFormatContext* ctx, int keep) : ctx_(ctx) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      saved_.push_back(ctx->streams[i]->discard);
      if (static_cast<int>(i) != keep) ctx->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  ~DiscardOthers() {
    for (unsigned i = 0; i < ctx_->nb_streams && i < saved_.size(); ++i)
      ctx_->streams[i]->discard = saved_[i];
  }
  DiscardOthers(const DiscardOthers&) = delete;
  DiscardOthers& operator=(const DiscardOthers&) = delete;

 private:
  AVFormatContext* ctx_;
  std::vector<AVDiscard> saved_;
};

// MPEG-1/2: whether the GOP header in a keyframe packet has closed_gop set. The header is
// 00 00 01 B8, 25 bits of time code, then closed_gop and broken_link; it precedes the picture.
bool HasClosedGopHeader(const uint8_t* data, int size) {
  for (int i = 0; i + 8 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (data[i + 3] == 0x00) return false;  // picture start code: no GOP header
    if (data[i + 3] == 0xB8) return (data[i + 7] & 0x40) != 0;
  }
  return false;
}

}  // namespace

bool InDataRanges(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t pos) {
  if (ranges.empty() || pos < 0) return true;
  return std::any_of(ranges.begin(), ranges.end(),
                     [pos](const auto& r) { return pos >= r.first && pos < r.second; });
}

StreamTraits TraitsOf(const AVStream* stream, ContainerKind container) {
  StreamTraits traits;
  traits.container = container;
  traits.codec = stream->codecpar->codec_id;
  traits.timeBase = stream->time_base;
  traits.avgFrameRate = stream->avg_frame_rate;
  traits.rFrameRate = stream->r_frame_rate;
  return traits;
}

HRESULT ReadPackets(AVFormatContext* ctx, int streamIndex, ContainerKind container,
                    size_t maxPackets, PacketList* list) {
  *list = PacketList();
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams)) return E_INVALIDARG;
  const AVStream* stream = ctx->streams[streamIndex];
  PacketPtr packet(av_packet_alloc());
  if (!packet) return E_OUTOFMEMORY;
  if (container == ContainerKind::Avi && ctx->url) list->dataRanges = AviDataRanges(ctx->url);
  DiscardOthers discard(ctx, streamIndex);
  int palette = -1;
  const AVCodecID codecId = stream->codecpar->codec_id;
  const bool mpegVideo = codecId == AV_CODEC_ID_MPEG1VIDEO || codecId == AV_CODEC_ID_MPEG2VIDEO;
  const size_t bound = std::min(maxPackets, kMaxIndexedPackets);
  while (list->packets.size() < bound) {
    if (av_read_frame(ctx, packet.get()) < 0) break;
    PacketUnref unref(packet.get());
    // AVI empty chunks ("repeat the previous picture") never reach us as packets; their
    // slots show up as gaps in the chunk numbers.
    if (packet->stream_index != streamIndex || packet->size <= 0) continue;
    if (!InDataRanges(list->dataRanges, packet->pos)) continue;
    size_t paletteSize = 0;
    const uint8_t* pal = av_packet_get_side_data(packet.get(), AV_PKT_DATA_PALETTE, &paletteSize);
    if (pal && paletteSize >= AVPALETTE_SIZE && list->palettes.size() < kMaxPalettes) {
      list->palettes.emplace_back();
      std::copy(pal, pal + AVPALETTE_SIZE, list->palettes.back().begin());
      palette = static_cast<int>(list->palettes.size()) - 1;
    }
    IndexedPacket entry;
    entry.pts = packet->pts;
    entry.dts = packet->dts;
    entry.pos = packet->pos;
    entry.duration = packet->duration;
    entry.size = packet->size;
    entry.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    entry.palette = palette;
    entry.closedGop = mpegVideo && entry.key && HasClosedGopHeader(packet->data, packet->size);
    // Packets flagged for discarding (an edit list starting mid-GOP) are decoded for
    // reference but never shown: keep them, without a slot.
    if (packet->flags & AV_PKT_FLAG_DISCARD) entry.slot = -2;
    list->packets.push_back(entry);
  }
  return S_OK;
}

}  // namespace vkp::engine

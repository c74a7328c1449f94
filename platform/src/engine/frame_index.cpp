#include "engine/frame_index.h"

#include <algorithm>
#include <cstdlib>

#include "engine/input_file.h"
#include "vkplatform/dshow.h"

namespace vkp::engine {

namespace {

// Bound on remembered palettes (1 KiB each); later changes still reach the decoder while
// playing forward, only a seek past them may show an older palette.
constexpr size_t kMaxPalettes = 1024;
// Frame time assumed for a stream that states no rate at all and has no timestamps.
constexpr int64_t kFallbackTimePerFrame = 400000;

// Restores the discard flags of the other streams when the index pass ends.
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

int Lookup(const std::vector<std::pair<int64_t, int>>& table, int64_t key) {
  auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(key, -1));
  return it != table.end() && it->first == key ? it->second : -1;
}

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

int64_t RateToTimePerFrame(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return 0;
  return ToMediaUnits(1, av_inv_q(rate));
}

}  // namespace

HRESULT FrameIndex::Build(AVFormatContext* ctx, int streamIndex, ContainerKind container,
                          FrameIndex* index, size_t maxPackets) {
  *index = FrameIndex();
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams)) return E_INVALIDARG;
  const AVStream* stream = ctx->streams[streamIndex];
  index->timeBase_ = stream->time_base;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return E_OUTOFMEMORY;
  {
    DiscardOthers discard(ctx, streamIndex);
    int palette = -1;
    const AVCodecID codecId = stream->codecpar->codec_id;
    const bool mpegVideo = codecId == AV_CODEC_ID_MPEG1VIDEO || codecId == AV_CODEC_ID_MPEG2VIDEO;
    while (index->packets_.size() < std::min(maxPackets, kMaxIndexedPackets)) {
      // A read error ends the pass like the end of the file: what was read exists.
      if (av_read_frame(ctx, packet.get()) < 0) break;
      PacketUnref unref(packet.get());
      // AVI empty chunks ("repeat the previous picture") never reach us as packets; their
      // slots show up as gaps in the chunk numbers.
      if (packet->stream_index != streamIndex || packet->size <= 0) continue;
      size_t paletteSize = 0;
      const uint8_t* pal = av_packet_get_side_data(packet.get(), AV_PKT_DATA_PALETTE, &paletteSize);
      if (pal && paletteSize >= AVPALETTE_SIZE && index->palettes.size() < kMaxPalettes) {
        index->palettes.emplace_back();
        std::copy(pal, pal + AVPALETTE_SIZE, index->palettes.back().begin());
        palette = static_cast<int>(index->palettes.size()) - 1;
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
      index->packets_.push_back(entry);
    }
  }
  if (index->packets_.empty()) return VFW_E_INVALID_FILE_FORMAT;

  bool allHavePts = std::all_of(index->packets_.begin(), index->packets_.end(),
                                [](const IndexedPacket& p) { return p.pts != AV_NOPTS_VALUE; });
  const AVCodecDescriptor* desc = avcodec_descriptor_get(stream->codecpar->codec_id);
  bool mayReorder = desc && (desc->props & AV_CODEC_PROP_REORDER);
  if (container == ContainerKind::Avi)
    index->identity_ = mayReorder ? FrameIdentity::ByCount : FrameIdentity::ByPacket;
  else
    index->identity_ = allHavePts ? FrameIdentity::ByPacket : FrameIdentity::ByCount;

  for (size_t i = 0; i < index->packets_.size(); ++i) {
    const IndexedPacket& p = index->packets_[i];
    if (p.pos >= 0) index->byPosition_.emplace_back(p.pos, static_cast<int>(i));
    if (p.dts != AV_NOPTS_VALUE) index->byDts_.emplace_back(p.dts, static_cast<int>(i));
    if (p.pts != AV_NOPTS_VALUE) index->byPts_.emplace_back(p.pts, static_cast<int>(i));
  }
  // A position or dts shared by two packets identifies neither: drop both.
  for (auto* table : {&index->byPosition_, &index->byDts_, &index->byPts_}) {
    std::sort(table->begin(), table->end());
    std::vector<std::pair<int64_t, int>> unique;
    for (size_t i = 0; i < table->size(); ++i) {
      bool dup = (i > 0 && (*table)[i - 1].first == (*table)[i].first) ||
                 (i + 1 < table->size() && (*table)[i + 1].first == (*table)[i].first);
      if (!dup) unique.push_back((*table)[i]);
    }
    table->swap(unique);
  }

  if (index->identity_ == FrameIdentity::ByPacket)
    index->NumberByPacket(container);
  else
    index->NumberByCount();
  if (index->slotCount_ == 0) return VFW_E_INVALID_FILE_FORMAT;
  index->DropUntrustedKeyframes(stream->codecpar, container);
  index->DeriveTiming(stream, container);
  return S_OK;
}

std::vector<IndexedPacket>::iterator FrameIndex::FirstKeyframe() {
  auto firstKey =
      std::find_if(packets_.begin(), packets_.end(), [](const IndexedPacket& p) { return p.key; });
  // A demuxer that flags no keyframe at all: only the first packet is a safe start.
  if (firstKey == packets_.end()) {
    packets_.front().key = true;
    firstKey = packets_.begin();
  }
  return firstKey;
}

void FrameIndex::NumberByPacket(ContainerKind container) {
  const auto firstKey = FirstKeyframe();
  const bool avi = container == ContainerKind::Avi;
  auto stamp = [avi](const IndexedPacket& p) {
    return avi || p.pts == AV_NOPTS_VALUE ? p.dts : p.pts;
  };
  const size_t first = static_cast<size_t>(firstKey - packets_.begin());
  const int64_t keyStamp = stamp(*firstKey);
  // Presentable: from the first keyframe on, not flagged for discarding, and not displayed
  // before it unless its GOP is closed (the leading pictures of an open GOP at the start
  // cannot be decoded, the decoder drops them).
  std::vector<int> shown;
  zeroTimestamp_ = keyStamp;
  for (size_t i = 0; i < packets_.size(); ++i) {
    IndexedPacket& p = packets_[i];
    bool presentable = i >= first && p.slot != -2 && stamp(p) != AV_NOPTS_VALUE &&
                       (stamp(p) >= keyStamp || (!avi && firstKey->closedGop));
    p.slot = -1;
    if (!presentable) continue;
    shown.push_back(static_cast<int>(i));
    zeroTimestamp_ = std::min(zeroTimestamp_, stamp(p));
  }
  if (avi) {
    // Slot = chunk number counted from the first picture; gaps are empty chunks, which repeat
    // the picture before them.
    int64_t lastSlot = -1;
    for (int i : shown) {
      int64_t slot = packets_[i].dts - zeroTimestamp_;
      if (slot <= lastSlot) continue;  // a repeated chunk number: keep the first picture
      packets_[i].slot = static_cast<int>(slot);
      slotPictures_.resize(static_cast<size_t>(slot),
                           slotPictures_.empty() ? i : slotPictures_.back());
      slotPictures_.push_back(i);
      lastSlot = slot;
    }
  } else {
    std::stable_sort(shown.begin(), shown.end(),
                     [&](int a, int b) { return packets_[a].pts < packets_[b].pts; });
    for (int i : shown) {
      packets_[i].slot = static_cast<int>(slotPictures_.size());
      slotPictures_.push_back(i);
    }
  }
  slotCount_ = slotPictures_.size();
  for (size_t i = 0; i < packets_.size(); ++i)
    if (packets_[i].key && packets_[i].slot >= 0) keyframes_.push_back(static_cast<int>(i));
}

void FrameIndex::NumberByCount() {
  const auto firstKey = FirstKeyframe();
  const size_t first = static_cast<size_t>(firstKey - packets_.begin());
  // libavformat's header parser gives B-frames of such streams pts == dts and leaves the pts
  // of reference frames unset; a keyframe followed by B-frames in storage order is an open GOP
  // whose B-frames display before it.
  bool bFramesMarked = std::any_of(packets_.begin(), packets_.end(),
                                   [](const IndexedPacket& p) { return p.pts == AV_NOPTS_VALUE; });
  auto leadingBFrames = [&](size_t key) {
    size_t n = 0;
    if (!bFramesMarked) return n;
    for (size_t i = key + 1; i < packets_.size() && !packets_[i].key; ++i) {
      if (packets_[i].pts == AV_NOPTS_VALUE || packets_[i].pts != packets_[i].dts) break;
      ++n;
    }
    return n;
  };
  const size_t skippedAtStart = firstKey->closedGop ? 0 : leadingBFrames(first);
  for (size_t i = 0; i < packets_.size(); ++i) {
    packets_[i].slot = -1;
    if (i < first || !packets_[i].key) continue;
    size_t slot = i - first + (i == first ? skippedAtStart : leadingBFrames(i)) - skippedAtStart;
    packets_[i].slot = static_cast<int>(slot);
    keyframes_.push_back(static_cast<int>(i));
  }
  slotCount_ = packets_.size() - first - skippedAtStart;
  zeroTimestamp_ = firstKey->dts != AV_NOPTS_VALUE ? firstKey->dts : firstKey->pts;
}

void FrameIndex::DropUntrustedKeyframes(const AVCodecParameters* par, ContainerKind container) {
  if (container != ContainerKind::Avi || keyframes_.size() <= 1) return;
  const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
  if (desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY)) return;
  // An AVI that flags every chunk as a keyframe either has no index (libavformat then guesses
  // "key" for all) or an encoder that cannot tell; and Cinepak "keyframes" may update their
  // codebooks partially from earlier frames. Decoding from such a chunk does not give the
  // picture a linear decode gives, so only the first picture is a safe start.
  bool allKey =
      std::all_of(packets_.begin(), packets_.end(), [](const IndexedPacket& p) { return p.key; });
  if (allKey || par->codec_id == AV_CODEC_ID_CINEPAK) keyframes_.resize(1);
}

void FrameIndex::DeriveTiming(const AVStream* stream, ContainerKind container) {
  if (container == ContainerKind::Avi) {
    // An AVI stream ticks once per chunk: its time base is the frame time.
    avgTimePerFrame_ = ToMediaUnits(1, timeBase_);
  } else {
    avgTimePerFrame_ = RateToTimePerFrame(stream->avg_frame_rate);
    if (avgTimePerFrame_ <= 0) avgTimePerFrame_ = RateToTimePerFrame(stream->r_frame_rate);
  }
  if (identity_ == FrameIdentity::ByPacket && container != ContainerKind::Avi) {
    // Presentation times in slot order; slots are ranks, so these only decide the frame time.
    std::vector<int64_t> times(slotCount_);
    for (size_t n = 0; n < slotCount_; ++n)
      times[n] = ToMediaUnits(packets_[slotPictures_[n]].pts - zeroTimestamp_, timeBase_);
    int64_t meanStep = slotCount_ > 1 ? times.back() / static_cast<int64_t>(slotCount_ - 1) : 0;
    if (avgTimePerFrame_ <= 0) avgTimePerFrame_ = meanStep;
    // Constant rate: every step within 1% (plus one time-base tick) of the frame time.
    int64_t tolerance = avgTimePerFrame_ / 100 + ToMediaUnits(1, timeBase_);
    bool constantRate = true;
    for (size_t n = 1; n < slotCount_ && constantRate; ++n)
      constantRate = std::llabs(times[n] - times[n - 1] - avgTimePerFrame_) <= tolerance;
    if (!constantRate) {
      // Variable rate or gaps: the mean frame time over the pictures' whole span.
      const IndexedPacket& last = packets_[slotPictures_.back()];
      int64_t lastLength = last.duration > 0 ? ToMediaUnits(last.duration, timeBase_) : meanStep;
      int64_t span = times.back() + lastLength;
      avgTimePerFrame_ =
          (span + static_cast<int64_t>(slotCount_) / 2) / static_cast<int64_t>(slotCount_);
    }
  }
  if (avgTimePerFrame_ <= 0) avgTimePerFrame_ = kFallbackTimePerFrame;
  // Exactly frameCount frame times, so that duration / avgTimePerFrame gives the count back.
  duration_ = static_cast<int64_t>(slotCount_) * avgTimePerFrame_;
}

int64_t FrameIndex::SlotTime(size_t n) const {
  return static_cast<int64_t>(n) * avgTimePerFrame_;
}

size_t FrameIndex::SlotAt(int64_t mediaTime) const {
  if (mediaTime <= 0 || slotCount_ == 0) return 0;
  // Division first: t near INT64_MAX must not overflow.
  int64_t n = mediaTime / avgTimePerFrame_ +
              (mediaTime % avgTimePerFrame_ >= (avgTimePerFrame_ + 1) / 2 ? 1 : 0);
  return static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(slotCount_) - 1));
}

int64_t FrameIndex::ByteSeekTarget(int key) const {
  const int64_t pos = packets_[key].pos;
  for (int i = key - 1; i >= 0; --i)
    if (packets_[i].pos >= 0 && packets_[i].pos < pos) return packets_[i].pos;
  return 0;
}

int FrameIndex::KeyframeFor(size_t n, int before) const {
  if (n >= slotCount_) return -1;
  if (identity_ == FrameIdentity::ByPacket) {
    int picture = slotPictures_[n];
    int slot = packets_[picture].slot;
    auto it = std::upper_bound(keyframes_.begin(), keyframes_.end(), picture);
    while (it != keyframes_.begin()) {
      int k = *--it;
      if (before >= 0 && k >= before) continue;
      if (packets_[k].slot <= slot || packets_[k].closedGop) return k;
    }
    return -1;
  }
  // ByCount keyframe slots grow with their position: search, then step back past `before`.
  auto it = std::upper_bound(keyframes_.begin(), keyframes_.end(), static_cast<int>(n),
                             [this](int slot, int key) { return slot < packets_[key].slot; });
  while (it != keyframes_.begin()) {
    int k = *--it;
    if (before < 0 || k < before) return k;
  }
  return -1;
}

int FrameIndex::PacketAtPosition(int64_t pos) const {
  return Lookup(byPosition_, pos);
}

int FrameIndex::PacketAtDts(int64_t dts) const {
  return Lookup(byDts_, dts);
}

int FrameIndex::PacketAtPts(int64_t pts) const {
  return Lookup(byPts_, pts);
}

}  // namespace vkp::engine

#include "engine/frame_index.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>

#include "engine/input_file.h"
#include "engine/nearly_sorted.h"
#include "vkplatform/dshow.h"

namespace vkp::engine {

namespace {

// Frame time assumed for a stream that states no rate at all and has no timestamps.
constexpr int64_t kFallbackTimePerFrame = 400000;
// Bound on the slots of one stream: an AVI's empty chunks make slots without packets, and a
// damaged chunk number must not make billions of them.
constexpr int64_t kMaxSlots = static_cast<int64_t>(kMaxIndexedPackets);
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? kMaxTime : std::numeric_limits<int64_t>::min();
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? kMaxTime : std::numeric_limits<int64_t>::min();
}

// 100-ns units of `ticks`, saturating where the product does not fit (the rescale then
// answers INT64_MIN).
int64_t MediaTime(int64_t ticks, AVRational tb) {
  const int64_t units = ToMediaUnits(ticks, tb);
  if (ticks > 0 && units < 0) return kMaxTime;
  return units;
}

int64_t SaturatingAbs(int64_t v) {
  return v == std::numeric_limits<int64_t>::min() ? kMaxTime : std::llabs(v);
}

// The packet with one field (position, dts or pts) equal to a key. When every packet has the
// field and it strictly increases in decode order (positions and decode times nearly always
// do), the packets are the sorted table themselves and none is built: a long file's index
// then costs no copy of its keys. When only some packets lack the field (a program stream's
// parser emits a few pictures with no position) and the others strictly increase, the table is
// the numbers of those others, made in one pass with nothing to sort. Otherwise the table is
// sorted (key, packet) pairs. Either table is built at the first lookup, not with the index:
// presentation times are only asked for when a picture's position is unknown, and an open of a
// long file would otherwise sort hundreds of thousands of them for nothing.
// Threading: any thread may look up; the first lookup builds the table once for all.
class KeyLookup {
 public:
  enum class Order { Unsorted, Increasing, IncreasingWhereKnown };

  // Packets whose field is below `lowest` have none (-1 positions, AV_NOPTS_VALUE times).
  KeyLookup(int64_t IndexedPacket::*field, int64_t lowest) : field_(field), lowest_(lowest) {}
  // A copy keeps the settings; its table is built again from the copy's packets when needed.
  KeyLookup(const KeyLookup& other)
      : field_(other.field_), lowest_(other.lowest_), order_(other.order_) {}
  KeyLookup& operator=(const KeyLookup&) = delete;

  void SetOrder(Order order) { order_ = order; }
  // IncreasingWhereKnown: the packets with the field, in order, found by the caller's own scan
  // (before any lookup).
  void SetKnown(std::vector<int> known) {
    ownKnown_ = std::move(known);
    known_ = ownKnown_;
    given_ = true;
  }
  // The same, read in place from memory the caller keeps alive as long as this lookup.
  void SetKnownView(std::span<const int> known) {
    known_ = known;
    given_ = true;
  }
  // The packets with the field once given or built (IncreasingWhereKnown), else empty.
  std::span<const int> known() const { return known_; }
  Order order() const { return order_; }
  int64_t lowest() const { return lowest_; }

  int Find(std::span<const IndexedPacket> packets, int64_t key) const {
    if (order_ == Order::Increasing) {
      auto it =
          std::lower_bound(packets.begin(), packets.end(), key,
                           [this](const IndexedPacket& p, int64_t k) { return p.*field_ < k; });
      return it != packets.end() && (*it).*field_ == key ? static_cast<int>(it - packets.begin())
                                                         : -1;
    }
    if (!given_) std::call_once(built_, [&] { Build(packets); });
    if (order_ == Order::IncreasingWhereKnown) {
      auto it = std::lower_bound(known_.begin(), known_.end(), key,
                                 [&](int i, int64_t k) { return packets[i].*field_ < k; });
      return it != known_.end() && packets[*it].*field_ == key ? *it : -1;
    }
    auto it = std::lower_bound(table_.begin(), table_.end(), std::make_pair(key, -1));
    return it != table_.end() && it->first == key ? it->second : -1;
  }

  // Bytes the table takes once built (counted from the start, for the bound of a cache).
  size_t TableBytes(size_t packetCount) const {
    switch (order_) {
      case Order::Increasing:
        return 0;
      case Order::IncreasingWhereKnown:
        return packetCount * sizeof(int);
      case Order::Unsorted:
        break;
    }
    return packetCount * sizeof(std::pair<int64_t, int>);
  }

 private:
  void Build(std::span<const IndexedPacket> packets) const {
    if (order_ == Order::IncreasingWhereKnown) {
      ownKnown_.reserve(packets.size());
      for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i].*field_ >= lowest_) ownKnown_.push_back(static_cast<int>(i));
      known_ = ownKnown_;
      return;
    }
    table_.reserve(packets.size());
    for (size_t i = 0; i < packets.size(); ++i)
      if (packets[i].*field_ >= lowest_)
        table_.emplace_back(packets[i].*field_, static_cast<int>(i));
    SortNearlySorted(table_.begin(), table_.end());
    // A key shared by two packets identifies neither: drop both. In place: entry i is only
    // overwritten from iteration i on, after it was compared.
    const size_t n = table_.size();
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      bool dup = (i > 0 && table_[i - 1].first == table_[i].first) ||
                 (i + 1 < n && table_[i + 1].first == table_[i].first);
      if (!dup) table_[kept++] = table_[i];
    }
    table_.resize(kept);
  }

  int64_t IndexedPacket::*const field_;
  const int64_t lowest_;
  Order order_ = Order::Unsorted;
  bool given_ = false;  // known_ came with SetKnown or SetKnownView
  mutable std::once_flag built_;
  mutable std::vector<std::pair<int64_t, int>> table_;  // sorted (key, packet): Unsorted
  // Packets with the field, in order (IncreasingWhereKnown): known_ reads ownKnown_ or memory
  // the tables keep alive.
  mutable std::vector<int> ownKnown_;
  mutable std::span<const int> known_;
};

constexpr int64_t kAnyTime = AV_NOPTS_VALUE + 1;

int64_t RateToTimePerFrame(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return 0;
  return ToMediaUnits(1, av_inv_q(rate));
}

}  // namespace

struct FrameIndex::Tables {
  FrameIdentity identity = FrameIdentity::ByPacket;
  // While numbering, the tables' own vectors; afterwards every reader goes through the views,
  // which show either those vectors or memory `backing` keeps alive (a mapped index file).
  BigArray<IndexedPacket> packets;                      // decode order
  std::vector<Palette> palettes;                        // see FrameIndex::palettes
  std::vector<std::pair<int64_t, int64_t>> dataRanges;  // see PacketList
  std::vector<int> slotPictures;                        // ByPacket: slot -> packet
  std::vector<int> keyframes;                           // packet indices with a known slot
  // Every packet a keyframe shown in a slot of its own, in order (an intra-only AVI): the two
  // tables above are then left empty and read as counting ones (see PacketNumbers).
  bool countingSlots = false, countingKeys = false;
  std::span<const IndexedPacket> packetView;
  PacketNumbers slotView, keyView;
  std::shared_ptr<const void> backing;
  KeyLookup byPosition{&IndexedPacket::pos, 0};
  KeyLookup byDts{&IndexedPacket::dts, kAnyTime};
  KeyLookup byPts{&IndexedPacket::pts, kAnyTime};
  bool ptsAllKnown = false;  // every packet has a presentation time (BuildLookups)
  size_t slotCount = 0;
  int64_t avgTimePerFrame = 0;
  int64_t duration = 0;
  int64_t zeroTimestamp = 0;
  AVRational timeBase{1, 1};
  mutable std::atomic<bool> picturesDecode{false};
  mutable std::atomic<IndexSource> source{IndexSource::Pass};

  // A copy to derive another numbering from (owning its vectors); the flags carry their values.
  std::shared_ptr<Tables> Copy() const;
  // Points the views at the tables' own vectors (after numbering, or a derivation changed them).
  void ViewOwn() {
    packetView = packets;
    slotView = countingSlots ? PacketNumbers::Counting(slotCount) : PacketNumbers(slotPictures);
    keyView = countingKeys ? PacketNumbers::Counting(packets.size()) : PacketNumbers(keyframes);
  }
  size_t KeyframeCount() const { return countingKeys ? packets.size() : keyframes.size(); }
  // The first keyframe in decode order; the first packet is made one when none is flagged.
  BigArray<IndexedPacket>::iterator FirstKeyframe();
  void BuildLookups();
  void NumberByPacket(ContainerKind container);
  bool NumberInOwnSlots();
  void NumberByCount();
  void DeriveTiming(const StreamTraits& traits);
  void DropUntrustedKeyframes(const StreamTraits& traits);
};

HRESULT FrameIndex::Build(AVFormatContext* ctx, int streamIndex, ContainerKind container,
                          FrameIndex* index, size_t maxPackets) {
  *index = FrameIndex();
  PacketList list;
  if (HRESULT hr = ReadPackets(ctx, streamIndex, container, maxPackets, &list); FAILED(hr))
    return hr;
  return Number(std::move(list), TraitsOf(ctx->streams[streamIndex], container), index);
}

HRESULT FrameIndex::Number(PacketList list, const StreamTraits& traits, FrameIndex* index) {
  *index = FrameIndex();
  if (list.packets.empty()) return VFW_E_INVALID_FILE_FORMAT;
  auto t = std::make_shared<Tables>();
  t->packets = std::move(list.packets);
  t->palettes = std::move(list.palettes);
  t->dataRanges = std::move(list.dataRanges);
  t->timeBase = traits.timeBase;
  if (t->timeBase.num <= 0 || t->timeBase.den <= 0) t->timeBase = AVRational{1, 1};

  t->BuildLookups();
  const bool allHavePts = t->ptsAllKnown;  // told by the scan of the keys, in the same pass
  const AVCodecDescriptor* desc = avcodec_descriptor_get(traits.codec);
  bool mayReorder = desc && (desc->props & AV_CODEC_PROP_REORDER);
  if (traits.container == ContainerKind::Avi)
    t->identity = mayReorder ? FrameIdentity::ByCount : FrameIdentity::ByPacket;
  else
    t->identity = allHavePts ? FrameIdentity::ByPacket : FrameIdentity::ByCount;

  if (t->identity == FrameIdentity::ByPacket)
    t->NumberByPacket(traits.container);
  else
    t->NumberByCount();
  if (t->slotCount == 0) return VFW_E_INVALID_FILE_FORMAT;
  t->DropUntrustedKeyframes(traits);
  t->DeriveTiming(traits);
  t->ViewOwn();
  index->tables_ = std::move(t);
  return S_OK;
}

namespace {

// The order of one key over the packets, fed one value at a time.
struct OrderScan {
  explicit OrderScan(int64_t lowest) : lowest(lowest) {}
  void Add(int64_t v) {
    const bool known = v >= lowest;
    increasing &= !known || last < v;
    all &= known;
    last = known ? v : last;
  }
  KeyLookup::Order Result() const {
    if (!increasing) return KeyLookup::Order::Unsorted;
    return all ? KeyLookup::Order::Increasing : KeyLookup::Order::IncreasingWhereKnown;
  }
  int64_t lowest;
  int64_t last = std::numeric_limits<int64_t>::min();
  bool increasing = true, all = true;
};

}  // namespace

void FrameIndex::Tables::BuildLookups() {
  // One pass tells the order of every key (each further pass over a long file's packets costs
  // about as much as the table it would build).
  OrderScan positions(byPosition.lowest()), dtss(byDts.lowest()), ptss(byPts.lowest());
  // The packets with a position, once one lacks it (a program stream's parser leaves a few
  // pictures without): the table of positions then, should the others increase, and the first
  // frame's lookup needs it at once.
  std::vector<int> positioned;
  bool someUnpositioned = false;
  for (size_t i = 0; i < packets.size(); ++i) {
    const IndexedPacket& p = packets[i];
    positions.Add(p.pos);
    dtss.Add(p.dts);
    ptss.Add(p.pts);
    if (p.pos >= byPosition.lowest()) {
      if (someUnpositioned) positioned.push_back(static_cast<int>(i));
    } else if (!someUnpositioned) {
      someUnpositioned = true;
      positioned.reserve(packets.size());
      positioned.resize(i);
      std::iota(positioned.begin(), positioned.end(), 0);
    }
  }
  ptsAllKnown = ptss.all;
  byPosition.SetOrder(positions.Result());
  if (positions.Result() == KeyLookup::Order::IncreasingWhereKnown) {
    byPosition.SetKnown(std::move(positioned));
  }
  byDts.SetOrder(dtss.Result());
  byPts.SetOrder(ptss.Result());
}

BigArray<IndexedPacket>::iterator FrameIndex::Tables::FirstKeyframe() {
  auto firstKey =
      std::find_if(packets.begin(), packets.end(), [](const IndexedPacket& p) { return p.key; });
  // A demuxer that flags no keyframe at all: only the first packet is a safe start.
  if (firstKey == packets.end()) {
    packets.front().key = true;
    firstKey = packets.begin();
  }
  return firstKey;
}

void FrameIndex::Tables::NumberByPacket(ContainerKind container) {
  const bool avi = container == ContainerKind::Avi;
  // An AVI of a codec that never reorders shows every chunk, from the first, whatever the
  // index says of keyframes: a decode of the whole file starts there (a damaged or missing
  // index leaves the first pictures unflagged, and they are pictures all the same).
  if (avi) packets.front().key = true;
  if (avi && NumberInOwnSlots()) return;
  const auto firstKey = FirstKeyframe();
  auto stamp = [avi](const IndexedPacket& p) {
    return avi || p.pts == AV_NOPTS_VALUE ? p.dts : p.pts;
  };
  const size_t first = static_cast<size_t>(firstKey - packets.begin());
  const int64_t keyStamp = stamp(*firstKey);
  // Presentable: from the first keyframe on, not flagged for discarding, and not displayed
  // before it unless its GOP is closed (the leading pictures of an open GOP at the start
  // cannot be decoded, the decoder drops them).
  std::vector<int> shown;
  shown.reserve(packets.size());
  // Keyframes flagged for discarding (an edit that starts after them) are never shown but
  // are where decoding the first shown pictures starts.
  std::vector<bool> hiddenKey(packets.size(), false);
  zeroTimestamp = keyStamp;
  for (size_t i = 0; i < packets.size(); ++i) {
    IndexedPacket& p = packets[i];
    bool presentable = i >= first && p.slot != -2 && stamp(p) != AV_NOPTS_VALUE &&
                       (stamp(p) >= keyStamp || (!avi && firstKey->closedGop));
    hiddenKey[i] = p.key && p.slot == -2 && i >= first;
    p.slot = -1;
    if (!presentable) continue;
    shown.push_back(static_cast<int>(i));
    zeroTimestamp = std::min(zeroTimestamp, stamp(p));
  }
  if (avi) {
    // Slot = chunk number counted from the first picture; gaps are empty chunks, which repeat
    // the picture before them.
    int64_t lastSlot = -1;
    slotPictures.reserve(shown.size());
    for (int i : shown) {
      int64_t slot = SaturatingSub(packets[i].dts, zeroTimestamp);
      if (slot <= lastSlot) continue;  // a repeated chunk number: keep the first picture
      if (slot >= kMaxSlots) break;    // the stream is delivered up to the bound
      packets[i].slot = static_cast<int>(slot);
      slotPictures.resize(static_cast<size_t>(slot),
                          slotPictures.empty() ? i : slotPictures.back());
      slotPictures.push_back(i);
      lastSlot = slot;
    }
  } else {
    SortNearlySorted(shown.begin(), shown.end(),
                     [&](int a, int b) { return packets[a].pts < packets[b].pts; });
    slotPictures.reserve(shown.size());
    for (int i : shown) {
      packets[i].slot = static_cast<int>(slotPictures.size());
      slotPictures.push_back(i);
    }
  }
  slotCount = slotPictures.size();
  // Sized for an intra-only film, where every packet is one, and cut to fit for any other.
  keyframes.reserve(packets.size());
  for (size_t i = 0; i < packets.size(); ++i)
    if (packets[i].key && (packets[i].slot >= 0 || hiddenKey[i]))
      keyframes.push_back(static_cast<int>(i));
  if (keyframes.size() < keyframes.capacity() / 2) keyframes.shrink_to_fit();
}

// An AVI whose every chunk is a keyframe, each a tick after the one before (what an intra-only
// film's index lists): slot n is packet n, as the numbering below would make it, without its
// tables of 180 000 entries that only restate the packet order on a two-hour film.
bool FrameIndex::Tables::NumberInOwnSlots() {
  const int64_t first = packets.front().dts;
  if (first == AV_NOPTS_VALUE || packets.size() > static_cast<size_t>(kMaxSlots)) return false;
  int64_t expected = first;
  for (const IndexedPacket& p : packets) {
    if (!p.key || p.slot == -2 || p.dts != expected || expected == INT64_MAX) return false;
    ++expected;
  }
  for (size_t i = 0; i < packets.size(); ++i) packets[i].slot = static_cast<int>(i);
  zeroTimestamp = first;
  slotCount = packets.size();
  countingSlots = countingKeys = true;
  return true;
}

void FrameIndex::Tables::NumberByCount() {
  const auto firstKey = FirstKeyframe();
  const size_t first = static_cast<size_t>(firstKey - packets.begin());
  // libavformat's header parser gives B-frames of such streams pts == dts and leaves the pts
  // of reference frames unset; a keyframe followed by B-frames in storage order is an open GOP
  // whose B-frames display before it.
  bool bFramesMarked = std::any_of(packets.begin(), packets.end(),
                                   [](const IndexedPacket& p) { return p.pts == AV_NOPTS_VALUE; });
  auto leadingBFrames = [&](size_t key) {
    size_t n = 0;
    if (!bFramesMarked) return n;
    for (size_t i = key + 1; i < packets.size() && !packets[i].key; ++i) {
      if (packets[i].pts == AV_NOPTS_VALUE || packets[i].pts != packets[i].dts) break;
      ++n;
    }
    return n;
  };
  const size_t skippedAtStart = firstKey->closedGop ? 0 : leadingBFrames(first);
  for (size_t i = 0; i < packets.size(); ++i) {
    packets[i].slot = -1;
    if (i < first || !packets[i].key) continue;
    size_t slot = i - first + (i == first ? skippedAtStart : leadingBFrames(i)) - skippedAtStart;
    packets[i].slot = static_cast<int>(slot);
    keyframes.push_back(static_cast<int>(i));
  }
  slotCount = packets.size() - first - skippedAtStart;
  zeroTimestamp = firstKey->dts != AV_NOPTS_VALUE ? firstKey->dts : firstKey->pts;
}

void FrameIndex::Tables::DropUntrustedKeyframes(const StreamTraits& traits) {
  if (traits.container != ContainerKind::Avi || KeyframeCount() <= 1) return;
  const AVCodecDescriptor* desc = avcodec_descriptor_get(traits.codec);
  if (desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY)) return;
  // An AVI that flags every chunk as a keyframe either has no index (libavformat then guesses
  // "key" for all) or an encoder that cannot tell; and Cinepak "keyframes" may update their
  // codebooks partially from earlier frames. Decoding from such a chunk does not give the
  // picture a linear decode gives, so only the first picture is a safe start.
  bool allKey =
      std::all_of(packets.begin(), packets.end(), [](const IndexedPacket& p) { return p.key; });
  if (allKey || traits.codec == AV_CODEC_ID_CINEPAK) {
    if (countingKeys) {
      countingKeys = false;
      keyframes.assign(1, 0);  // the first packet, as the counting table began
    } else {
      keyframes.resize(1);
    }
  }
}

// Chunks a picture of an AVI may span on average (itself and the empty ones after it) and
// still set the frame time.
constexpr int64_t kMaxChunksEach = 16;

void FrameIndex::Tables::DeriveTiming(const StreamTraits& traits) {
  if (traits.container == ContainerKind::Avi) {
    // An AVI stream ticks once per chunk: its time base is the frame time.
    avgTimePerFrame = MediaTime(1, timeBase);
    // Empty chunks between the pictures of a stream numbered by their count (a remux that
    // doubled the chunk rate, a capture's dropped frames) are no pictures of it: its frame time
    // is then the mean step between its pictures, or its duration would be that of the
    // pictures alone.
    if (identity == FrameIdentity::ByCount && !keyframes.empty()) {
      const size_t first = static_cast<size_t>(keyframes.front());
      const int64_t firstDts = packets[first].dts;
      int64_t lastDts = firstDts;
      bool known = firstDts != AV_NOPTS_VALUE;
      for (size_t i = first; i < packets.size() && known; ++i) {
        known = packets[i].dts != AV_NOPTS_VALUE;
        lastDts = std::max(lastDts, packets[i].dts);
      }
      const auto steps = static_cast<int64_t>(packets.size() - first) - 1;
      const int64_t chunks = SaturatingSub(lastDts, firstDts);
      // At most a few empty chunks a picture: more is a damaged numbering, not a rate.
      if (known && steps > 0 && chunks > steps && chunks / steps <= kMaxChunksEach) {
        const int64_t span = MediaTime(chunks, timeBase);
        avgTimePerFrame = span / steps + (span % steps >= (steps + 1) / 2 ? 1 : 0);
      }
    }
  } else {
    avgTimePerFrame = RateToTimePerFrame(traits.avgFrameRate);
    if (avgTimePerFrame <= 0) avgTimePerFrame = RateToTimePerFrame(traits.rFrameRate);
  }
  if (identity == FrameIdentity::ByPacket && traits.container != ContainerKind::Avi) {
    // Presentation times in slot order; slots are ranks, so these only decide the frame time.
    // Timestamps are the demuxer's and may be anything: every sum saturates. Made as they are
    // needed: a long film's table of them cost more in page faults than in the making.
    auto timeOf = [this](size_t n) {
      return MediaTime(SaturatingSub(packets[slotPictures[n]].pts, zeroTimestamp), timeBase);
    };
    const int64_t lastTime = timeOf(slotCount - 1);
    int64_t meanStep = slotCount > 1 ? lastTime / static_cast<int64_t>(slotCount - 1) : 0;
    if (avgTimePerFrame <= 0) avgTimePerFrame = meanStep;
    // Constant rate: every step within 1% (plus one time-base tick) of the frame time.
    int64_t tolerance = SaturatingAdd(avgTimePerFrame / 100, MediaTime(1, timeBase));
    auto within = [&](int64_t step) {
      return SaturatingAbs(SaturatingSub(step, avgTimePerFrame)) <= tolerance;
    };
    // Every step the same number of ticks (and no time saturated): each step in media time is
    // then that step rounded, give or take the unit the rounding of its two ends can move it,
    // and no picture's time needs converting (a rescale each, a tenth of a long film's open).
    int64_t tickStep = 0;
    bool sameTicks = slotCount > 1 && lastTime >= 0 && lastTime < kMaxTime;
    for (size_t n = 1; n < slotCount && sameTicks; ++n) {
      int64_t step = 0;
      sameTicks = !__builtin_sub_overflow(packets[slotPictures[n]].pts,
                                          packets[slotPictures[n - 1]].pts, &step) &&
                  step >= 0 && (n == 1 || step == tickStep);
      tickStep = step;
    }
    const int64_t roundedStep = sameTicks ? MediaTime(tickStep, timeBase) : 0;
    bool constantRate =
        sameTicks && roundedStep < kMaxTime && within(roundedStep - 1) && within(roundedStep + 1);
    if (!constantRate) {
      constantRate = true;
      int64_t before = timeOf(0);
      for (size_t n = 1; n < slotCount && constantRate; ++n) {
        const int64_t now = timeOf(n);
        constantRate = within(SaturatingSub(now, before));
        before = now;
      }
    }
    if (!constantRate) {
      // Variable rate or gaps: the mean frame time over the pictures' whole span.
      const IndexedPacket& last = packets[slotPictures.back()];
      int64_t lastLength = last.duration > 0 ? MediaTime(last.duration, timeBase) : meanStep;
      int64_t span = SaturatingAdd(lastTime, lastLength);
      const int64_t count = static_cast<int64_t>(slotCount);
      avgTimePerFrame = span / count + (span % count >= (count + 1) / 2 ? 1 : 0);
    }
  }
  if (avgTimePerFrame <= 0) avgTimePerFrame = kFallbackTimePerFrame;
  // Exactly frameCount frame times, so that duration / avgTimePerFrame gives the count back; a
  // header frame time so long that the product does not fit in 64 bits (an AVI scale of
  // 2^32-1 over a rate of 1) is shortened to the longest that does.
  const int64_t count = static_cast<int64_t>(slotCount);
  avgTimePerFrame = std::min(avgTimePerFrame, kMaxTime / count);
  duration = count * avgTimePerFrame;
}

FrameIndex FrameIndex::FromDerived(std::shared_ptr<Tables> tables, size_t slotCount) {
  // The frame time stays unless the new count would overflow the duration.
  tables->slotCount = slotCount;
  const int64_t slots = static_cast<int64_t>(slotCount);
  tables->avgTimePerFrame = std::min(tables->avgTimePerFrame, kMaxTime / slots);
  tables->duration = slots * tables->avgTimePerFrame;
  tables->ViewOwn();
  FrameIndex index;
  index.tables_ = std::move(tables);
  return index;
}

std::shared_ptr<FrameIndex::Tables> FrameIndex::Tables::Copy() const {
  auto s = std::make_shared<Tables>();
  s->identity = identity;
  s->packets.assign(packetView.begin(), packetView.end());
  s->palettes = palettes;
  s->dataRanges = dataRanges;
  s->slotPictures = slotView.ToVector();
  s->keyframes = keyView.ToVector();
  s->byPosition.SetOrder(byPosition.order());
  s->byDts.SetOrder(byDts.order());
  s->byPts.SetOrder(byPts.order());
  s->ptsAllKnown = ptsAllKnown;
  s->slotCount = slotCount;
  s->avgTimePerFrame = avgTimePerFrame;
  s->duration = duration;
  s->zeroTimestamp = zeroTimestamp;
  s->timeBase = timeBase;
  s->picturesDecode.store(picturesDecode.load(std::memory_order_acquire));
  s->source.store(source.load(std::memory_order_acquire));
  return s;
}

FrameIndex FrameIndex::WithLeadingPictures(const std::vector<int>& shown) const {
  const Tables& t = *tables_;
  const size_t count = shown.size();
  if (count == 0 || t.slotCount + count > static_cast<size_t>(kMaxSlots)) return *this;
  if (t.identity == FrameIdentity::ByPacket)
    for (int id : shown)
      if (id < 0 || static_cast<size_t>(id) >= t.packetView.size() || t.packetView[id].slot >= 0)
        return *this;
  auto s = t.Copy();
  const int shift = static_cast<int>(count);
  // ByCount gives keyframes slots, ByPacket every shown packet: both move by the count.
  for (IndexedPacket& p : s->packets)
    if (p.slot >= 0) p.slot += shift;
  if (t.identity == FrameIdentity::ByPacket) {
    s->slotPictures = shown;
    for (size_t n = 0; n < count; ++n) s->packets[shown[n]].slot = static_cast<int>(n);
    for (size_t n = 0; n < t.slotView.size(); ++n) s->slotPictures.push_back(t.slotView[n]);
  }
  return FromDerived(std::move(s), t.slotCount + count);
}

FrameIndex FrameIndex::WithoutPictures(const std::vector<int>& dropped) const {
  const Tables& t = *tables_;
  if (t.identity != FrameIdentity::ByCount || t.keyView.empty()) return *this;
  const int first = t.keyView.front();
  auto counted = std::upper_bound(dropped.begin(), dropped.end(), first);
  const size_t drop = static_cast<size_t>(dropped.end() - counted);
  if (drop == 0 || drop >= t.slotCount) return *this;
  auto s = t.Copy();
  s->keyframes.clear();  // made again below, without the dropped ones
  // A keyframe's slot counts the pictures before it: less those that are none. A dropped
  // packet is no start either.
  for (size_t i = 0; i < t.keyView.size(); ++i) {
    const int k = t.keyView[i];
    if (std::binary_search(dropped.begin(), dropped.end(), k)) {
      s->packets[static_cast<size_t>(k)].slot = -1;
      continue;
    }
    const auto before = std::lower_bound(counted, dropped.end(), k) - counted;
    s->packets[static_cast<size_t>(k)].slot -= static_cast<int>(before);
    s->keyframes.push_back(k);
  }
  return FromDerived(std::move(s), t.slotCount - drop);
}

int FrameIndex::FirstKeyframe() const {
  return tables_->keyView.empty() ? -1 : tables_->keyView.front();
}

FrameIndex::FrameIndex() : tables_(std::make_shared<Tables>()) {}

FrameIdentity FrameIndex::identity() const {
  return tables_->identity;
}
std::span<const IndexedPacket> FrameIndex::packets() const {
  return tables_->packetView;
}
size_t FrameIndex::frameCount() const {
  return tables_->slotCount;
}
int64_t FrameIndex::avgTimePerFrame() const {
  return tables_->avgTimePerFrame;
}
int64_t FrameIndex::duration() const {
  return tables_->duration;
}
int64_t FrameIndex::zeroTimestamp() const {
  return tables_->zeroTimestamp;
}
int FrameIndex::PictureOfSlot(size_t n) const {
  return tables_->slotView[n];
}
const std::vector<Palette>& FrameIndex::palettes() const {
  return tables_->palettes;
}

size_t FrameIndex::MemoryBytes() const {
  const Tables& t = *tables_;
  const size_t n = t.packetView.size();
  return sizeof(Tables) + n * sizeof(IndexedPacket) + t.palettes.capacity() * sizeof(Palette) +
         t.dataRanges.capacity() * sizeof(std::pair<int64_t, int64_t>) +
         (t.slotView.stored().size() + t.keyView.stored().size()) * sizeof(int) +
         t.byPosition.TableBytes(n) + t.byDts.TableBytes(n) + t.byPts.TableBytes(n);
}

bool FrameIndex::PicturesDecode() const {
  return tables_->picturesDecode.load(std::memory_order_acquire);
}
void FrameIndex::NotePicturesDecode() const {
  tables_->picturesDecode.store(true, std::memory_order_release);
}

IndexSource FrameIndex::source() const {
  return tables_->source.load(std::memory_order_acquire);
}
void FrameIndex::NoteSource(IndexSource source) const {
  tables_->source.store(source, std::memory_order_release);
}

int64_t FrameIndex::SlotTime(size_t n) const {
  return static_cast<int64_t>(n) * tables_->avgTimePerFrame;
}

size_t FrameIndex::SlotAt(int64_t mediaTime) const {
  const Tables& t = *tables_;
  if (mediaTime <= 0 || t.slotCount == 0) return 0;
  // Division first: t near INT64_MAX must not overflow. Half a frame time rounded up without
  // adding 1 to it: a one-frame index from the disk cache may have a frame time of INT64_MAX.
  const int64_t half = t.avgTimePerFrame / 2 + t.avgTimePerFrame % 2;
  int64_t n = mediaTime / t.avgTimePerFrame + (mediaTime % t.avgTimePerFrame >= half ? 1 : 0);
  return static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(t.slotCount) - 1));
}

int64_t FrameIndex::ByteSeekTarget(int key) const {
  const auto packets = tables_->packetView;
  const int64_t pos = packets[key].pos;
  for (int i = key - 1; i >= 0; --i)
    if (packets[i].pos >= 0 && packets[i].pos < pos) return packets[i].pos;
  return 0;
}

int FrameIndex::KeyframeFor(size_t n, int before) const {
  const Tables& t = *tables_;
  if (n >= t.slotCount) return -1;
  if (t.identity == FrameIdentity::ByPacket) {
    int picture = t.slotView[n];
    int slot = t.packetView[picture].slot;
    for (size_t at = t.keyView.UpperBound(picture); at > 0;) {
      const int k = t.keyView[--at];
      if (before >= 0 && k >= before) continue;
      if (t.packetView[k].slot <= slot || t.packetView[k].closedGop) return k;
    }
    return -1;
  }
  // ByCount keyframe slots grow with their position: search, then step back past `before`.
  for (size_t at = t.keyView.UpperBound(
           static_cast<int>(n), [&t](int slot, int key) { return slot < t.packetView[key].slot; });
       at > 0;) {
    const int k = t.keyView[--at];
    if (before < 0 || k < before) return k;
  }
  return -1;
}

int FrameIndex::PacketAtPosition(int64_t pos) const {
  return tables_->byPosition.Find(tables_->packetView, pos);
}

int FrameIndex::PacketAtDts(int64_t dts) const {
  return tables_->byDts.Find(tables_->packetView, dts);
}

int FrameIndex::PacketAtPts(int64_t pts) const {
  return tables_->byPts.Find(tables_->packetView, pts);
}

bool FrameIndex::OutsideStreamData(int64_t pos) const {
  return !InDataRanges(tables_->dataRanges, pos);
}

FrameIndex::Layout FrameIndex::Laid() const {
  const Tables& t = *tables_;
  Layout l;
  l.identity = t.identity;
  l.slotCount = t.slotCount;
  l.avgTimePerFrame = t.avgTimePerFrame;
  l.duration = t.duration;
  l.zeroTimestamp = t.zeroTimestamp;
  l.timeBase = t.timeBase;
  l.positionOrder = static_cast<uint8_t>(t.byPosition.order());
  l.dtsOrder = static_cast<uint8_t>(t.byDts.order());
  l.ptsOrder = static_cast<uint8_t>(t.byPts.order());
  l.ptsAllKnown = t.ptsAllKnown;
  l.packets = t.packetView;
  // Tables that only count the packets are laid as counting: an intra-only film's index is
  // then stored without them.
  auto laid = [&t](const PacketNumbers& numbers) {
    return PacketNumbers::AreCounting(numbers.stored(), t.packetView.size())
               ? PacketNumbers::Counting(numbers.size())
               : numbers;
  };
  l.slotPictures = laid(t.slotView);
  l.keyframes = laid(t.keyView);
  if (t.byPosition.order() == KeyLookup::Order::IncreasingWhereKnown) {
    // Built now if the numbering did not need it: a loaded index must not have to.
    t.byPosition.Find(t.packetView, -1);
    l.positioned = t.byPosition.known();
  }
  l.palettes = t.palettes;
  l.dataRanges = t.dataRanges;
  return l;
}

namespace {

// Whether `v` holds packet numbers below `count` in strictly increasing order.
// Four ints at a time, as the vector units take them: a long film's tables are checked on every
// open of it from the disk cache, and one int at a time cost a fifth of that open.
using FourInts = int32_t __attribute__((vector_size(16)));
using FourUints = uint32_t __attribute__((vector_size(16)));

bool NoneSet(FourInts v) {
  return (v[0] | v[1] | v[2] | v[3]) == 0;
}

// Whether `v` holds packet numbers below `count` in strictly increasing order.
bool IncreasingBelow(std::span<const int> v, size_t count) {
  if (v.empty()) return true;
  bool ok = v[0] >= 0;
  FourInts notAbove = {};
  size_t i = 1;
  for (; i + 4 <= v.size(); i += 4) {
    FourInts now, before;
    std::memcpy(&now, &v[i], 16);
    std::memcpy(&before, &v[i - 1], 16);
    notAbove |= now <= before;
  }
  for (; i < v.size(); ++i) ok &= v[i] > v[i - 1];
  return ok && NoneSet(notAbove) && static_cast<size_t>(v.back()) < count;
}

// Whether every element of `v` is a packet number below `count`.
bool AllBelow(std::span<const int> v, size_t count) {
  const auto below = static_cast<uint32_t>(count);  // unsigned: a negative number is refused too
  FourInts notBelow = {};
  size_t i = 0;
  for (; i + 4 <= v.size(); i += 4) {
    FourUints now;
    std::memcpy(&now, &v[i], 16);
    notBelow |= now >= below;
  }
  bool ok = true;
  for (; i < v.size(); ++i) ok &= static_cast<uint32_t>(v[i]) < below;
  return ok && NoneSet(notBelow);
}

}  // namespace

bool FrameIndex::FromLayout(const Layout& l, std::shared_ptr<const void> backing,
                            FrameIndex* index) {
  const size_t packets = l.packets.size();
  constexpr uint8_t kOrders = 3;
  if (packets == 0 || packets > kMaxIndexedPackets || l.slotCount == 0 ||
      l.slotCount > static_cast<uint64_t>(kMaxSlots) || l.avgTimePerFrame <= 0 ||
      l.avgTimePerFrame > kMaxTime / static_cast<int64_t>(l.slotCount) ||
      l.duration != static_cast<int64_t>(l.slotCount) * l.avgTimePerFrame || l.timeBase.num <= 0 ||
      l.timeBase.den <= 0 || l.positionOrder >= kOrders || l.dtsOrder >= kOrders ||
      l.ptsOrder >= kOrders)
    return false;
  const auto positionOrder = static_cast<KeyLookup::Order>(l.positionOrder);
  // A counting table is every packet in order: within the packets and increasing as it is.
  if ((l.slotPictures.counting() && l.slotPictures.size() != packets) ||
      (l.keyframes.counting() && l.keyframes.size() != packets))
    return false;
  if (l.identity == FrameIdentity::ByPacket) {
    if (l.slotPictures.size() != l.slotCount) return false;
    if (!AllBelow(l.slotPictures.stored(), packets)) return false;
  } else if (l.identity != FrameIdentity::ByCount || !l.slotPictures.empty()) {
    return false;
  }
  if (!IncreasingBelow(l.keyframes.stored(), packets) || !IncreasingBelow(l.positioned, packets) ||
      (positionOrder != KeyLookup::Order::IncreasingWhereKnown && !l.positioned.empty()))
    return false;
  auto t = std::make_shared<Tables>();
  t->identity = l.identity;
  t->packetView = l.packets;
  t->slotView = l.slotPictures;
  t->keyView = l.keyframes;
  t->palettes.assign(l.palettes.begin(), l.palettes.end());
  t->dataRanges.assign(l.dataRanges.begin(), l.dataRanges.end());
  t->byPosition.SetOrder(positionOrder);
  if (positionOrder == KeyLookup::Order::IncreasingWhereKnown)
    t->byPosition.SetKnownView(l.positioned);
  t->byDts.SetOrder(static_cast<KeyLookup::Order>(l.dtsOrder));
  t->byPts.SetOrder(static_cast<KeyLookup::Order>(l.ptsOrder));
  t->ptsAllKnown = l.ptsAllKnown;
  t->slotCount = static_cast<size_t>(l.slotCount);
  t->avgTimePerFrame = l.avgTimePerFrame;
  t->duration = l.duration;
  t->zeroTimestamp = l.zeroTimestamp;
  t->timeBase = l.timeBase;
  t->backing = std::move(backing);
  index->tables_ = std::move(t);
  return true;
}

}  // namespace vkp::engine

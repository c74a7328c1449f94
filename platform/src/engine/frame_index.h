// The frame index of one video stream, built in a single demux pass with no decoding: every
// packet in decode order, the keyframes, and the presentation slots. Slot n is the n-th picture
// in presentation order (AVI: the n-th chunk, where an empty chunk repeats the picture before
// it); its media time is n x frame time, whatever gaps or rate changes the timestamps have.
// It is what proves positions after a seek: decoded frames are identified against it.
//
// Two ways of identifying a decoded frame, chosen per stream at build time:
//  - ByPacket: every packet has a trustworthy presentation time (most containers, and AVI
//    with codecs that never reorder). A decoded frame is the packet it came from (found by
//    the packet's byte position, which FFmpeg carries onto the frame), and the packet's
//    presentation slot is the rank of its timestamp.
//  - ByCount: the container has no real presentation times (AVI and other VfW-style storage
//    of B-frame codecs such as H.264 and MPEG-4 ASP), or a packet lacks its presentation time
//    (MPEG program streams whose muxer left a PES without one). The keyframe we decode from is
//    found by its position, its slot is its decode-order number plus the B-frames stored right
//    after it that display before it (open GOP), and later frames are numbered in output order
//    from it.
//
// Ownership: a value whose copies share one immutable set of tables (so that a cache of
// indexes and several engines can hold the same one). The tables are either the index's own or
// laid out in memory it keeps alive (an index file mapped by the disk cache), read in place so
// that loading a long file's index costs no copy of it. Threading: immutable after Build; any
// thread may read it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/packet_list.h"
#include "engine/packet_numbers.h"

namespace vkp::engine {

enum class FrameIdentity { ByPacket, ByCount };

// Where an index's packets came from: a demux pass, the container's own index, or the disk
// cache of earlier passes.
enum class IndexSource { Pass, Container, DiskCache };

class FrameIndex {
 public:
  // Reads the packets of `streamIndex` from the current position of `ctx` (ReadPackets) and
  // numbers them. Fails with VFW_E_INVALID_FILE_FORMAT when the stream holds no picture.
  static HRESULT Build(AVFormatContext* ctx, int streamIndex, ContainerKind container,
                       FrameIndex* index, size_t maxPackets = kMaxIndexedPackets);
  // Numbers the pictures of `list` (decode order, as ReadPackets gives them). Fails with
  // VFW_E_INVALID_FILE_FORMAT when no packet is a picture that can be shown.
  static HRESULT Number(PacketList list, const StreamTraits& traits, FrameIndex* index);
  static constexpr size_t kMaxIndexedPackets = engine::kMaxIndexedPackets;

  // This index with the pictures a decoder shows, decoding the stream from its start, before
  // the picture of the first keyframe: `shown` are their packets in output order (-1 where a
  // picture's packet is unknown). A damaged file can lose the flag of its first keyframe; its
  // first pictures still decode (as they do for ffmpeg) and every later one keeps its place
  // only if they are counted. They have no keyframe to start from: they are counted, not
  // made. ByPacket needs every packet known and not yet shown; otherwise (and with nothing
  // shown) the index is returned as it is.
  FrameIndex WithLeadingPictures(const std::vector<int>& shown) const;
  // ByCount: this index without the pictures of `packets` (sorted), packets the decoder makes
  // no picture of (MPEG-4 placeholders of skipped pictures, when the stream is not packed).
  // The index as it is for ByPacket or when none of them is counted.
  FrameIndex WithoutPictures(const std::vector<int>& packets) const;
  // The first packet decoding starts from (-1 when none).
  int FirstKeyframe() const;

  // An empty index (no frames). Copies share the same immutable tables: copying is cheap.
  FrameIndex();

  FrameIdentity identity() const;
  std::span<const IndexedPacket> packets() const;
  size_t frameCount() const;
  // The stream's frame time when every presentation step keeps to it, else the mean step
  // (variable rate); never 0. duration() is exactly frameCount() x avgTimePerFrame(): a frame
  // time so long that the product would overflow is shortened until it fits.
  int64_t avgTimePerFrame() const;
  int64_t duration() const;
  // Stream timestamp of slot 0 (media time 0), in the stream's time base.
  int64_t zeroTimestamp() const;
  // Bytes the index holds, for the bound of a cache of indexes.
  size_t MemoryBytes() const;
  // Whether a decoder has made a picture of this stream: the one fact about the file learnt
  // after the build, shared by the copies (so a cached index remembers it). Any thread.
  bool PicturesDecode() const;
  void NotePicturesDecode() const;

  // Where the packets came from (Pass unless noted otherwise by whoever made the index).
  IndexSource source() const;
  void NoteSource(IndexSource source) const;

  // Media time of slot n: n x avgTimePerFrame (100 ns, slot 0 at 0).
  int64_t SlotTime(size_t n) const;
  // The slot shown at media time t: the nearest one, round(t / avgTimePerFrame), so that a
  // caller asking for n x avgTimePerFrame (in any rounding) gets slot n. Clamped to
  // [0, frameCount).
  size_t SlotAt(int64_t mediaTime) const;
  // ByPacket: the packet whose picture slot n shows.
  int PictureOfSlot(size_t n) const;
  // The keyframe to decode from so that slot n is produced, strictly before packet
  // `before` in decode order when `before` >= 0 (to retry further back). -1 if none.
  int KeyframeFor(size_t n, int before) const;
  // Where a byte seek must go so that packet `key` comes out of the demuxer whole: the
  // position of the closest earlier packet that starts before it (0 when none). Landing on
  // the packet's own position is not enough in MPEG program streams: the PES there usually
  // opens with the tail of the previous picture, and a parser starting afresh emits that
  // tail under the packet's position and timestamps, then the picture with neither.
  int64_t ByteSeekTarget(int key) const;
  // The packet at byte position `pos`, -1 if unknown (or positions are not unique).
  int PacketAtPosition(int64_t pos) const;
  // The packet with decode timestamp `dts`, -1 if unknown.
  int PacketAtDts(int64_t dts) const;
  // The packet with presentation timestamp `pts`, -1 if unknown.
  int PacketAtPts(int64_t pts) const;
  // Whether a demuxed packet at byte position `pos` is not stream data at all (an AVI chunk
  // the demuxer found past the data list, when it scans a file whose index it cannot use):
  // the index left it out, and a decoder must not see it either (a frame-threaded one
  // reports its error in place of a real picture's).
  bool OutsideStreamData(int64_t pos) const;

  // Palettes carried by the stream's packets (1024 bytes each), so that a seek can restore
  // the one in effect at the keyframe it decodes from.
  const std::vector<Palette>& palettes() const;

  // The numbered tables as flat arrays: what the disk cache stores, and what it hands back to
  // FromLayout. The orders are those of the lookups by position, dts and pts (0 unsorted, 1
  // increasing, 2 increasing where known); `positioned` is the packets with a position when
  // the position order is 2 (else empty). The slot and keyframe tables may be counting ones
  // (every packet in order), which is what an intra-only film's are.
  struct Layout {
    FrameIdentity identity = FrameIdentity::ByPacket;
    uint64_t slotCount = 0;
    int64_t avgTimePerFrame = 0;
    int64_t duration = 0;
    int64_t zeroTimestamp = 0;
    AVRational timeBase{1, 1};
    uint8_t positionOrder = 0, dtsOrder = 0, ptsOrder = 0;
    bool ptsAllKnown = false;
    std::span<const IndexedPacket> packets;
    PacketNumbers slotPictures, keyframes;
    std::span<const int32_t> positioned;
    std::span<const Palette> palettes;
    std::span<const std::pair<int64_t, int64_t>> dataRanges;
  };
  Layout Laid() const;
  // An index reading `layout` in place; `backing` owns the memory its spans point into (the
  // palettes and data ranges are copied). Every table is checked against the others first, so
  // that no lookup can leave them (the packets' own fields are the caller's to check: a bool
  // read from foreign bytes must be 0 or 1 before it is one). False, with *index untouched,
  // when they do not fit together.
  static bool FromLayout(const Layout& layout, std::shared_ptr<const void> backing,
                         FrameIndex* index);

 private:
  struct Tables;
  // An index over tables derived from this one's, with `slotCount` frames.
  static FrameIndex FromDerived(std::shared_ptr<Tables> tables, size_t slotCount);
  std::shared_ptr<const Tables> tables_;
};

}  // namespace vkp::engine

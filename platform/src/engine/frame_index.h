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
// Ownership: a plain value, owned by its engine. Threading: immutable after Build.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ffmpeg_ptr.h"
#include "engine/media_engine.h"

namespace vkp::engine {

struct IndexedPacket {
  int64_t pts = AV_NOPTS_VALUE;  // stream time base, as demuxed
  int64_t dts = AV_NOPTS_VALUE;
  int64_t pos = -1;  // byte position in the file, -1 when the demuxer has none
  int64_t duration = 0;
  int size = 0;  // bytes: a packet found again after a seek must have the same size, which
                 // tells it from a fragment a resynchronising parser emits at the seek point
  bool key = false;
  int slot = -1;           // ByPacket: first slot showing this picture, -1 if never shown
                           // ByCount: set for keyframes only (the slot decoding from it starts at)
  int palette = -1;        // index into FrameIndex::palettes of the palette in effect here
  bool closedGop = false;  // MPEG-1/2 keyframe whose GOP needs nothing before it, so the
                           // B-frames stored after it that display before it decode from it
};

enum class FrameIdentity { ByPacket, ByCount };

class FrameIndex {
 public:
  // Reads `streamIndex` from the current position of `ctx` (the start, after opening; other
  // streams are skipped by the demuxer), at most `maxPackets` of its packets, and leaves `ctx`
  // positioned anywhere. Fails with VFW_E_INVALID_FILE_FORMAT when the stream holds no
  // picture.
  static HRESULT Build(AVFormatContext* ctx, int streamIndex, ContainerKind container,
                       FrameIndex* index, size_t maxPackets = kMaxIndexedPackets);
  // Bound on the index: 4 million packets (about 37 hours at 30 fps, ~250 MB of index). A
  // longer stream is indexed, and delivered, up to there.
  static constexpr size_t kMaxIndexedPackets = 4'000'000;

  FrameIdentity identity() const { return identity_; }
  const std::vector<IndexedPacket>& packets() const { return packets_; }
  size_t frameCount() const { return slotCount_; }
  // The stream's frame time when every presentation step keeps to it, else the mean step
  // (variable rate); never 0. duration() is exactly frameCount() x avgTimePerFrame().
  int64_t avgTimePerFrame() const { return avgTimePerFrame_; }
  int64_t duration() const { return duration_; }
  // Stream timestamp of slot 0 (media time 0), in the stream's time base.
  int64_t zeroTimestamp() const { return zeroTimestamp_; }

  // Media time of slot n: n x avgTimePerFrame (100 ns, slot 0 at 0).
  int64_t SlotTime(size_t n) const;
  // The slot shown at media time t: the nearest one, round(t / avgTimePerFrame), so that a
  // caller asking for n x avgTimePerFrame (in any rounding) gets slot n. Clamped to
  // [0, frameCount).
  size_t SlotAt(int64_t mediaTime) const;
  // ByPacket: the packet whose picture slot n shows.
  int PictureOfSlot(size_t n) const { return slotPictures_[n]; }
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

  // Palettes carried by the stream's packets (1024 bytes each), so that a seek can restore
  // the one in effect at the keyframe it decodes from.
  std::vector<std::array<uint8_t, AVPALETTE_SIZE>> palettes;

 private:
  // The first keyframe in decode order; the first packet is made one when none is flagged.
  std::vector<IndexedPacket>::iterator FirstKeyframe();
  void NumberByPacket(ContainerKind container);
  void NumberByCount();
  void DeriveTiming(const AVStream* stream, ContainerKind container);
  void DropUntrustedKeyframes(const AVCodecParameters* par, ContainerKind container);

  FrameIdentity identity_ = FrameIdentity::ByPacket;
  std::vector<IndexedPacket> packets_;               // decode order
  std::vector<int> slotPictures_;                    // ByPacket: slot -> packet
  std::vector<int> keyframes_;                       // packet indices with a known slot
  std::vector<std::pair<int64_t, int>> byPosition_;  // sorted (pos, packet)
  std::vector<std::pair<int64_t, int>> byDts_;       // sorted (dts, packet)
  std::vector<std::pair<int64_t, int>> byPts_;       // sorted (pts, packet)
  size_t slotCount_ = 0;
  int64_t avgTimePerFrame_ = 0;
  int64_t duration_ = 0;
  int64_t zeroTimestamp_ = 0;
  AVRational timeBase_{1, 1};
};

}  // namespace vkp::engine

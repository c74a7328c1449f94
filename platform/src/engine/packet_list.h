// The packets of one video stream as a demux pass reads them, with no decoding: the input of
// the frame numbering (FrameIndex::Number), kept apart from it so that the numbering can be
// checked on lists of packets made by hand.
//
// Ownership: plain values. Threading: ReadPackets uses the demuxer it is given and nothing
// else; callable from any thread that owns that demuxer.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/big_arrays.h"
#include "engine/ffmpeg_ptr.h"
#include "engine/media_engine.h"

namespace vkp::engine {

struct IndexedPacket {
  int64_t pts = AV_NOPTS_VALUE;  // stream time base, as demuxed
  int64_t dts = AV_NOPTS_VALUE;
  int64_t pos = -1;  // byte position in the file, -1 when the demuxer has none
  int64_t duration = 0;
  int size = 0;      // bytes: a packet found again after a seek must have the same size, which
                     // tells it from a fragment a resynchronising parser emits at the seek point
  int slot = -1;     // ByPacket: first slot showing this picture, -1 if never shown
                     // ByCount: set for keyframes only (the slot decoding from it starts at)
                     // As read: -2 marks a packet flagged for discarding (decoded for
                     // reference, never shown)
  int palette = -1;  // index into the palettes of the palette in effect here
  bool key = false;
  bool closedGop = false;  // MPEG-1/2 keyframe whose GOP needs nothing before it, so the
                           // B-frames stored after it that display before it decode from it
};
// The flags together after the ints: a long file's index holds hundreds of thousands of these,
// and every pass over them reads 48 bytes each instead of 56.
static_assert(sizeof(IndexedPacket) <= 48);

using Palette = std::array<uint8_t, AVPALETTE_SIZE>;

// What the numbering needs to know of the stream besides its packets.
struct StreamTraits {
  ContainerKind container = ContainerKind::Elementary;
  AVCodecID codec = AV_CODEC_ID_NONE;
  AVRational timeBase{1, 1};
  AVRational avgFrameRate{0, 1};
  AVRational rFrameRate{0, 1};
};

struct PacketList {
  BigArray<IndexedPacket> packets;  // decode order (megabytes for a long film)
  std::vector<Palette> palettes;    // carried by the packets, in order of appearance
  // AVI: the byte ranges holding stream data (AviDataRanges); packets outside are not the
  // stream's. Empty: every position is.
  std::vector<std::pair<int64_t, int64_t>> dataRanges;
};

// Whether a packet at byte position `pos` lies in the stream's data (true when unknown).
bool InDataRanges(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t pos);

// Bound on the packets of one index: 4 million (about 37 hours at 30 fps, ~250 MB of index).
// A longer stream is indexed, and delivered, up to there.
inline constexpr size_t kMaxIndexedPackets = 4'000'000;

StreamTraits TraitsOf(const AVStream* stream, ContainerKind container);

// Reads `streamIndex` from the current position of `ctx` (the start, after opening; other
// streams are skipped by the demuxer), at most `maxPackets` (and kMaxIndexedPackets) of its
// packets, and leaves `ctx` positioned anywhere. A read error ends the pass like the end of
// the file. In AVI, chunks lying past the end of the data list (the index itself, read as
// data when the demuxer could not use it) are not pictures and are left out.
HRESULT ReadPackets(AVFormatContext* ctx, int streamIndex, ContainerKind container,
                    size_t maxPackets, PacketList* list);

}  // namespace vkp::engine

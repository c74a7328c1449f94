// A long AVI opened without its index (own_input.h): the demuxer sees the index chunks, the
// 'idx1' after the data and every stream's OpenDML 'indx', as padding, so it opens in a short
// file's time instead of turning every entry into one of its own; the video engine reads its
// stream's packets from the numbered index kept of an earlier open of the file (on disk or in
// this process), or for intra-only video from the 'idx1' read as the demuxer reads it. Without
// either (a first open, a changed file) the file is opened plainly again, since only the
// demuxer that read the file's index numbers its packets as before.
//
// Ownership and threading: as OwnInput.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/own_input.h"

namespace vkp::engine {

// Bytes of index below which (some 16 000 entries of 'idx1') the demuxer's own reading of it
// costs less than a millisecond, and the file is opened plainly.
inline constexpr uint64_t kOwnAviIndexBytes = 256 * 1024;

class AviIndexSource : public OwnInput {
 public:
  // A source for `utf8Path` when it is an AVI file with a video stream whose index chunks hold
  // at least `minIndexBytes`; else null.
  static std::unique_ptr<AviIndexSource> ForFile(const std::string& utf8Path,
                                                 uint64_t minIndexBytes);

  // Whether `stream` is video whose packets carry nothing that only the demuxer's reading of
  // their data gives (palettes): any index of it then tells its packets.
  bool ReadsStream(const AVStream* stream) const override;
  // The packets of intra-only video in the first video stream, read from the 'idx1' as the
  // demuxer reads it (the list ContainerPackets gives of a plain open), when the file agrees
  // with it; false for anything else, whose packets only the disk cache's index tells.
  bool StreamPackets(const AVStream* stream, PacketList* list) const override;
  // The place of the first video stream list in the header: AVI streams are made in order.
  int FirstVideoStream() const override { return firstVideo_; }
  // Whether the first video stream looks intra-only by its header and the file keeps a plain
  // 'idx1' (no OpenDML index): StreamPackets can then tell its packets on a first open.
  bool ReadsOwnIndex() const { return ownIndexReadable_; }

  disk_index::PacketOrigin Origin() const override { return disk_index::PacketOrigin::Demuxer; }

 private:
  explicit AviIndexSource(const std::string& utf8Path) : OwnInput(utf8Path) {}
  // The chunk header before the packet: of its stream and its size.
  bool ChunkFits(const IndexedPacket& p, int streamIndex) const override;
  uint64_t FirstDataChunk() const;
  bool ChunkIs(uint64_t pos, int stream, uint32_t size) const;
  bool MoreChunksAfter(uint64_t pos, int stream,
                       const std::vector<std::pair<int64_t, int64_t>>& ranges) const;

  int firstVideo_ = -1;
  int streams_ = 0;
  uint64_t movi_ = 0, idx1_ = 0, idx1Bytes_ = 0;
  bool ownIndexReadable_ = false;
};

}  // namespace vkp::engine

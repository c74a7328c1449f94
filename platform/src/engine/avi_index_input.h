// A long AVI opened without its index (own_input.h): the demuxer sees the index chunks, the
// 'idx1' after the data and every stream's OpenDML 'indx', as padding, so it opens in a short
// file's time instead of turning every entry into one of its own; the video engine reads its
// stream's packets from the numbered index kept of an earlier open of the file (on disk or in
// this process). Without that index (a first open, a changed file) the file is opened plainly
// again, since only the demuxer that read the file's index numbers its packets as before.
//
// Ownership and threading: as OwnInput.
#pragma once

#include <memory>
#include <string>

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
  // The index chunks are hidden: only the disk cache's index tells the packets.
  bool StreamPackets(const AVStream*, PacketList*) const override { return false; }
  // The place of the first video stream list in the header: AVI streams are made in order.
  int FirstVideoStream() const override { return firstVideo_; }

 private:
  explicit AviIndexSource(const std::string& utf8Path) : OwnInput(utf8Path) {}
  disk_index::PacketOrigin Origin() const override { return disk_index::PacketOrigin::Demuxer; }
  int firstVideo_ = -1;
};

}  // namespace vkp::engine

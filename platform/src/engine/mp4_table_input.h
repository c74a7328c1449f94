// A long plain MP4/MOV opened with our reading of its sample tables (own_input.h): the demuxer
// sees the movie header with every track's tables cut to their first chunks
// (CutSampleTables), and the video engine takes its stream's packets from the tables
// (Mp4TrackPackets), or from the numbered index they made, kept in the disk cache.
//
// Ownership and threading: as OwnInput.
#pragma once

#include <memory>
#include <string>

#include "engine/mp4_sample_table.h"
#include "engine/own_input.h"

namespace vkp::engine {

// Below this movie header size (some 20 000 samples) the demuxer's own reading of the tables
// costs less than a millisecond, and the file is opened plainly.
inline constexpr uint64_t kOwnTablesHeaderBytes = 256 * 1024;
// Samples of each track left to the demuxer: enough for it to find every stream's parameters.
inline constexpr uint32_t kSamplesLeftToDemuxer = 64;

class Mp4TableSource : public OwnInput {
 public:
  // A source for `utf8Path` when it is a plain MP4/MOV whose movie header has at least
  // `minHeaderBytes`, and its tables can be cut; else null.
  static std::unique_ptr<Mp4TableSource> ForFile(const std::string& utf8Path,
                                                 uint64_t minHeaderBytes);

  // Whether the packets of `stream` are the tables': a codec the demuxer passes no parser over
  // (H.264, HEVC, MPEG-4, MJPEG), a plain track (Mp4TrackIsPlain) that lists its sync samples
  // unless the codec is intra-only, and nothing that only the packets' data tells.
  bool ReadsStream(const AVStream* stream) const override;
  // The packets of that stream, in decode order (Mp4TrackPackets).
  bool StreamPackets(const AVStream* stream, PacketList* list) const override;
  // FirstVideoTrackOrder.
  int FirstVideoStream() const override { return FirstVideoTrackOrder(header_); }

  disk_index::PacketOrigin Origin() const override { return disk_index::PacketOrigin::Mp4Tables; }

 private:
  explicit Mp4TableSource(const std::string& utf8Path) : OwnInput(utf8Path) {}
  MovieHeader header_;
};

// The source of a demuxer context opened on our reading of an MP4's tables, else null.
const Mp4TableSource* Mp4TableSourceOf(const AVFormatContext* ctx);

}  // namespace vkp::engine

// A long plain MP4/MOV opened with our reading of its sample tables. The demuxer sees the file
// through an I/O of ours that shows the movie header with every track's tables cut to their
// first chunks (CutSampleTables): it opens in the time of a short file and still learns every
// stream's parameters from the first samples. The video engine then takes its stream's packets
// from the tables (Mp4TrackPackets) and reads their bytes itself; nothing else may read packets
// through such a demuxer, so every other user opens the file plainly.
//
// Ownership: the source belongs to the I/O context, which belongs to the demuxer's context;
// CloseFormatContext frees all three. Threading: a source serves one demuxer; its packet reads
// (pread) may come from any thread that owns that demuxer. The load of the index begun ahead
// runs on a thread of its own, which freeing the source stops and waits for.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/disk_index.h"
#include "engine/ffmpeg_ptr.h"
#include "engine/mp4_sample_table.h"

namespace vkp::engine {

// Below this movie header size (some 20 000 samples) the demuxer's own reading of the tables
// costs less than a millisecond, and the file is opened plainly.
inline constexpr uint64_t kOwnTablesHeaderBytes = 256 * 1024;
// Samples of each track left to the demuxer: enough for it to find every stream's parameters.
inline constexpr uint32_t kSamplesLeftToDemuxer = 64;

class Mp4TableSource {
 public:
  // A source for `utf8Path` when it is a plain MP4/MOV whose movie header has at least
  // `minHeaderBytes`, and its tables can be cut; else null.
  static std::unique_ptr<Mp4TableSource> ForFile(const std::string& utf8Path,
                                                 uint64_t minHeaderBytes);

  // Whether the stream `stream` of the demuxer opened on this source is one whose packets the
  // tables tell: a codec the demuxer passes no parser over (H.264, HEVC, MPEG-4, MJPEG), a
  // plain track (Mp4TrackIsPlain) that lists its sync samples unless the codec is intra-only,
  // and nothing that only the packets' data tells.
  bool ReadsStream(const AVStream* stream) const;
  // Notes that ReadsStream holds for `stream`: an index file made from these tables says so.
  void NoteReadsStream(const AVStream* stream) const;
  // The packets of that stream, in decode order (Mp4TrackPackets).
  bool StreamPackets(const AVStream* stream, PacketList* list) const;
  // The stream the demuxer will make of the first video track (FirstVideoTrackOrder), -1 when
  // there is none.
  int FirstVideoStream() const { return FirstVideoTrackOrder(header_); }
  // Begins the disk cache's load of the numbered index of stream `stream` (made from these
  // tables) on a thread of its own, while the demuxer opens the file.
  void LoadIndexAhead(int stream) const;
  // The disk cache's numbered index of stream `stream` made from these tables
  // (disk_index::Load), from the load begun ahead when that was of this stream.
  bool LoadIndex(int stream, const StreamTraits& traits, FrameIndex* index) const;
  // Fills `packet` with the indexed packet `p` of stream `streamIndex`: its bytes from the file,
  // its timestamps, position and key flag. An FFmpeg error code on failure.
  int ReadPacket(const IndexedPacket& p, int streamIndex, AVPacket* packet) const;

  // The demuxer's I/O: the file's bytes, with the movie header's patches in place.
  int Read(uint8_t* buffer, int size);
  int64_t Seek(int64_t offset, int whence);

 private:
  explicit Mp4TableSource(const std::string& utf8Path) : path_(utf8Path), file_(utf8Path) {}
  std::string path_;
  mp4::File file_;
  uint64_t fileSize_ = 0;
  uint64_t position_ = 0;  // of the demuxer's I/O
  MovieHeader header_;
  std::vector<HeaderPatch> patches_;
  // Tracks judged by ReadsStream so far (one source serves one demuxer, on its owner's thread).
  mutable std::vector<std::pair<int, bool>> plainTracks_;
  mutable std::unique_ptr<disk_index::PendingLoad> indexAhead_;  // until the index build takes it
};

// Lets the demuxer context `ctx` (allocated, not yet opened) read through `source`. False when
// out of memory (the source is then freed).
bool AttachMp4TableSource(AVFormatContext* ctx, std::unique_ptr<Mp4TableSource> source);
// Frees the I/O of a context that AttachMp4TableSource set up but whose open failed (the open
// freed the context itself).
void FreeMp4TableInput(AVIOContext* io);
// The source of a demuxer context opened through one, else null.
const Mp4TableSource* Mp4TableSourceOf(const AVFormatContext* ctx);

}  // namespace vkp::engine

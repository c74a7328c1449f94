// A demuxer opened through an I/O of ours that keeps a long file's index from it: an MP4's
// sample tables cut to their first samples (mp4_table_input.h), an AVI's index chunks shown as
// padding (avi_index_input.h). Either demuxer turns every index entry into one of its own as it
// opens, which on a two-hour film costs ten times the rest of the open; without them it opens
// in a short file's time and still learns every stream's parameters from the first packets.
// The video engine then takes its stream's packets from an index of ours (the MP4's tables, or
// the disk cache's numbered index) and reads their bytes itself; nothing else may read packets
// through such a demuxer, so every other user opens the file plainly.
//
// Ownership: the input belongs to the I/O context, which belongs to the demuxer's context;
// CloseFormatContext frees all three. Threading: an input serves one demuxer; its packet reads
// (pread) may come from any thread that owns that demuxer.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/disk_index.h"
#include "engine/ffmpeg_ptr.h"
#include "engine/packet_list.h"
#include "engine/read_only_file.h"

namespace vkp::engine {

class OwnInput {
 public:
  virtual ~OwnInput() = default;
  OwnInput(const OwnInput&) = delete;
  OwnInput& operator=(const OwnInput&) = delete;

  // Whether the packets of stream `stream` of the demuxer opened on this input come from our
  // index: the video engine reads them through ReadPacket, and any other stream, or a stream
  // for which this is false, is read from a plain open.
  virtual bool ReadsStream(const AVStream* stream) const = 0;
  // Notes that ReadsStream holds for `stream`: an index file made for this kind of input says so.
  void NoteReadsStream(const AVStream* stream) const;
  // The packets of that stream, in decode order, when this input's own index tells them (the
  // MP4's tables); false otherwise.
  virtual bool StreamPackets(const AVStream* stream, PacketList* list) const = 0;
  // The stream the demuxer will make of the first video track, -1 when there is none.
  virtual int FirstVideoStream() const = 0;

  // The disk cache's numbered index of stream `stream` (disk_index::Load, of the origin this
  // kind of input takes).
  bool LoadIndex(int stream, const StreamTraits& traits, FrameIndex* index) const;
  // Where the index files this input loads came from, and what an index of StreamPackets is
  // stored as.
  virtual disk_index::PacketOrigin Origin() const = 0;

  // Fills `packet` with the indexed packet `p` of stream `streamIndex`: its bytes from the file,
  // its timestamps, position and key flag; an empty packet when the file holds something else
  // there (ChunkFits). An FFmpeg error code on failure.
  int ReadPacket(const IndexedPacket& p, int streamIndex, AVPacket* packet) const;

  // The demuxer's I/O: the file's bytes, with the patches in place.
  int Read(uint8_t* buffer, int size);
  int64_t Seek(int64_t offset, int whence);

 protected:
  // Four bytes to show in place of the file's, at byte `at` of the file.
  struct Patch {
    uint64_t at;
    uint8_t bytes[4];
  };

  explicit OwnInput(const std::string& utf8Path) : path_(utf8Path), file_(utf8Path) {}
  // Whether the file holds packet `p` of stream `streamIndex` where the index puts it, as far as
  // the container tells (an AVI chunk's header): a damaged index must not give another picture.
  virtual bool ChunkFits(const IndexedPacket&, int) const { return true; }
  // Whether ReadsStream has been noted or judged for `stream`, and then `*reads`.
  bool Judged(const AVStream* stream, bool* reads) const;
  void NoteJudged(const AVStream* stream, bool reads) const;

  std::string path_;
  ReadOnlyFile file_;
  uint64_t fileSize_ = 0;
  std::vector<Patch> patches_;  // in file order

 private:
  uint64_t position_ = 0;  // of the demuxer's I/O
  // Streams judged by ReadsStream so far, by AVStream::id (one input serves one demuxer, on its
  // owner's thread).
  mutable std::vector<std::pair<int, bool>> judged_;
};

// Lets the demuxer context `ctx` (allocated, not yet opened) read through `input`. False when
// out of memory (the input is then freed).
bool AttachOwnInput(AVFormatContext* ctx, std::unique_ptr<OwnInput> input);
// Frees the I/O of a context that AttachOwnInput set up but whose open failed (the open freed
// the context itself).
void FreeOwnInput(AVIOContext* io);
// The input of a demuxer context opened through one, else null.
const OwnInput* OwnInputOf(const AVFormatContext* ctx);

}  // namespace vkp::engine

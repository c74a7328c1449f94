// Frame indexes kept on disk between processes, for files whose frames only a demux pass can
// number (MPEG program and transport streams, Matroska without complete cues, damaged AVI
// indexes), and for long MP4/MOV files, whose sample tables take longer to number than the
// numbered index takes to load: one file per media file and stream in a cache folder.
//
// An index file is keyed by the media file's path, size, modification and status-change times
// and a hash of its first and last megabyte, and by the stream facts the numbering used; it is
// versioned and carries a checksum of its whole content. It holds the numbered index, so that a
// load reads the tables in place from the mapped file instead of numbering the packets again. A
// file that does not match in every respect (stale, damaged, cut short, of another version or
// another media file) is ignored and overwritten by the next store. Stores write a temporary file
// and rename it over the old one, so that a reader, or another process storing the same index at
// once, only ever sees a whole file.
//
// The folder: VK_INDEX_CACHE at first use ("0" or "off": no disk cache; otherwise the folder),
// else $XDG_CACHE_HOME/vkmultimedia/frame-index, else ~/.cache/vkmultimedia/frame-index.
// A folder that cannot be made or written only means nothing is kept. The folder is bounded
// (cache_folder_bound.h): stores remove the files used longest ago once it is full.
//
// Threading: every function may be called from any thread; stores of the same index from
// several threads or processes at once leave one of them.
#pragma once

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame_index.h"
#include "engine/packet_list.h"

namespace vkp::engine::disk_index {

// Where an index's packets came from, part of what an index file must match: a load for a
// demuxer that reads only the tables' first samples (mp4_table_input.h) must find packets the
// tables themselves gave, and no other.
enum class PacketOrigin : int32_t { Demuxer = 0, Mp4Tables = 1 };

// The folder in use; empty when the disk cache is off.
std::string Folder();
// Replaces the folder: empty turns the disk cache off. SetDefaultFolder() goes back to the
// environment's choice.
void SetFolder(const std::string& folder);
void SetDefaultFolder();

// The index file for `stream` of the media file at `path` (whether it exists or not); empty when
// the disk cache is off or the file cannot be identified.
std::string IndexFilePath(const std::string& path, int stream);

// The index stored for `stream` of the media file at `path` numbered with `traits`, when an
// index file matches the file as it is now in every respect and its tables fit together (from
// a load begun ahead, LoadAhead, when there is one).
// False, with *index untouched, when none does (or the disk cache is off). The index keeps
// the file mapped for as long as a copy of it lives.
bool Load(const std::string& path, int stream, const StreamTraits& traits, FrameIndex* index,
          PacketOrigin origin = PacketOrigin::Demuxer);

// Begins the checks of the index file of `stream` of `path` (PendingLoad) when it exists: the next
// Load of that index in this process takes their result, while the media file is as it was
// when they began and for kAheadLifetimeNs at most; later, or for a changed file, it loads
// afresh. At most kMaxLoadsAhead wait at once (the oldest is dropped).
void LoadAhead(const std::string& path, int stream);
inline constexpr int64_t kAheadLifetimeNs = int64_t{2'000'000'000};
inline constexpr size_t kMaxLoadsAhead = 4;
// Drops every load begun ahead (tests).
void ForgetLoadsAhead();
// Index files from which a load is begun ahead: some 20 000 packets.
inline constexpr int64_t kAheadMinBytes = int64_t{1} << 20;
// Replaces kAheadMinBytes, so that tests can begin loads of short files' indexes ahead; returns
// the bound in force before.
int64_t SetAheadMinBytes(int64_t bytes);

// A Load begun before the stream's traits are known. Its checks of the index file need nothing
// of them (the media file's identity, the checksum, the tables: most of a load), so they run on
// a thread of their own while the opener analyses the streams.
class PendingLoad {
 public:
  // Begun when an index file for `stream` of `path` exists, of kAheadMinBytes or more (a smaller
  // one loads in less time than a thread takes to start), and a thread can be made; else null.
  static std::unique_ptr<PendingLoad> Start(const std::string& path, int stream);
  // Stops the checks at their next step, and waits for them.
  ~PendingLoad();
  PendingLoad(const PendingLoad&) = delete;
  PendingLoad& operator=(const PendingLoad&) = delete;

  // What Load(path, stream, traits, index, origin) gives, from the checks begun (waiting for
  // them), the index file then marked used as Load marks it. Once: false after that.
  bool Finish(const StreamTraits& traits, FrameIndex* index,
              PacketOrigin origin = PacketOrigin::Demuxer);

 private:
  struct Checked {
    bool ok = false;
    std::array<int32_t, 9> traits{};  // as the index file stores them
    FrameIndex index;
    std::string file;  // the index file checked
  };
  PendingLoad() = default;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::future<Checked> checked_;
};

// The index of `stream` of `path`, numbered with `traits`, in the form Store writes; empty when
// the disk cache is off or the file cannot be identified.
std::string Serialize(const std::string& path, int stream, const StreamTraits& traits,
                      const FrameIndex& index, PacketOrigin origin = PacketOrigin::Demuxer);
// Writes a Serialize result as the index file of `stream` of `path`. False when nothing could
// be written (a read-only folder, a full disk): the caller has its index anyway.
bool Store(const std::string& path, int stream, const std::string& bytes);

// A few numbers learnt of `stream` of `path` by reading the whole stream (a sound's length),
// kept beside the index files as they are: keyed by the media file as it is now, checked, and
// replaced by a rename. `kind` (four letters) names what they are and the file they are kept in.
bool StoreFacts(const std::string& path, int stream, const char* kind,
                const std::vector<int64_t>& facts);
// The `count` facts of `kind` stored for the file as it is now; false when there are none (or
// the disk cache is off, or the file kept is stale, damaged or of another file).
bool LoadFacts(const std::string& path, int stream, const char* kind, size_t count,
               std::vector<int64_t>* facts);

// The checksum an index file ends with, over all the bytes before it (tests forge files with it).
uint64_t Checksum(const void* data, size_t size);

}  // namespace vkp::engine::disk_index

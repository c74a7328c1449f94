// A process-wide cache of built frame indexes, so that opening a file again (every page read
// of the file-format side opens afresh; a graph opens the file once per stream) costs no demux
// pass. Keyed by the file (path, device and inode, size, modification and status-change
// times), the stream and the packet bound of the index; a file that changed is indexed again.
// A file changed less than kMinFileAge before its pass is indexed but not kept: time stamps
// are coarse (a few ms on Linux, 2 s on FAT), and a file rewritten within one tick with the
// same size (a bit flipped in place) would otherwise be read with the old file's index.
//
// Bound: at most kMaxFiles indexes and kMaxBytes of them, least recently used first out; an
// index larger than kMaxBytes is used but not kept.
//
// Below it, a whole index comes from the container's own index where that is complete
// (ContainerPackets), else from the disk cache of earlier processes (disk_index), else from a
// demux pass, which the disk cache then keeps when the file has settled (written on a thread of
// its own, index_stores.h).
//
// Ownership: the cache holds FrameIndex values, whose copies share their tables, so an index
// dropped from the cache stays valid in every engine holding it. Threading: every function may
// be called from any thread. Two threads asking for the same index at once share one build: the
// second waits for the first (bounded; it builds its own when the first takes too long).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/frame_index.h"

namespace vkp::engine {

class IndexCache {
 public:
  static constexpr size_t kMaxFiles = 8;
  static constexpr size_t kMaxBytes = size_t{64} << 20;
  static constexpr int64_t kMinFileAge = int64_t{2'000'000'000};  // ns

  // The index of `streamIndex` of the file at `utf8Path`, which `ctx` has open at its start:
  // from the cache, or built from `ctx` (FrameIndex::Build, leaving `ctx` anywhere) and kept.
  // *readCtx: whether packets were read through `ctx` (else it is still at its start).
  static HRESULT Get(const std::string& utf8Path, AVFormatContext* ctx, int streamIndex,
                     ContainerKind container, FrameIndex* index,
                     size_t maxPackets = kMaxIndexedPackets, bool* readCtx = nullptr);
  // Begins the disk cache's load of the index of `streamIndex` of the file (disk_index::LoadAhead)
  // unless this cache holds it, so that its checks run while the file is opened. Get takes it up.
  static void LoadAhead(const std::string& utf8Path, int streamIndex);
  // Whether a whole index of `streamIndex` of the file at `utf8Path` is kept here, or being
  // built.
  static bool Holds(const std::string& utf8Path, int streamIndex);
  // The cached index, if any, without building one. False when none is kept.
  static bool Find(const std::string& utf8Path, int streamIndex, size_t maxPackets,
                   FrameIndex* index);

  // Where the last whole index of the file at `utf8Path` (as it is now: same device, inode,
  // size and times) came from in this process, for any stream: the container, the disk cache
  // or a pass (an index found again in this cache keeps the source of its build). False when
  // no open of the file has asked for one. Kept for the last kMaxSources files.
  static bool SourceOf(const std::string& utf8Path, IndexSource* source);
  static constexpr size_t kMaxSources = 64;

  struct Stats {
    uint64_t builds = 0;  // indexes made through the cache (from a pass, the container or disk)
    uint64_t hits = 0;
    uint64_t containerIndexes = 0;  // of the builds, read from the container's index
    uint64_t diskLoads = 0;         // of the builds, read from the disk cache
    uint64_t diskStores = 0;        // indexes written to the disk cache (index_stores.h)
    size_t files = 0;               // indexes kept now
    size_t bytes = 0;
  };
  // Counts every disk store begun: waits for those under way.
  static Stats GetStats();
  // Empties the cache and its counters, once the disk stores under way have ended (tests).
  static void Clear();
  // Replaces kMinFileAge (ns), so that tests can keep the files they have just made; returns
  // the age in force before.
  static int64_t SetMinFileAge(int64_t nanoseconds);
  // The age in force (ns): what else keeps facts about files (ProbeFile) keeps to it too.
  static int64_t MinFileAge();
};

}  // namespace vkp::engine

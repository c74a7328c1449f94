#include "engine/index_cache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "engine/avi_index_input.h"
#include "engine/container_index.h"
#include "engine/disk_index.h"
#include "engine/file_version.h"
#include "engine/index_stores.h"
#include "engine/input_file.h"
#include "engine/mp4_table_input.h"
#include "vkplatform/dshow.h"

namespace vkp::engine {

namespace {

// How long a thread waits for another's build of the same index before building its own:
// far longer than a pass over any file takes, so that it only ends a pathological wait.
constexpr auto kBuildWait = std::chrono::seconds(60);

struct Key {
  std::string path;
  FileVersion version;
  int stream = -1;
  size_t maxPackets = 0;

  auto Tie() const { return std::tie(path, version, stream, maxPackets); }
  bool operator<(const Key& other) const { return Tie() < other.Tie(); }
  bool operator==(const Key& other) const { return Tie() == other.Tie(); }
};

bool MakeKey(const std::string& path, int stream, size_t maxPackets, Key* key) {
  if (!FileVersionOf(path, &key->version)) return false;
  key->path = path;
  key->stream = stream;
  key->maxPackets = maxPackets;
  return true;
}

std::atomic<int64_t> minFileAge{IndexCache::kMinFileAge};

// Packets of an AVI's own index from which its later opens hide it (kOwnAviIndexBytes of
// 16-byte 'idx1' entries).
constexpr size_t kKeptAviPackets = kOwnAviIndexBytes / 16;

// What the disk cache is to keep of an index just made.
struct StoreAsk {
  bool wanted = false;
  disk_index::PacketOrigin origin = disk_index::PacketOrigin::Demuxer;
  StreamTraits traits;
};

// A whole index (not the first GOPs the audio engine asks for) from the container's own index
// or the disk cache when either has it, else from a demux pass; `store` then says whether the
// disk cache is to keep it. *readCtx: whether packets were read through `ctx` (it is then no
// longer at its start).
HRESULT Produce(const std::string& path, AVFormatContext* ctx, int stream, ContainerKind container,
                size_t maxPackets, FrameIndex* index, StoreAsk* store, bool* readCtx) {
  *readCtx = false;
  const bool whole = maxPackets >= kMaxIndexedPackets;
  const StreamTraits traits = TraitsOf(ctx->streams[stream], container);
  store->traits = traits;
  PacketList list;
  FormatContextPtr fresh;
  if (const OwnInput* own = OwnInputOf(ctx)) {
    // A long file whose index the demuxer did not read (own_input.h). An MP4's tables (or an
    // AVI's own index) take longer to number than the numbered index takes to load, which is
    // then kept like a pass's.
    const AVStream* st = ctx->streams[stream];
    if (whole && own->LoadIndex(stream, traits, index)) {
      own->NoteReadsStream(st);
      index->NoteSource(IndexSource::DiskCache);
      return S_OK;
    }
    if (whole && own->StreamPackets(st, &list) &&
        SUCCEEDED(FrameIndex::Number(std::move(list), traits, index))) {
      index->NoteSource(IndexSource::Container);
      store->wanted = true;
      store->origin = own->Origin();
      return S_OK;
    }
    // The demuxer knows only the first samples: the rest is done on a demuxer of its own.
    if (HRESULT hr = OpenInput(path, &fresh); FAILED(hr)) return hr;
    if (stream >= static_cast<int>(fresh->nb_streams)) return VFW_E_UNSUPPORTED_STREAM;
    ctx = fresh.get();
  }
  bool ctxRead = false;
  const bool callersCtx = !fresh;  // packets read below are read through the caller's demuxer
  if (whole && ContainerPackets(path, ctx, stream, container, &list, &ctxRead)) {
    *readCtx = callersCtx && ctxRead;
    // A long AVI's later opens hide its index from the demuxer (avi_index_input.h) and take the
    // numbered index from the disk cache: kept from here.
    const bool keep = container == ContainerKind::Avi && list.packets.size() >= kKeptAviPackets;
    if (SUCCEEDED(FrameIndex::Number(std::move(list), traits, index))) {
      index->NoteSource(IndexSource::Container);
      store->wanted = keep;
      return S_OK;
    }
  }
  *readCtx = callersCtx && ctxRead;
  if (whole && disk_index::Load(path, stream, traits, index)) {
    index->NoteSource(IndexSource::DiskCache);
    return S_OK;
  }
  // The check of the container's index read packets: the pass starts on a demuxer of its own.
  if (ctxRead) {
    if (HRESULT hr = OpenInput(path, &fresh); FAILED(hr)) return hr;
    ctx = fresh.get();
  }
  // The caller's demuxer, read by the check above or by the pass now.
  *readCtx = callersCtx;
  if (HRESULT hr = ReadPackets(ctx, stream, container, maxPackets, &list); FAILED(hr)) return hr;
  if (HRESULT hr = FrameIndex::Number(std::move(list), traits, index); FAILED(hr)) return hr;
  store->wanted = whole;
  return S_OK;
}

struct Entry {
  bool done = false;  // the build has finished, with the result below
  bool kept = false;  // within the cache's bound (else only the builder's waiters see it)
  HRESULT hr = E_FAIL;
  FrameIndex index;
  size_t bytes = 0;
  uint64_t lastUse = 0;
};

class Cache {
 public:
  HRESULT Get(const std::string& path, AVFormatContext* ctx, int stream, ContainerKind container,
              FrameIndex* index, size_t maxPackets, bool* readCtx) {
    *readCtx = false;
    Key key;
    if (!MakeKey(path, stream, maxPackets, &key)) {
      if (!OwnInputOf(ctx)) {
        *readCtx = true;
        return FrameIndex::Build(ctx, stream, container, index, maxPackets);
      }
      StoreAsk unused;
      return Produce(path, ctx, stream, container, maxPackets, index, &unused, readCtx);
    }
    std::shared_ptr<Entry> mine;  // the in-flight entry this thread added, if any
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        // Kept, or being built by another thread: take its result, kept or not (the file is
        // the same one), once it is there.
        std::shared_ptr<Entry> entry = it->second;
        built_.wait_until(lock, std::chrono::steady_clock::now() + kBuildWait,
                          [&] { return entry->done; });
        if (entry->done) {
          if (entry->kept) entry->lastUse = ++clock_;
          ++stats_.hits;
          if (SUCCEEDED(entry->hr)) {
            *index = entry->index;
            NoteSource(key, entry->index);
          }
          return entry->hr;
        }
        // The builder takes too long: this thread builds on its own.
      } else {
        mine = std::make_shared<Entry>();
        entries_.emplace(key, mine);
      }
      ++stats_.builds;
    }
    const int64_t passStart = WallClockNs();
    FrameIndex built;
    StoreAsk store;
    HRESULT hr = Produce(path, ctx, stream, container, maxPackets, &built, &store, readCtx);
    // A file that changed during the pass gives an index of neither version, and one changed
    // just before it may change again within the same time stamp: use, don't keep.
    Key after;
    const int64_t settled = passStart - minFileAge.load(std::memory_order_relaxed);
    const bool settledFile = SUCCEEDED(hr) && MakeKey(path, stream, maxPackets, &after) &&
                             after == key && key.version.ChangedBy(settled);
    const bool keep = settledFile && built.MemoryBytes() <= IndexCache::kMaxBytes;
    if (settledFile && store.wanted)
      index_stores::Begin(path, stream, store.traits, built, store.origin, key.version,
                          [this](bool stored) {
                            std::lock_guard<std::mutex> lock(mutex_);
                            if (stored) ++stats_.diskStores;
                          });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (SUCCEEDED(hr)) NoteSource(key, built);
    }
    if (mine) {
      std::lock_guard<std::mutex> lock(mutex_);
      CountSource(built, hr);
      mine->done = true;
      mine->hr = hr;
      if (SUCCEEDED(hr)) mine->index = built;
      auto it = entries_.find(key);
      const bool listed = it != entries_.end() && it->second == mine;  // not cleared meanwhile
      if (listed && keep) {
        mine->kept = true;
        mine->bytes = built.MemoryBytes();
        mine->lastUse = ++clock_;
        bytes_ += mine->bytes;
        ++kept_;
        Evict(key);
      } else if (listed) {
        entries_.erase(it);
      }
    }
    built_.notify_all();
    if (SUCCEEDED(hr)) *index = std::move(built);
    return hr;
  }

  // Under mutex_.
  void CountSource(const FrameIndex& built, HRESULT hr) {
    if (SUCCEEDED(hr) && built.source() == IndexSource::Container) ++stats_.containerIndexes;
    if (SUCCEEDED(hr) && built.source() == IndexSource::DiskCache) ++stats_.diskLoads;
  }

  // Under mutex_. Whole indexes only: the first GOPs the audio engine reads say nothing of how
  // the file's frames were numbered.
  void NoteSource(const Key& key, const FrameIndex& index) {
    if (key.maxPackets < kMaxIndexedPackets) return;
    sources_[key.version] = {index.source(), ++clock_};
    while (sources_.size() > IndexCache::kMaxSources) {
      auto oldest = sources_.begin();
      for (auto it = sources_.begin(); it != sources_.end(); ++it)
        if (it->second.second < oldest->second.second) oldest = it;
      sources_.erase(oldest);
    }
  }

  bool SourceOf(const std::string& path, IndexSource* source) {
    Key key;
    if (!MakeKey(path, 0, kMaxIndexedPackets, &key)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sources_.find(key.version);
    if (it == sources_.end()) return false;
    *source = it->second.first;
    return true;
  }

  // Whether Get would find the index here, kept or being built, without touching it.
  bool Holds(const std::string& path, int stream) {
    Key key;
    if (!MakeKey(path, stream, kMaxIndexedPackets, &key)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.count(key) != 0;
  }

  bool Find(const std::string& path, int stream, size_t maxPackets, FrameIndex* index) {
    Key key;
    if (!MakeKey(path, stream, maxPackets, &key)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second->kept) return false;
    it->second->lastUse = ++clock_;
    ++stats_.hits;
    *index = it->second->index;
    return true;
  }

  IndexCache::Stats GetStats() {
    index_stores::Finish();  // every store begun is counted
    std::lock_guard<std::mutex> lock(mutex_);
    IndexCache::Stats stats = stats_;
    stats.files = kept_;
    stats.bytes = bytes_;
    return stats;
  }

  void Clear() {
    index_stores::Finish();
    disk_index::ForgetLoadsAhead();
    std::lock_guard<std::mutex> lock(mutex_);
    // Builds in flight finish and find their entry gone: they and their waiters use their
    // index, and nothing is kept.
    entries_.clear();
    sources_.clear();
    kept_ = 0;
    bytes_ = 0;
    stats_ = {};
  }

 private:
  // Drops the least recently used kept indexes until the bound holds again; `keep` is the one
  // just added (within the bound by itself).
  void Evict(const Key& keep) {
    while (kept_ > IndexCache::kMaxFiles || bytes_ > IndexCache::kMaxBytes) {
      auto victim = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->second->kept || it->first == keep) continue;
        if (victim == entries_.end() || it->second->lastUse < victim->second->lastUse) victim = it;
      }
      if (victim == entries_.end()) return;
      bytes_ -= victim->second->bytes;
      --kept_;
      entries_.erase(victim);
    }
  }

  std::mutex mutex_;
  std::condition_variable built_;
  std::map<Key, std::shared_ptr<Entry>> entries_;                    // kept and in-flight builds
  std::map<FileVersion, std::pair<IndexSource, uint64_t>> sources_;  // source, last use
  size_t kept_ = 0, bytes_ = 0;
  uint64_t clock_ = 0;
  IndexCache::Stats stats_;
};

Cache& TheCache() {
  // Never destroyed: engines may open files from threads still running at exit.
  static Cache* cache = new Cache;
  return *cache;
}

}  // namespace

HRESULT IndexCache::Get(const std::string& utf8Path, AVFormatContext* ctx, int streamIndex,
                        ContainerKind container, FrameIndex* index, size_t maxPackets,
                        bool* readCtx) {
  if (!ctx || !index) return E_POINTER;
  bool read = false;
  const HRESULT hr =
      TheCache().Get(utf8Path, ctx, streamIndex, container, index, maxPackets, &read);
  if (readCtx) *readCtx = read;
  return hr;
}

void IndexCache::LoadAhead(const std::string& utf8Path, int streamIndex) {
  if (streamIndex >= 0 && !TheCache().Holds(utf8Path, streamIndex))
    disk_index::LoadAhead(utf8Path, streamIndex);
}

bool IndexCache::Holds(const std::string& utf8Path, int streamIndex) {
  return TheCache().Holds(utf8Path, streamIndex);
}

bool IndexCache::Find(const std::string& utf8Path, int streamIndex, size_t maxPackets,
                      FrameIndex* index) {
  return index && TheCache().Find(utf8Path, streamIndex, maxPackets, index);
}

bool IndexCache::SourceOf(const std::string& utf8Path, IndexSource* source) {
  return source && TheCache().SourceOf(utf8Path, source);
}

IndexCache::Stats IndexCache::GetStats() {
  return TheCache().GetStats();
}

void IndexCache::Clear() {
  TheCache().Clear();
}

int64_t IndexCache::SetMinFileAge(int64_t nanoseconds) {
  return minFileAge.exchange(nanoseconds);
}

int64_t IndexCache::MinFileAge() {
  return minFileAge.load(std::memory_order_relaxed);
}

}  // namespace vkp::engine

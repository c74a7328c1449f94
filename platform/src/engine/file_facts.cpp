/*
 * Answers lookups of a stream's stored numbers from a process-wide list first and the disk cache
 * second, copying a disk hit into the list. New numbers go to both. One mutex guards the list and
 * its use counter, and is not held during file access.
 */
#include "engine/file_facts.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/disk_index.h"
#include "engine/index_cache.h"

namespace vkp::engine {

namespace {

struct Kept {
  std::string path;
  int stream = -1;
  std::string kind;
  FileVersion version;
  std::vector<int64_t> facts;
  // The useClock value at the last store or hit; the smallest in a full list is evicted.
  uint64_t lastUse = 0;
};

std::mutex keptMutex;
std::vector<Kept>& KeptFacts() {
  static auto* kept = new std::vector<Kept>;  // never destroyed: used until the process ends
  return *kept;
}
uint64_t useClock = 0;  // guarded by keptMutex

bool Same(const Kept& k, const std::string& path, int stream, const char* kind) {
  return k.stream == stream && k.kind == kind && k.path == path;
}

void Remember(const std::string& path, int stream, const char* kind, const FileVersion& version,
              const std::vector<int64_t>& facts) {
  std::lock_guard<std::mutex> lock(keptMutex);
  auto& kept = KeptFacts();
  // Dropping the old entry first keeps one per path, stream and kind, and spares the others:
  // replacing one of 16 leaves 15, so nothing is evicted.
  std::erase_if(kept, [&](const Kept& k) { return Same(k, path, stream, kind); });
  if (kept.size() >= kMaxKeptFacts)
    kept.erase(std::min_element(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
      return a.lastUse < b.lastUse;
    }));
  kept.push_back({path, stream, kind, version, facts, ++useClock});
}

}  // namespace

bool KnownFacts(const std::string& utf8Path, int stream, const char* kind, size_t count,
                std::vector<int64_t>* facts) {
  FileVersion now;
  if (!FileVersionOf(utf8Path, &now)) return false;
  {
    std::lock_guard<std::mutex> lock(keptMutex);
    for (Kept& k : KeptFacts())
      if (Same(k, utf8Path, stream, kind) && k.version == now && k.facts.size() == count) {
        k.lastUse = ++useClock;
        *facts = k.facts;
        return true;
      }
  }
  if (!disk_index::LoadFacts(utf8Path, stream, kind, count, facts)) return false;
  // The version was taken before the disk load, so if the file changes in between, later lookups
  // pass this entry over.
  Remember(utf8Path, stream, kind, now, *facts);
  return true;
}

void KeepFacts(const std::string& utf8Path, int stream, const char* kind, const FileVersion& before,
               int64_t readFromNs, const std::vector<int64_t>& facts) {
  FileVersion after;
  // Equal versions before and after the reading show that the numbers do not mix two states of the
  // file.
  if (std::strlen(kind) != 4 || !FileVersionOf(utf8Path, &after) || !(after == before) ||
      !before.ChangedBy(readFromNs - IndexCache::MinFileAge()))
    return;
  Remember(utf8Path, stream, kind, before, facts);
  disk_index::StoreFacts(utf8Path, stream, kind, facts);
}

void ForgetFacts() {
  std::lock_guard<std::mutex> lock(keptMutex);
  KeptFacts().clear();
}

}  // namespace vkp::engine

#include "engine/sound_facts.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/disk_index.h"
#include "engine/index_cache.h"

namespace vkp::engine {

namespace {

constexpr char kKind[] = "snd1";  // the facts file's kind: samples, uniform, video, zero
constexpr size_t kFactCount = 4;

struct Kept {
  std::string path;
  int stream = -1;
  FileVersion version;
  SoundFacts facts;
  uint64_t lastUse = 0;
};

std::mutex keptMutex;
std::vector<Kept>& KeptSounds() {
  static auto* kept = new std::vector<Kept>;  // never destroyed: used until the process ends
  return *kept;
}
uint64_t useClock = 0;  // guarded by keptMutex

void Remember(const std::string& path, int stream, const FileVersion& version,
              const SoundFacts& facts) {
  std::lock_guard<std::mutex> lock(keptMutex);
  auto& kept = KeptSounds();
  std::erase_if(kept, [&](const Kept& k) { return k.stream == stream && k.path == path; });
  if (kept.size() >= kMaxKeptSounds)
    kept.erase(std::min_element(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
      return a.lastUse < b.lastUse;
    }));
  kept.push_back({path, stream, version, facts, ++useClock});
}

}  // namespace

bool KnownSoundFacts(const std::string& utf8Path, int stream, SoundFacts* facts) {
  FileVersion now;
  if (!FileVersionOf(utf8Path, &now)) return false;
  {
    std::lock_guard<std::mutex> lock(keptMutex);
    for (Kept& k : KeptSounds())
      if (k.stream == stream && k.path == utf8Path && k.version == now) {
        k.lastUse = ++useClock;
        *facts = k.facts;
        return true;
      }
  }
  std::vector<int64_t> stored;
  if (!disk_index::LoadFacts(utf8Path, stream, kKind, kFactCount, &stored) || stored[1] < 0 ||
      stored[1] > INT32_MAX || (stored[2] != 0 && stored[2] != 1))
    return false;
  facts->samples = stored[0];
  facts->uniformPacketSamples = static_cast<int>(stored[1]);
  facts->hasVideo = stored[2] == 1;
  facts->zero = stored[3];
  Remember(utf8Path, stream, now, *facts);
  return true;
}

void KeepSoundFacts(const std::string& utf8Path, int stream, const FileVersion& before,
                    int64_t readFromNs, const SoundFacts& facts) {
  FileVersion after;
  if (!FileVersionOf(utf8Path, &after) || !(after == before) ||
      !before.ChangedBy(readFromNs - IndexCache::MinFileAge()))
    return;
  Remember(utf8Path, stream, before, facts);
  disk_index::StoreFacts(
      utf8Path, stream, kKind,
      {facts.samples, facts.uniformPacketSamples, facts.hasVideo ? 1 : 0, facts.zero});
}

void ForgetSoundFacts() {
  std::lock_guard<std::mutex> lock(keptMutex);
  KeptSounds().clear();
}

}  // namespace vkp::engine

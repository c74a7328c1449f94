/*
 * Keeps freed engines in one mutex-guarded list, newest first, and hands one back when an equal
 * key asks for it. The static functions at the end turn away unusable keys, then forward to a
 * single shared object that is created on first use. No timer runs: engines past their time leave
 * the list when Park or Take next walks it. Engines taken off the list are moved into a local
 * vector first, so that their destructors run without the mutex.
 */
#include "engine/idle_engines.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "engine/index_cache.h"

namespace vkp::engine {

namespace {

int64_t MonotonicNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Only the exact texts "0" and "off" disable keeping; an unset variable, an empty one or "OFF"
// leaves it on.
bool EnabledFromEnvironment() {
  const char* text = std::getenv("VK_ENGINE_KEEP");
  return !text || (std::strcmp(text, "0") != 0 && std::strcmp(text, "off") != 0);
}

class Keep {
 public:
  bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
  void SetEnabled(bool enabled) {
    // Cleared first, the list could be refilled by a Park that still saw the flag on.
    enabled_.store(enabled, std::memory_order_relaxed);
    if (!enabled) Clear();
  }

  void Park(const IdleEngineKey& key, std::unique_ptr<IdleEngine> engine) {
    std::vector<std::unique_ptr<IdleEngine>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      DropExpired(&dropped);
      kept_.insert(kept_.begin(), Kept{key, MonotonicNs(), std::move(engine)});
      ++parked_;
      // With a bound of 2, parking C on [B, A] gives [C, B, A], and A, freed longest ago, goes.
      while (kept_.size() > IdleEngines::kMaxIdle) {
        dropped.push_back(std::move(kept_.back().engine));
        kept_.pop_back();
      }
    }
    // `dropped` is destroyed here, outside the lock: closing a decoder joins its threads.
  }

  std::unique_ptr<IdleEngine> Take(const IdleEngineKey& key) {
    std::vector<std::unique_ptr<IdleEngine>> dropped;
    std::unique_ptr<IdleEngine> found;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Expiry comes before the search, so an engine past its time is never handed out.
      DropExpired(&dropped);
      // Several engines may share a key; the first match is the one freed last.
      auto it = std::find_if(kept_.begin(), kept_.end(),
                             [&](const Kept& kept) { return kept.key == key; });
      if (it != kept_.end()) {
        found = std::move(it->engine);
        kept_.erase(it);
        ++taken_;
      }
    }
    return found;
  }

  void Clear() {
    std::vector<Kept> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(kept_);
    // Destroyed after the lock is released (declared before the guard).
  }

  int64_t SetMaxIdle(int64_t ns) { return maxIdleNs_.exchange(ns); }

  IdleEngines::Stats GetStats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {kept_.size(), taken_, parked_};
  }

 private:
  struct Kept {
    IdleEngineKey key;
    int64_t freedAtNs = 0;  // monotonic
    std::unique_ptr<IdleEngine> engine;
  };

  void DropExpired(std::vector<std::unique_ptr<IdleEngine>>* dropped) {
    // At 5 s with a 2 s maximum the limit is 3 s: an engine freed at 3 s goes, one freed at 3.1 s
    // stays. The maximum is read on each call, so a change also applies to engines already kept.
    const int64_t limit = MonotonicNs() - maxIdleNs_.load();
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->freedAtNs > limit) {
        ++it;
        continue;
      }
      dropped->push_back(std::move(it->engine));
      it = kept_.erase(it);
    }
  }

  std::atomic<bool> enabled_{EnabledFromEnvironment()};
  std::atomic<int64_t> maxIdleNs_{IdleEngines::kMaxIdleNs};
  std::mutex mutex_;
  std::vector<Kept> kept_;  // most recently freed first; at most kMaxIdle
  uint64_t taken_ = 0, parked_ = 0;
};

// Never destroyed itself, so that an engine freed by another static's destructor still finds
// it; at platform unload its engines (decoders and their threads) are dropped and it keeps no
// more.
Keep& TheKeep() {
  static Keep* keep = new Keep;
  return *keep;
}

struct DropAtUnload {
  ~DropAtUnload() { TheKeep().SetEnabled(false); }
} dropAtUnload;

}  // namespace

IdleEngineKey IdleEngineKeyOf(const std::string& utf8Path, int stream, int decoderThreads) {
  IdleEngineKey key;
  key.path = utf8Path;
  key.stream = stream;
  key.decoderThreads = decoderThreads;
  key.versionKnown = FileVersionOf(utf8Path, &key.version);
  return key;
}

bool IdleEngines::Enabled() {
  return TheKeep().Enabled();
}

void IdleEngines::SetEnabled(bool enabled) {
  TheKeep().SetEnabled(enabled);
}

void IdleEngines::Park(const IdleEngineKey& key, int64_t openedAtNs,
                       std::unique_ptr<IdleEngine> engine) {
  // Wall-clock time, because it is compared with file times; the monotonic clock only measures
  // idle time. A refused engine is destroyed as this call ends, without the mutex being taken.
  const int64_t settled = openedAtNs - IndexCache::MinFileAge();
  if (!engine || !key.versionKnown || !Enabled() || !key.version.ChangedBy(settled)) return;
  TheKeep().Park(key, std::move(engine));
}

std::unique_ptr<IdleEngine> IdleEngines::Take(const IdleEngineKey& key) {
  // Keys whose version is unknown could compare equal without proving that the file is the same.
  if (!key.versionKnown || !Enabled()) return nullptr;
  return TheKeep().Take(key);
}

void IdleEngines::Clear() {
  TheKeep().Clear();
}

int64_t IdleEngines::SetMaxIdleTime(int64_t nanoseconds) {
  return TheKeep().SetMaxIdle(nanoseconds);
}

IdleEngines::Stats IdleEngines::GetStats() {
  return TheKeep().GetStats();
}

}  // namespace vkp::engine

// A process-wide keep of idle video engines. Every page read of the file-format side opens the
// file afresh and frees its graph again, and a fresh engine costs a decoder open (with its frame
// threads and their start-up delay before the first picture) and, for program streams, a stream
// analysis of milliseconds. So a freed engine is kept, flushed, for a short while, and the next
// engine made for the same file version, stream and decoder-thread count takes it over.
//
// Keyed like the probe and index caches: path, device and inode, size, modification and
// status-change times; an engine is kept only for a file that had settled (IndexCache's
// MinFileAge) before the engine opened it, so a rewrite within one time-stamp tick cannot hand
// the old file's engine on.
//
// Bounds: at most kMaxIdle engines, least recently freed out first; each is dropped kMaxIdleNs
// after it was freed (checked at the next Park or Take, there is no timer thread), and all are
// dropped at Clear, when keeping is turned off, and at platform unload. Off with VK_ENGINE_KEEP
// set to "0" or "off" (read at first use).
//
// Ownership: Park takes the engine; Take hands it to the caller, or returns null. Engines are
// destroyed outside the lock. Threading: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/file_version.h"

namespace vkp::engine {

// What an engine was made for. `versionKnown` false: never kept.
struct IdleEngineKey {
  std::string path;
  FileVersion version;
  int stream = -1;
  int decoderThreads = 0;
  bool versionKnown = false;
  bool operator==(const IdleEngineKey&) const = default;
};

// The key of `utf8Path` as it is now; versionKnown false when it cannot be stat'ed or is not a
// regular file.
IdleEngineKey IdleEngineKeyOf(const std::string& utf8Path, int stream, int decoderThreads);

// A kept engine, type-erased for the keep.
class IdleEngine {
 public:
  virtual ~IdleEngine() = default;
};

class IdleEngines {
 public:
  static constexpr size_t kMaxIdle = 2;
  static constexpr int64_t kMaxIdleNs = int64_t{2'000'000'000};

  // Whether engines are kept (the setting, default on unless VK_ENGINE_KEEP says off).
  static bool Enabled();
  // Turning it off drops what is kept.
  static void SetEnabled(bool enabled);
  // Keeps `engine` for `key` (the key the engine was made with). Dropped at once when keeping
  // is off or the file had not settled before `openedAtNs` (CLOCK_REALTIME).
  static void Park(const IdleEngineKey& key, int64_t openedAtNs,
                   std::unique_ptr<IdleEngine> engine);
  // The engine kept for `key` (as the file is now), null when none.
  static std::unique_ptr<IdleEngine> Take(const IdleEngineKey& key);
  // Drops every kept engine.
  static void Clear();
  // Tests: replaces kMaxIdleNs and returns the previous value.
  static int64_t SetMaxIdleTime(int64_t nanoseconds);

  struct Stats {
    size_t idle = 0;      // engines kept now
    uint64_t taken = 0;   // take-overs since the process started
    uint64_t parked = 0;  // engines kept since the process started
  };
  static Stats GetStats();
};

}  // namespace vkp::engine

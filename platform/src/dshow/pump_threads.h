// Threads of the stream pumps, kept parked between graphs. A page read builds a graph, runs it
// for one frame and destroys it, and the graph after it on the same file takes over the kept
// engine: making two new threads for its pump cost some 60 us, and worse, a new thread lands
// on whatever core is idle, where none of the engine's demuxer, decoder and conversion state
// is in the cache (the decode, conversion and frame copy of a page took 0.4 ms longer than on
// an open handle on 4 cores, and the more cores, the rarer the old one). A kept thread woken
// again runs where it ran last, with that state still warm. A thread that ends a pump's work
// therefore waits for the next pump's work of the same role for a while before it ends.
//
// Bounds: at most kMaxIdlePerRole parked threads per role, most recently parked taken first;
// each ends kMaxIdle after it parked (it times out itself) and all end at platform unload.
// Off with VK_ENGINE_KEEP off, as the engines it serves (every join then ends the thread).
//
// Ownership: a PumpThread owns the work it was started with until join returns; the thread
// itself belongs to the keep. Threading: Start and join from any thread; one PumpThread is
// used by one thread at a time, as std::thread is.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace vkp::dshow {

class PumpThread {
 public:
  // Threads are kept apart by role, so that a pump's streaming thread is the one that
  // streamed (and mostly decoded) for the graph before.
  enum class Role { Decoding, Streaming };
  static constexpr size_t kMaxIdlePerRole = 2;
  static constexpr std::chrono::milliseconds kMaxIdle{2000};

  PumpThread() = default;
  // Runs `work` on a parked thread of `role`, or on a new one. Throws std::system_error when
  // no thread can be made, as std::thread does.
  PumpThread(Role role, std::function<void()> work);
  PumpThread(PumpThread&& other) noexcept;
  PumpThread& operator=(PumpThread&& other) noexcept;
  PumpThread(const PumpThread&) = delete;
  PumpThread& operator=(const PumpThread&) = delete;
  // Joins when still joinable.
  ~PumpThread();

  bool joinable() const { return worker_ != nullptr; }
  // Returns once the work has returned; the thread is parked (or ends).
  void join();

  // Tests: ends every parked thread; replaces kMaxIdle and returns the previous value.
  static void EndParked();
  static std::chrono::milliseconds SetMaxIdle(std::chrono::milliseconds idle);
  // Parked threads now (tests).
  static size_t Parked();

  struct Worker;

 private:
  Worker* worker_ = nullptr;
};

}  // namespace vkp::dshow

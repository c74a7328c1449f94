/*
 * Keeps one shared count of open video decoders and derives thread numbers from it. A
 * DecoderThreadShare adds itself when made, remembers the count including itself, and takes itself
 * off when destroyed unless it was moved from. Later openings do not change the remembered figure.
 */
#include "dshow/decoder_thread_share.h"

#include <algorithm>
#include <atomic>

namespace vkp::dshow {
namespace {

std::atomic<int>& OpenCount() {
  static std::atomic<int> count{0};
  return count;
}

}  // namespace

// The inner max prevents a division by zero and the outer one grants at least one core: 15 cores
// among 4 give 3, 2 among 5 give 1.
int CoreShare(int cores, int openDecoders) {
  return std::max(1, cores / std::max(1, openDecoders));
}

int DecoderThreadsFor(int setting, int cores, int openDecoders) {
  if (setting > 0) return setting;
  // A lone decoder keeps FFmpeg's own choice, which the single-instance figures were measured
  // with; beside others, max(1, cores / open decoders).
  if (openDecoders <= 1) return 0;
  return CoreShare(cores, openDecoders);
}

DecoderThreadShare::DecoderThreadShare()
    : openWhenTaken_(OpenCount().fetch_add(1, std::memory_order_relaxed) + 1) {}

DecoderThreadShare::~DecoderThreadShare() {
  if (counted_) OpenCount().fetch_sub(1, std::memory_order_relaxed);
}

DecoderThreadShare::DecoderThreadShare(DecoderThreadShare&& other) noexcept
    : counted_(other.counted_), openWhenTaken_(other.openWhenTaken_) {
  other.counted_ = false;
}

DecoderThreadShare& DecoderThreadShare::operator=(DecoderThreadShare&& other) noexcept {
  if (this != &other) {
    // The place held so far is given back before the other's is taken over.
    if (counted_) OpenCount().fetch_sub(1, std::memory_order_relaxed);
    counted_ = other.counted_;
    openWhenTaken_ = other.openWhenTaken_;
    other.counted_ = false;
  }
  return *this;
}

int OpenVideoDecoders() {
  return OpenCount().load(std::memory_order_relaxed);
}

}  // namespace vkp::dshow

#include "audio_duration.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkmult {
namespace {

// The source's record line for a read after the end of the stream: a read that filled its
// buffer exactly may have met the end, and only the next one says so.
constexpr int64_t kReadPastEndLine = 832;
// How far before the media's end the first look starts.
constexpr int64_t kFirstLookBackMs = 2000;
// Sound read per look at most: a look that meets the end within it measures the length.
constexpr int64_t kWindowMs = 4000;
// Looks at most: enough to double out to and halve back over any length the API can seek to.
constexpr int kMaxLooks = 96;
// Reads in one look that may come back short without the stream having ended.
constexpr int kMaxStalls = 2;

bool LastErrorIsReadPastEnd() {
  const int64_t count = vkErrorCount();
  VkErrorRecord record{};
  return count > 0 && vkErrorGet(count - 1, &record) == 0 && record.line == kReadPastEndLine;
}

[[noreturn]] void Fail(const std::string& what, int64_t status) {
  throw std::runtime_error(what + " (status " + std::to_string(status) + ")\n" + TakeErrors());
}

class SoundProbe {
 public:
  SoundProbe(VkMultHandle mult, uint64_t rate, uint64_t frameBytes)
      : mult_(mult), rate_(rate), frameBytes_(frameBytes), piece_(rate * frameBytes) {}

  struct Look {
    bool ended = false;   // the end of the stream came within the window
    uint64_t frames = 0;  // sample frames read from the position on
  };

  // Reads from `ms` on until the end of the stream or kWindowMs of sound. A read comes back
  // short at the end, but also when the sound stalls past the source's wait; only the read
  // after it tells which (the source refuses a read past the end), so a stall is never taken
  // for the end: reading goes on, and a sound that keeps stalling is an error.
  Look From(int64_t ms) {
    if (int64_t s = iVk_mult_audio_seek(mult_, ms)) Fail("cannot seek the sound", s);
    const uint64_t window = static_cast<uint64_t>(kWindowMs) * rate_ / 1000 * frameBytes_;
    Look look;
    uint64_t bytes = 0;
    bool lastShort = false;
    int stalls = 0;
    while (bytes < window) {
      uint64_t count = std::min<uint64_t>(piece_.size(), window - bytes);
      const uint64_t asked = count;
      if (int64_t s = iVk_mult_audio_read(mult_, piece_.data(), &count)) {
        if (!LastErrorIsReadPastEnd()) Fail("cannot read the sound", s);
        TakeErrors();
        look.ended = true;
        break;
      }
      if (lastShort && ++stalls > kMaxStalls)
        throw std::runtime_error("the sound stalls at " + std::to_string(ms) + " ms");
      bytes += count;
      lastShort = count < asked;
    }
    look.frames = bytes / frameBytes_;
    return look;
  }

  // The position `ms` as the seek rounds it to a sample frame.
  uint64_t FramesAt(int64_t ms) const { return (static_cast<uint64_t>(ms) * rate_ + 500) / 1000; }

 private:
  const VkMultHandle mult_;
  const uint64_t rate_, frameBytes_;
  std::vector<uint8_t> piece_;  // one second per read
};

}  // namespace

int64_t MeasureAudioDurationMs(const MultFile& file, int64_t mediaDurationMs, uint64_t rate,
                               uint64_t bits, uint64_t channels) {
  const uint64_t frameBytes = channels * bits / 8;
  if (rate == 0 || frameBytes == 0) throw std::runtime_error("sound without a sample format");
  SoundProbe probe(file.Handle(), rate, frameBytes);
  // The end lies after `low` (sound was read up to it) and at or before `high` (a look there
  // found nothing); -1: not known yet.
  int64_t low = -1, high = -1;
  int64_t step = kFirstLookBackMs;
  int64_t at = std::max<int64_t>(0, mediaDurationMs - kFirstLookBackMs);
  for (int looks = 0; looks < kMaxLooks; ++looks) {
    const SoundProbe::Look look = probe.From(at);
    if (look.ended && look.frames > 0) {
      const uint64_t frames = probe.FramesAt(at) + look.frames;
      return static_cast<int64_t>((frames * 1000 + rate / 2) / rate);
    }
    if (look.frames == 0) {
      if (at == 0) return 0;  // no sound at all
      high = at;
    } else {
      low = at + kWindowMs;
    }
    if (high < 0) {  // sound goes on past every look: further out, doubling
      at = low + step;
      step *= 2;
    } else if (low < 0) {  // the sound ended before every look: further back, doubling
      step *= 2;
      at = std::max<int64_t>(0, mediaDurationMs - step);
      if (at >= high) at = std::max<int64_t>(0, high - step);
    } else if (high - low <= kWindowMs / 2) {
      // Close enough for one window from a little before `low` to take in the end.
      at = low - kWindowMs / 2;
    } else {
      at = low + (high - low) / 2;
    }
  }
  // Not reached for any sound that seeks and reads as it should; the best lower bound then.
  return std::max<int64_t>(low, 0);
}

}  // namespace vkmult

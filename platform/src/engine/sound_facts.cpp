/*
 * Turns a SoundFacts into a flat list of five integers for the facts store and back; the list's
 * order when kept must match the indices read.
 */
#include "engine/sound_facts.h"

#include <vector>

#include "engine/file_facts.h"

namespace vkp::engine {

namespace {

constexpr char kKind[] = "snd2";  // samples, uniform, video, zero, first frame start
constexpr size_t kFactCount = 5;

}  // namespace

bool KnownSoundFacts(const std::string& utf8Path, int stream, SoundFacts* facts) {
  std::vector<int64_t> kept;
  // A uniform count outside 0 to INT32_MAX, or a flag other than 0 or 1, rejects the whole set
  // before facts is touched.
  if (!KnownFacts(utf8Path, stream, kKind, kFactCount, &kept) || kept[1] < 0 ||
      kept[1] > INT32_MAX || (kept[2] != 0 && kept[2] != 1))
    return false;
  facts->samples = kept[0];
  facts->uniformPacketSamples = static_cast<int>(kept[1]);
  facts->hasVideo = kept[2] == 1;
  facts->zero = kept[3];
  facts->firstFrameStart = kept[4];
  return true;
}

void KeepSoundFacts(const std::string& utf8Path, int stream, const FileVersion& before,
                    int64_t readFromNs, const SoundFacts& facts) {
  KeepFacts(utf8Path, stream, kKind, before, readFromNs,
            {facts.samples, facts.uniformPacketSamples, facts.hasVideo ? 1 : 0, facts.zero,
             facts.firstFrameStart});
}

}  // namespace vkp::engine

// The format probe on a real DirectShow: AVI and MPEG-1 are accepted by their container
// (even when no decoder knows the video), files that are not media or not there are refused.
// Other containers depend on the decoders a machine has installed and are not asserted.
#include "session.h"
#include "wintest.h"

namespace wintest {
namespace {

bool ProbeAnswersByContainer() {
  ComponentSession session;
  if (!session.loaded()) return false;
  const struct {
    const char* name;
    int32_t accepted;
  } cases[] = {
      {"mjpeg_pcm16.avi", 1},   {"mpeg4_bframes_pcm8.avi", 1}, {"rgb24_uncompressed.avi", 1},
      {"unknown_codec.avi", 1}, {"mpeg1_system_mp2.mpg", 1},   {"not_media.avi", 0},
      {"no_such_file.avi", 0},  {"audio_only_pcm16.wav", 0},
  };
  bool passed = true;
  for (const auto& c : cases) {
    int32_t code = -1;
    const int64_t status = iVk_mult_detect_file_format(MediaPath(c.name).c_str(), 0, &code);
    if (status != 0 || (code != 0 ? 1 : 0) != c.accepted)
      passed = Fail(Say(c.name, ": status ", status, ", code ", code, ", expected ", c.accepted));
    if (vkErrorCount() != 0) passed = Fail(Say(c.name, ": the probe left error records"));
  }
  return passed;
}

}  // namespace

void AddProbeCases(std::vector<Case>& cases) {
  cases.push_back({"probe.by_container", ProbeAnswersByContainer});
}

}  // namespace wintest

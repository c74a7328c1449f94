#include "audio_command.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "progress.h"

namespace vkmult {

namespace {

// The source refuses a read past the end with this record line; after a read that filled its
// buffer exactly and met the end, that refusal is where the stream ends.
constexpr int64_t kReadPastEndLine = 832;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

[[noreturn]] void Fail(const std::string& what, int64_t status) {
  throw std::runtime_error(what + " (status " + std::to_string(status) + ")\n" + TakeErrors());
}

bool LastErrorIsReadPastEnd() {
  const int64_t count = vkErrorCount();
  VkErrorRecord record{};
  return count > 0 && vkErrorGet(count - 1, &record) == 0 && record.line == kReadPastEndLine;
}

// PCM bytes as the source delivers them (u8, or s16 little-endian) to 16-bit samples, which
// libsndfile writes into the file's own sample format exactly.
void ToShorts(const uint8_t* pcm, size_t bytes, uint64_t bits, std::vector<short>* out) {
  out->clear();
  if (bits == 8) {
    for (size_t i = 0; i < bytes; ++i) out->push_back(static_cast<short>((pcm[i] - 128) << 8));
  } else {
    for (size_t i = 0; i + 1 < bytes; i += 2)
      out->push_back(static_cast<short>(pcm[i] | (pcm[i + 1] << 8)));
  }
}

}  // namespace

int WriteAudio(const MultFile& file, const std::string& path, const std::string& out,
               int64_t startMs, int64_t durationMs) {
  const VkMultHandle mult = file.Handle();
  int32_t hasAudio = 0;
  if (int64_t s = iVk_mult_has_audio(mult, &hasAudio)) Fail("cannot open the sound of " + path, s);
  if (!hasAudio) {
    TakeErrors();
    throw std::runtime_error(path + " has no sound track");
  }
  uint64_t rate = 0, bits = 0, channels = 0;
  if (int64_t s = iVk_mult_audio_format_get(mult, &rate, &bits, &channels))
    Fail("cannot read the sound format", s);
  if (rate == 0 || channels == 0 || (bits != 8 && bits != 16))
    throw std::runtime_error("unsupported sound format: " + std::to_string(bits) + " bits");
  if (startMs < 0 || durationMs < 0)
    throw std::runtime_error("--start-ms and --duration-ms must not be negative");
  if (startMs > 0)
    if (int64_t s = iVk_mult_audio_seek(mult, startMs)) Fail("cannot seek the sound", s);

  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  info.format = SF_FORMAT_WAV | (bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  SndfilePtr wav(sf_open(out.c_str(), SFM_WRITE, &info));
  if (!wav) throw std::runtime_error("cannot write " + out + ": " + sf_strerror(nullptr));

  const uint64_t frameBytes = channels * bits / 8;
  const uint64_t limit =
      durationMs > 0 ? static_cast<uint64_t>(durationMs) * rate / 1000 * frameBytes : UINT64_MAX;
  // Progress in milliseconds of sound against the file's length (an estimate: the sound may
  // run a little longer than the video that sets it).
  int64_t lengthMs = 0;
  iVk_mult_duration_get(mult, &lengthMs, 1);
  uint64_t totalMs = durationMs > 0
                         ? static_cast<uint64_t>(durationMs)
                         : static_cast<uint64_t>(std::max<int64_t>(lengthMs - startMs, 1));

  std::vector<uint8_t> pcm(rate * frameBytes);  // one second per read
  std::vector<short> samples;
  uint64_t written = 0;
  while (written < limit) {
    uint64_t count = std::min<uint64_t>(pcm.size(), limit - written);
    const uint64_t asked = count;
    if (int64_t s = iVk_mult_audio_read(mult, pcm.data(), &count)) {
      if (written > 0 && LastErrorIsReadPastEnd()) {
        TakeErrors();
        break;
      }
      Fail("cannot read the sound", s);
    }
    ToShorts(pcm.data(), count, bits, &samples);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    if (sf_writef_short(wav.get(), samples.data(), frames) != frames)
      throw std::runtime_error("cannot write " + out + ": " + sf_strerror(wav.get()));
    written += count;
    const uint64_t doneMs = written / frameBytes * 1000 / rate;
    if (doneMs >= totalMs) totalMs = doneMs + 1;
    if (count < asked) break;  // the end of the stream
    ShowProgress(doneMs, totalMs, "ms");
  }
  const uint64_t doneMs = written / frameBytes * 1000 / rate;
  ShowProgress(doneMs, doneMs, "ms");
  std::printf("%llu ms of sound (%llu Hz, %llu bits, %llu channel%s) written to %s\n",
              static_cast<unsigned long long>(doneMs), static_cast<unsigned long long>(rate),
              static_cast<unsigned long long>(bits), static_cast<unsigned long long>(channels),
              channels == 1 ? "" : "s", out.c_str());
  return 0;
}

}  // namespace vkmult

// Audio seeks on the shared corpus land on the sample at the requested time of the linear
// decode's own clock: after Seek(t) the bytes are ffmpeg's decode from the sample at t, where
// the first sample's time is the one a first reading gives. (The time a chunk claims is not
// trusted: it is the bytes that must be right.) Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <random>

#include "engine/media_engine.h"
#include "engine_test_support.h"
#include "reference.h"

using vkp::engine::AudioEngine;

namespace {

struct SeekCase {
  const char* file;
  int bits;
  int tolerance;  // largest sample difference: lossy decoders restarted mid-stream
};
void PrintTo(const SeekCase& c, std::ostream* out) {
  *out << c.file;
}

const SeekCase kSeekCases[] = {
    {"fate/audioonly_adpcm_dk3_sop.avi", 16, 0},               // ADPCM in AVI
    {"fate/mpeg2ps_vob_pcmdvd_coolitnow-partial.vob", 16, 0},  // DVD LPCM
    {"fluent/audioonly_pcm16_testaudio-one.wav", 16, 0},
    {"fate/cinepak_pcitva15.avi", 8, 0},
    {"streamio/audioonly_mp3_napoleon.mp3", 16, 0},
    {"streamio/mpeg1ps_mp2_weird_aspect.small.mpg", 16, 1},
};

class AudioSeekCorpusTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(AudioSeekCorpusTest, SeekDeliversTheBytesAtTheRequestedSample) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "corpus absent (VK_SAMPLES_DIR)";
  const std::string path = vktest::SamplesDir() + "/" + GetParam().file;
  std::vector<uint8_t> reference;
  ASSERT_TRUE(vktest::ReferencePcm(path, GetParam().bits == 8 ? "u8" : "s16le", &reference));
  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  ASSERT_GE(info.firstAudio, 0);
  std::unique_ptr<AudioEngine> engine;
  ASSERT_EQ(AudioEngine::Create(path, info.streams[info.firstAudio].index, &engine), S_OK);
  const auto& format = engine->Format();
  const int64_t align = format.channels * format.bitsPerSample / 8;
  vkp::engine::SampleBuffer chunk;
  int64_t firstTime = 0;
  ASSERT_EQ(engine->NextChunk(&chunk, &firstTime), S_OK);
  const int64_t samples = static_cast<int64_t>(reference.size()) / align;

  std::mt19937 random(99);
  for (int i = 0; i < 12; ++i) {
    // Somewhere in the first 90% of the sound, on the media clock.
    const int64_t sample = static_cast<int64_t>(random() % (samples * 9 / 10));
    const int64_t t = firstTime + sample * 10000000 / format.sampleRate;
    SCOPED_TRACE("seek to sample " + std::to_string(sample) + " (time " + std::to_string(t) + ")");
    ASSERT_EQ(engine->Seek(t), S_OK);
    // The nearest sample to t, counted from the first one.
    const int64_t expected = ((t - firstTime) * format.sampleRate + 5000000) / 10000000;
    std::vector<uint8_t> got;
    int64_t time = 0;
    while (got.size() < static_cast<size_t>(2048 * align) &&
           engine->NextChunk(&chunk, &time) == S_OK)
      got.insert(got.end(), chunk.begin(), chunk.end());
    const size_t offset = static_cast<size_t>(expected * align);
    ASSERT_LT(offset, reference.size());
    const size_t compare = std::min(got.size(), reference.size() - offset);
    ASSERT_GT(compare, 0u);
    int worst = 0;
    if (format.bitsPerSample == 8) {
      worst = vktest::MaxAbsDiff(got.data(), reference.data() + offset, compare);
    } else {
      for (size_t k = 0; k + 1 < compare; k += 2) {
        const int a = static_cast<int16_t>(got[k] | got[k + 1] << 8);
        const int b = static_cast<int16_t>(reference[offset + k] | reference[offset + k + 1] << 8);
        worst = std::max(worst, std::abs(a - b));
      }
    }
    if (worst > GetParam().tolerance) {
      // Name the landing, if it is near: which sample the bytes really start at.
      for (int64_t shift = -64; shift <= 64; ++shift) {
        const int64_t at = expected + shift;
        if (at < 0 || static_cast<size_t>((at + 256) * align) > reference.size()) continue;
        if (std::equal(got.begin(), got.begin() + 256 * align, reference.begin() + at * align)) {
          ADD_FAILURE() << "landed " << shift << " samples off";
          break;
        }
      }
    }
    EXPECT_LE(worst, GetParam().tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, AudioSeekCorpusTest, ::testing::ValuesIn(kSeekCases),
                         vktest::FileParamName());

}  // namespace

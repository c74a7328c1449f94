// Audio engine against ffmpeg's decode of the same stream: the whole PCM sequentially, the
// length, and the bytes after seeks (offset from the seek time on the shared clock).
#include <gtest/gtest.h>

#include <random>

#include "engine/media_engine.h"
#include "engine_test_support.h"
#include "reference.h"

using vkp::engine::AudioEngine;

namespace {

struct AudioCase {
  const char* file;
  int bits;
  int seekTolerance;  // largest sample difference after a seek: decoders that keep state
                      // across frames (MP2, AAC) are not bit-exact across a restart
};

const AudioCase kAudioFiles[] = {
    {"mjpeg_pcm16.avi", 16, 0},
    {"mpeg4_bframes_pcm8.avi", 8, 0},
    {"audio_only_pcm16.wav", 16, 0},
    {"mpeg1_system_mp2.mpg", 16, 1},                        // MP2's rounding feedback
    {"mpeg1_system_mp2_video_pes_without_pts.mpg", 16, 1},  // video numbered by count
    {"mpeg2_ps_open_gop.mpg", 16, 1},                       // MP2's rounding feedback
    {"h264_aac.mp4", 16, 2},  // noise-coded bands carry other noise after a restart
    {"aac_no_pns.m4a", 16, 0},
    {"audio_only_quad_pcm16.wav", 16, 0},  // channels kept in the stream's order
    {"audio_only_quad_pcm24.wav", 16, 0},  // the same through the converter
};

int AudioStream(const std::string& path) {
  vkp::engine::FileInfo info;
  if (FAILED(vkp::engine::ProbeFile(path, &info)) || info.firstAudio < 0) return -1;
  return info.streams[info.firstAudio].index;
}

class AudioFileTest : public ::testing::TestWithParam<AudioCase> {
 protected:
  void SetUp() override {
    path_ = vktest::TestMedia(GetParam().file);
    ASSERT_TRUE(vktest::ReferencePcm(path_, GetParam().bits == 8 ? "u8" : "s16le", &reference_));
    int stream = AudioStream(path_);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(AudioEngine::Create(path_, stream, &engine_), S_OK);
    blockAlign_ = engine_->Format().channels * engine_->Format().bitsPerSample / 8;
  }

  // Everything from the current position; *firstTime gets the first chunk's media time.
  std::vector<uint8_t> ReadRest(int64_t* firstTime) {
    std::vector<uint8_t> all;
    vkp::engine::SampleBuffer chunk;
    int64_t time = 0;
    bool first = true;
    while (engine_->NextChunk(&chunk, &time) == S_OK) {
      EXPECT_EQ(chunk.size() % blockAlign_, 0u);
      if (first && firstTime) *firstTime = time;
      first = false;
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
  }

  std::string path_;
  std::vector<uint8_t> reference_;
  std::unique_ptr<AudioEngine> engine_;
  size_t blockAlign_ = 0;
};

TEST_P(AudioFileTest, SequentialPcmEqualsFfmpegDecode) {
  const auto& format = engine_->Format();
  EXPECT_EQ(format.bitsPerSample, GetParam().bits);
  int64_t firstTime = 0;
  std::vector<uint8_t> pcm = ReadRest(&firstTime);
  ASSERT_EQ(pcm.size(), reference_.size());
  EXPECT_TRUE(pcm == reference_);
  // The length is the decoded sample count.
  int64_t samples = static_cast<int64_t>(reference_.size() / blockAlign_);
  EXPECT_NEAR(format.duration, samples * 10000000 / format.sampleRate, 1);
}

TEST_P(AudioFileTest, SeekDeliversTheSampleAtTheRequestedTime) {
  const auto& format = engine_->Format();
  int64_t firstTime = 0;  // the first sample's media time: negative when audio leads video
  ReadRest(&firstTime);
  const size_t referenceSamples = reference_.size() / blockAlign_;
  std::mt19937 random(4242);
  std::vector<int64_t> times = {format.duration / 2, 0, format.duration / 10};
  for (int i = 0; i < 6; ++i) times.push_back(random() % (format.duration * 9 / 10));
  for (int64_t t : times) {
    SCOPED_TRACE("seek to " + std::to_string(t));
    ASSERT_EQ(engine_->Seek(t), S_OK);
    vkp::engine::SampleBuffer chunk;
    std::vector<uint8_t> got;
    int64_t chunkTime = -1;
    ASSERT_EQ(engine_->NextChunk(&chunk, &chunkTime), S_OK);
    // The first chunk starts at the requested sample (to half a sample), and its time says
    // where it lies in the reference decode.
    EXPECT_NEAR(chunkTime, t, 10000000 / format.sampleRate / 2 + 1);
    const int64_t offset = ((chunkTime - firstTime) * format.sampleRate + 5000000) / 10000000;
    got.assign(chunk.begin(), chunk.end());
    while (got.size() < 4096 * blockAlign_ && engine_->NextChunk(&chunk, &chunkTime) == S_OK)
      got.insert(got.end(), chunk.begin(), chunk.end());
    ASSERT_LE(static_cast<size_t>(offset), referenceSamples);
    size_t compare = std::min(got.size(), reference_.size() - offset * blockAlign_);
    ASSERT_GT(compare, 0u);
    const uint8_t* expected = reference_.data() + offset * blockAlign_;
    if (format.bitsPerSample == 8) {
      EXPECT_LE(vktest::MaxAbsDiff(got.data(), expected, compare), GetParam().seekTolerance);
    } else {
      int worst = 0;
      for (size_t i = 0; i + 1 < compare; i += 2) {
        int a = static_cast<int16_t>(got[i] | got[i + 1] << 8);
        int b = static_cast<int16_t>(expected[i] | expected[i + 1] << 8);
        worst = std::max(worst, std::abs(a - b));
      }
      EXPECT_LE(worst, GetParam().seekTolerance);
    }
  }
}

// Back to the start, with any time at or before the first sample (negative when the sound
// leads the video): the very bytes and times of the first reading, also after a seek elsewhere.
TEST_P(AudioFileTest, SeekToTheStartRereadsTheFirstReading) {
  int64_t firstTime = 0;
  const std::vector<uint8_t> first = ReadRest(&firstTime);
  ASSERT_EQ(first.size(), reference_.size());
  for (int64_t start : {INT64_MIN, firstTime, firstTime - 1}) {
    SCOPED_TRACE("seek to " + std::to_string(start));
    ASSERT_EQ(engine_->Seek(engine_->Format().duration / 2), S_OK);
    vkp::engine::SampleBuffer chunk;
    int64_t time = 0;
    ASSERT_EQ(engine_->NextChunk(&chunk, &time), S_OK);
    ASSERT_EQ(engine_->Seek(start), S_OK);
    int64_t againTime = 1;
    EXPECT_TRUE(ReadRest(&againTime) == first);
    EXPECT_EQ(againTime, firstTime);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, AudioFileTest, ::testing::ValuesIn(kAudioFiles),
                         vktest::FileParamName());

}  // namespace

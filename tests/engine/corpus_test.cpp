// The real-world corpus: every file opens or fails with a clear HRESULT; video files deliver
// ffmpeg's pictures (AVI on the constant frame grid, so empty chunks repeat the picture before
// them), count what exists, and seek exactly. Skips when the corpus is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine_test_support.h"
#include "reference.h"

using vkp::engine::AudioEngine;
using vkp::engine::FileInfo;
using vkp::engine::VideoEngine;
using vktest::FrameTiming;

namespace {

// How the expected frames come from ffmpeg: its own constant-rate grid, every decoded picture
// once, or the decoded pictures placed on the AVI chunk grid by their timestamps (empty chunks
// repeat the picture before them). ffmpeg's constant-rate output is not used for files with
// empty chunks: it rounds each picture's start a frame early.
enum class Expect { Constant, Decoded, ChunkGrid };

struct CorpusVideo {
  const char* file;
  Expect expect;
  int frames;  // what exists (never the header's count)
};

const CorpusVideo kCorpusVideo[] = {
    {"vcsamples/msrle8_dillo.avi", Expect::ChunkGrid, 71},  // 8 pictures, 63 empty chunks
    {"vcsamples/msrle8_filecopy.avi", Expect::Constant, 17},
    {"vcsamples/msrle8_search.avi", Expect::Constant, 29},
    {"vcsamples/rgb24_uncompressed_MFC2.avi", Expect::Constant, 40},
    {"streamio/mpeg1ps_mp2_weird_aspect.small.mpg", Expect::Decoded, 36},
    {"streamio/h264_rotate-90_sideways_movie.mov", Expect::Decoded, 25},
    {"streamio/h264_aac_awesome_movie.mov", Expect::Decoded, 123},  // variable rate
    {"fluent/mpeg4asp_fmp4_testvideo-43.avi", Expect::Constant, 10},
    {"fate/cinepak_pcitva15.avi", Expect::Constant, 152},
    {"fate/cinepak_laracroft-partial.avi", Expect::Constant, 79},  // header says 326
    {"fate/msvideo1_pal8_skating.avi", Expect::Constant, 225},
    {"fate/msvideo1_rgb555_clock-cram16.avi", Expect::Constant, 30},
    {"fate/mpeg4asp_packed_bframes.avi", Expect::Decoded, 15},
    {"fate/h264_mp3_ref_10.avi", Expect::Decoded, 25},
    {"fate/mpeg2ps_mp2_roundup997.mpg", Expect::Decoded, 5},
    {"fate/mpeg2ps_vob_pcmdvd_coolitnow-partial.vob", Expect::Decoded, 17},
    {"fate/mpeg2ps_vob_dvd_still_frame.vob", Expect::Decoded, 1},
};

// Test names carry the file; so do failure messages.
void PrintTo(const CorpusVideo& video, std::ostream* out) {
  *out << video.file;
}

std::string CorpusPath(const char* file) {
  return vktest::SamplesDir() + "/" + file;
}

bool MakeReference(const std::string& path, Expect expect, vktest::RgbFrames* out) {
  if (expect == Expect::Constant) return vktest::ReferenceFrames(path, FrameTiming::Constant, out);
  if (!vktest::ReferenceFrames(path, FrameTiming::Decoded, out)) return false;
  if (expect == Expect::Decoded) return true;
  std::string text;
  if (vktest::RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp", "-of", "csv=p=0", path},
                         &text) != 0)
    return false;
  std::vector<long long> ticks;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) ticks.push_back(std::stoll(text.substr(at, end - at)));
    at = end + 1;
  }
  if (ticks.size() != out->frames.size()) return false;
  std::vector<std::vector<uint8_t>> grid;
  for (size_t i = 0; i < ticks.size(); ++i) {
    grid.resize(static_cast<size_t>(ticks[i] - ticks[0]),
                grid.empty() ? out->frames[i] : grid.back());
    grid.push_back(out->frames[i]);
  }
  out->frames = std::move(grid);
  return true;
}

class CorpusVideoTest : public ::testing::TestWithParam<CorpusVideo> {
 protected:
  void SetUp() override {
    if (vktest::SamplesDir().empty()) GTEST_SKIP() << "corpus absent (VK_SAMPLES_DIR)";
    path_ = CorpusPath(GetParam().file);
    // ffmpeg's decode of each file, made once per run and shared by the tests of that file.
    static std::map<std::string, vktest::RgbFrames> cache;
    auto it = cache.find(path_);
    if (it == cache.end()) {
      vktest::RgbFrames frames;
      ASSERT_TRUE(MakeReference(path_, GetParam().expect, &frames));
      it = cache.emplace(path_, std::move(frames)).first;
    }
    reference_ = &it->second;
    int stream = vktest::FirstVideoStream(path_);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(VideoEngine::Create(path_, stream, 0, &engine_), S_OK);
  }
  std::string path_;
  const vktest::RgbFrames* reference_ = nullptr;
  std::unique_ptr<VideoEngine> engine_;
};

// ffmpeg's reference applies a display-matrix rotation; DirectShow (and we) do not.
std::vector<uint8_t> AsReferenceShows(const char* file, const vkp::engine::VideoFormat& format,
                                      const uint8_t* frame) {
  std::vector<uint8_t> rgb = vktest::ToTopDownRgb(format, frame);
  if (std::string(file).find("rotate-90") == std::string::npos) return rgb;
  // Rotate clockwise: the output is height wide and width tall.
  const int w = format.width, h = format.height;
  std::vector<uint8_t> turned(rgb.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::copy_n(&rgb[(static_cast<size_t>(y) * w + x) * 3], 3,
                  &turned[(static_cast<size_t>(x) * h + (h - 1 - y)) * 3]);
  return turned;
}

TEST_P(CorpusVideoTest, DeliversEveryFrameThatExists) {
  const size_t expected = static_cast<size_t>(GetParam().frames);
  const auto& format = engine_->Format();
  EXPECT_EQ(format.frameCount, expected);
  // The duration holds exactly the frames, also at a variable rate, so that a caller counting
  // duration / frame time gets them all.
  ASSERT_GT(format.avgTimePerFrame, 0);
  EXPECT_EQ(format.duration, static_cast<int64_t>(expected) * format.avgTimePerFrame);
  // On the constant grid ffmpeg may hold the last picture a little longer than the file's
  // frames; the frames that exist must match.
  ASSERT_GE(reference_->frames.size(), expected);
  std::vector<uint8_t> buffer(format.sizeImage);
  for (size_t n = 0; n < expected; ++n) {
    int64_t time = -1;
    ASSERT_EQ(engine_->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
    EXPECT_EQ(time, static_cast<int64_t>(n) * format.avgTimePerFrame) << "frame " << n;
    ASSERT_TRUE(AsReferenceShows(GetParam().file, format, buffer.data()) == reference_->frames[n])
        << "frame " << n;
  }
  int64_t time = 0;
  EXPECT_EQ(engine_->NextFrame(buffer.data(), &time), S_FALSE);
}

// Slot n is the n-th picture of a sequential reading, whatever gaps or rate changes the
// timestamps have: a seek to n x frame time (or anywhere nearer to it than to its neighbours)
// delivers it.
TEST_P(CorpusVideoTest, SeeksToASlotDeliverThatFrame) {
  const auto& format = engine_->Format();
  const size_t count = static_cast<size_t>(GetParam().frames);
  ASSERT_EQ(format.frameCount, count);
  const int64_t frameTime = format.avgTimePerFrame;
  std::vector<size_t> slots = {count - 1, count / 2, 0, count * 3 / 4, count / 4, count - 1};
  std::mt19937 random(77);
  for (int i = 0; i < 12; ++i) slots.push_back(random() % count);
  std::vector<uint8_t> buffer(format.sizeImage);
  for (size_t i = 0; i < slots.size(); ++i) {
    const size_t n = slots[i];
    // Exactly on the slot, or off it by up to a little under half a frame time either way.
    const int64_t offsets[] = {0, frameTime / 2 - 1, -(frameTime / 2 - 1)};
    int64_t offset = n == 0 ? 0 : offsets[i % 3];
    ASSERT_EQ(engine_->Seek(static_cast<int64_t>(n) * frameTime + offset), S_OK);
    int64_t time = -1;
    ASSERT_EQ(engine_->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
    EXPECT_EQ(time, static_cast<int64_t>(n) * frameTime);
    EXPECT_TRUE(AsReferenceShows(GetParam().file, format, buffer.data()) == reference_->frames[n])
        << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusVideoTest, ::testing::ValuesIn(kCorpusVideo),
                         vktest::FileParamName());

struct CorpusAudio {
  const char* file;
  int bits;
};
void PrintTo(const CorpusAudio& audio, std::ostream* out) {
  *out << audio.file;
}

const CorpusAudio kCorpusAudio[] = {
    {"streamio/mpeg1ps_mp2_weird_aspect.small.mpg", 16},
    {"streamio/h264_aac_awesome_movie.mov", 16},
    {"streamio/audioonly_mp3_napoleon.mp3", 16},
    {"fluent/audioonly_pcm16_testaudio-one.wav", 16},
    {"fate/cinepak_pcitva15.avi", 8},
    {"fate/cinepak_laracroft-partial.avi", 8},
    {"fate/h264_mp3_ref_10.avi", 16},
    {"fate/mpeg2ps_vob_pcmdvd_coolitnow-partial.vob", 16},
    {"fate/mpeg2ps_vob_dvd_still_frame.vob", 16},
    {"fate/audioonly_adpcm_dk3_sop.avi", 16},
};

class CorpusAudioTest : public ::testing::TestWithParam<CorpusAudio> {};

TEST_P(CorpusAudioTest, PcmEqualsFfmpegDecode) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "corpus absent (VK_SAMPLES_DIR)";
  const std::string path = CorpusPath(GetParam().file);
  std::vector<uint8_t> reference;
  ASSERT_TRUE(vktest::ReferencePcm(path, GetParam().bits == 8 ? "u8" : "s16le", &reference));
  FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  ASSERT_GE(info.firstAudio, 0);
  std::unique_ptr<AudioEngine> engine;
  ASSERT_EQ(AudioEngine::Create(path, info.streams[info.firstAudio].index, &engine), S_OK);
  EXPECT_EQ(engine->Format().bitsPerSample, GetParam().bits);
  std::vector<uint8_t> pcm;
  vkp::engine::SampleBuffer chunk;
  int64_t time = 0, firstTime = INT64_MIN;
  while (engine->NextChunk(&chunk, &time) == S_OK) {
    if (firstTime == INT64_MIN) firstTime = time;
    pcm.insert(pcm.end(), chunk.begin(), chunk.end());
  }
  ASSERT_EQ(pcm.size(), reference.size());
  EXPECT_TRUE(pcm == reference);
  // A seek into the middle of the sound (which may start before the first video frame, at a
  // negative time) lands there.
  const int64_t middle = firstTime + engine->Format().duration / 2;
  ASSERT_EQ(engine->Seek(middle), S_OK);
  EXPECT_EQ(engine->NextChunk(&chunk, &time), S_OK);
  EXPECT_NEAR(time, middle, 10000000 / engine->Format().sampleRate + 1);
  // And from anywhere back to the very first sample: the first reading again.
  ASSERT_EQ(engine->Seek(INT64_MIN), S_OK);
  std::vector<uint8_t> again;
  int64_t againFirst = INT64_MIN;
  while (engine->NextChunk(&chunk, &time) == S_OK) {
    if (againFirst == INT64_MIN) againFirst = time;
    again.insert(again.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(againFirst, firstTime);
  EXPECT_TRUE(again == reference);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusAudioTest, ::testing::ValuesIn(kCorpusAudio),
                         vktest::FileParamName());

}  // namespace

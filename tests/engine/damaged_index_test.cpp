// Files whose container index or header cannot be taken at its word, made at test time from
// the generated media by editing a few bytes: an AVI whose index the demuxer cannot use (the
// frames are the pictures, not the chunks it then scans), a decoder configuration that decodes
// nothing (the open fails at once), and an AVI header frame time that overflows 64 bits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

#include "engine/index_cache.h"
#include "engine_test_support.h"
#include "reference.h"
#include "vkplatform/dshow.h"

using vkp::engine::VideoEngine;

namespace {

// A damaged copy of a generated file, made beside it with the test media
// (tests/media/derive_damaged.py says what each copy breaks).
std::string Derived(const std::string& name) {
  const std::string path = vktest::TestMedia(name);
  EXPECT_EQ(access(path.c_str(), R_OK), 0) << "missing test media: " << path;
  return path;
}

const vktest::RgbFrames& Reference(const std::string& path) {
  return vktest::CachedDecodedFrames(path);
}

struct UnusableIndexCase {
  const char* file;
  bool renameIndex;  // else the index chunk's size is made larger than the file
};

std::string UnusableIndexName(const UnusableIndexCase& c) {
  std::string name = c.file;
  name.insert(name.rfind('.'), c.renameIndex ? "_idx1_renamed" : "_idx1_bad_size");
  return name;
}

class UnusableAviIndex : public ::testing::TestWithParam<UnusableIndexCase> {
 protected:
  void SetUp() override {
    vkp::engine::IndexCache::Clear();
    const UnusableIndexCase& c = GetParam();
    path_ = Derived(UnusableIndexName(c));
    reference_ = &Reference(vktest::TestMedia(c.file));
    ASSERT_FALSE(reference_->frames.empty());
  }
  std::string path_;
  const vktest::RgbFrames* reference_ = nullptr;
};

// The demuxer then scans the file for chunks and reads the index entries ('00dc', 16 bytes)
// as pictures: 76 frames for 50 in the MJPEG file before. The frames are the intact file's.
TEST_P(UnusableAviIndex, FramesAreThePicturesOfTheIntactFile) {
  std::unique_ptr<VideoEngine> engine;
  ASSERT_EQ(VideoEngine::Create(path_, vktest::FirstVideoStream(path_), 0, &engine), S_OK);
  const size_t count = reference_->frames.size();
  ASSERT_EQ(engine->Format().frameCount, count);
  EXPECT_TRUE(vktest::ReadAll(*engine, count + 1) == reference_->frames);
  // The last frame and one in the middle, sought.
  const auto& format = engine->Format();
  std::vector<uint8_t> buffer(format.sizeImage);
  for (size_t n : {count - 1, count / 2, size_t{1}}) {
    ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
    int64_t time = -1;
    ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
    EXPECT_TRUE(vktest::ToTopDownRgb(format, buffer.data()) == reference_->frames[n])
        << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, UnusableAviIndex,
                         ::testing::Values(UnusableIndexCase{"mjpeg_pcm16.avi", true},
                                           UnusableIndexCase{"mjpeg_pcm16.avi", false},
                                           UnusableIndexCase{"mpeg4_bframes_pcm8.avi", true},
                                           UnusableIndexCase{"h264_bframes.avi", false}),
                         [](const auto& info) {
                           std::string name = UnusableIndexName(info.param);
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// H.264 in MP4 whose parameter sets (in the decoder configuration) are zeroed: the decoder
// opens, and no packet ever decodes. The open says so at once instead of every frame failing
// after a decode of the whole file.
TEST(UndecodableStream, OpenFailsWhenTheDecoderMakesNoPicture) {
  const std::string path = Derived("h264_aac_zeroed_sps.mp4");
  // ffmpeg decodes none of its frames either (its exit status says nothing here).
  std::string frames;
  vktest::RunCapture({"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v:0", "-f", "framecrc", "-"},
                     &frames);
  EXPECT_EQ(frames.find("\n0,"), std::string::npos) << "ffmpeg decodes a frame of " << path;
  for (int open = 0; open < 2; ++open) {  // the second open finds the index in the cache
    std::unique_ptr<VideoEngine> engine;
    EXPECT_EQ(VideoEngine::Create(path, vktest::FirstVideoStream(path), 0, &engine),
              VFW_E_UNSUPPORTED_STREAM);
    EXPECT_EQ(engine, nullptr);
  }
  // The intact file opens, once with a decode check and once on the cached index.
  for (int open = 0; open < 2; ++open) {
    std::unique_ptr<VideoEngine> engine;
    const std::string intact = vktest::TestMedia("h264_aac.mp4");
    ASSERT_EQ(VideoEngine::Create(intact, vktest::FirstVideoStream(intact), 0, &engine), S_OK);
    const auto& reference = Reference(intact);
    EXPECT_TRUE(
        vktest::ReadAll(*engine, 2) ==
        std::vector<std::vector<uint8_t>>(reference.frames.begin(), reference.frames.begin() + 2));
  }
}

// The check at open does not refuse a file whose first GOP is damaged: the first keyframe's
// picture data zeroed (its parameter sets kept), the later GOPs still decode, and are
// delivered as the intact file has them.
TEST(UndecodableStream, DamagedFirstGopStillOpens) {
  const std::string path = Derived("h264_bframes_first_idr_zeroed.avi");
  const auto& intact = Reference(vktest::TestMedia("h264_bframes.avi"));
  ASSERT_EQ(intact.frames.size(), 75u);
  std::unique_ptr<VideoEngine> engine;
  ASSERT_EQ(VideoEngine::Create(path, vktest::FirstVideoStream(path), 0, &engine), S_OK);
  const auto& format = engine->Format();
  EXPECT_EQ(format.frameCount, 75u);
  std::vector<uint8_t> buffer(format.sizeImage);
  for (size_t n : {size_t{24}, size_t{60}, size_t{30}}) {
    ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
    int64_t time = -1;
    ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
    EXPECT_TRUE(vktest::ToTopDownRgb(format, buffer.data()) == intact.frames[n]) << "frame " << n;
  }
}

// An AVI stream header with dwScale = 2^32-1 and dwRate = 1 (which FFmpeg keeps as a time base
// of 2^31-1 s): 440 frame times of it do not fit in 64 bits of 100 ns. The file still has its
// 440 frames, and the duration gives that count back.
TEST(ExtremeAviHeaderTiming, FrameCountSurvivesAFrameTimeOf68Years) {
  const std::string source = vktest::TestMedia("mjpeg_440_frames.avi");
  const std::string path = Derived("mjpeg_440_frames_scale_max.avi");
  std::unique_ptr<VideoEngine> engine;
  ASSERT_EQ(VideoEngine::Create(path, vktest::FirstVideoStream(path), 0, &engine), S_OK);
  const auto& format = engine->Format();
  ASSERT_EQ(format.frameCount, 440u);
  ASSERT_GT(format.avgTimePerFrame, 0);
  EXPECT_GT(format.duration, 0);
  EXPECT_EQ(format.duration / format.avgTimePerFrame, 440);
  // The last frame is where its time says.
  const auto& reference = Reference(source);
  ASSERT_EQ(reference.frames.size(), 440u);
  ASSERT_EQ(engine->Seek(439 * format.avgTimePerFrame), S_OK);
  std::vector<uint8_t> buffer(format.sizeImage);
  int64_t time = -1;
  ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK);
  EXPECT_EQ(time, 439 * format.avgTimePerFrame);
  EXPECT_TRUE(vktest::ToTopDownRgb(format, buffer.data()) == reference.frames[439]);
}

}  // namespace

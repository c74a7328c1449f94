// Video engine against ffmpeg's own decode of the generated files: every frame sequentially,
// the frame count, and frame identity after random, stepped and backward seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "engine_test_support.h"
#include "reference.h"

using vkp::engine::VideoEngine;

namespace {

struct VideoCase {
  const char* file;
  bool avi;
};

const VideoCase kVideoFiles[] = {
    {"mjpeg_pcm16.avi", true},
    {"h264_bframes.avi", true},
    {"mpeg4_bframes_pcm8.avi", true},
    {"mpeg1_system_mp2.mpg", false},
    {"mpeg2_ps_open_gop.mpg", false},
    {"h264_aac.mp4", false},
    {"mpeg4_video_only.mkv", false},
    // Random access leaves their non-reference pictures before the target undecoded.
    {"mpeg2_ps_closed_gop_318x238.mpg", false},
    {"mpeg2_bframes_330x180.avi", true},
    {"h264_bpyramid_318x238.mp4", false},
    {"hevc_bframes_426x240.mp4", false},
    {"mpeg4_bframes_318x238.mp4", false},
};

// ffmpeg's decode of each file, made once per test run.
const vktest::RgbFrames& Reference(const std::string& path) {
  return vktest::CachedDecodedFrames(path);
}

class VideoFileTest : public ::testing::TestWithParam<VideoCase> {
 protected:
  void SetUp() override {
    path_ = vktest::TestMedia(GetParam().file);
    reference_ = &Reference(path_);
    ASSERT_FALSE(reference_->frames.empty()) << "ffmpeg could not decode " << path_;
    int stream = vktest::FirstVideoStream(path_);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(VideoEngine::Create(path_, stream, 0, &engine_), S_OK);
  }

  // Seeks to frame n by its time on the caller's grid and returns the index of the reference
  // frame delivered first (-1 when it matches none).
  int SeekAndIdentify(size_t n) {
    const auto& format = engine_->Format();
    EXPECT_EQ(engine_->Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
    std::vector<uint8_t> buffer(format.sizeImage);
    int64_t time = -1;
    if (engine_->NextFrame(buffer.data(), &time) != S_OK) return -2;
    std::vector<uint8_t> rgb = vktest::ToTopDownRgb(format, buffer.data());
    // Most frames are distinct; where two are equal any of them proves nothing wrong.
    if (rgb == reference_->frames[n]) return static_cast<int>(n);
    return vktest::FindReferenceFrame(reference_->frames, rgb);
  }

  std::string path_;
  const vktest::RgbFrames* reference_ = nullptr;
  std::unique_ptr<VideoEngine> engine_;
};

TEST_P(VideoFileTest, FormatDescribesBottomUpPaddedRgb24) {
  const auto& format = engine_->Format();
  EXPECT_EQ(format.width, reference_->width);
  EXPECT_EQ(format.height, reference_->height);
  EXPECT_EQ(format.stride % 4, 0u);
  EXPECT_GE(format.stride, static_cast<uint32_t>(format.width) * 3);
  EXPECT_EQ(format.sizeImage, format.stride * static_cast<uint32_t>(format.height));
  EXPECT_EQ(format.containerCountsFrames, GetParam().avi);
  ASSERT_GT(format.avgTimePerFrame, 0);
  // Constant-rate files: the duration holds exactly frameCount frame times.
  EXPECT_EQ(format.duration, static_cast<int64_t>(format.frameCount) * format.avgTimePerFrame);
}

TEST_P(VideoFileTest, SequentialFramesEqualFfmpegDecode) {
  EXPECT_EQ(static_cast<int64_t>(engine_->Format().frameCount), vktest::ProbeFrameCount(path_));
  ASSERT_EQ(engine_->Format().frameCount, reference_->frames.size());
  const auto& format = engine_->Format();
  std::vector<uint8_t> buffer(format.sizeImage);
  for (size_t n = 0; n < reference_->frames.size(); ++n) {
    int64_t time = -1;
    ASSERT_EQ(engine_->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
    EXPECT_EQ(time, static_cast<int64_t>(n) * format.avgTimePerFrame);
    std::vector<uint8_t> rgb = vktest::ToTopDownRgb(format, buffer.data());
    ASSERT_EQ(rgb.size(), reference_->frames[n].size());
    ASSERT_EQ(vktest::MaxAbsDiff(rgb.data(), reference_->frames[n].data(), rgb.size()), 0)
        << "frame " << n;
  }
  int64_t time = 0;
  EXPECT_EQ(engine_->NextFrame(buffer.data(), &time), S_FALSE);
}

TEST_P(VideoFileTest, RandomSeeksDeliverTheRequestedFrameFirst) {
  const size_t count = reference_->frames.size();
  std::mt19937 random(20240);
  std::vector<size_t> targets;
  for (int i = 0; i < 12; ++i) targets.push_back(random() % count);
  // Backward and boundary moves: the last frame, back to the first, one step back.
  targets.insert(targets.end(), {count - 1, 0, count / 2, count / 2 - 1, count / 2 - 2});
  for (size_t n : targets) EXPECT_EQ(SeekAndIdentify(n), static_cast<int>(n)) << "seek to " << n;
}

// Every slot in shuffled order, then every slot backwards, each followed by the frame after
// it, at one and the default decoder threads: what random access leaves undecoded is never the
// target nor anything after it.
TEST_P(VideoFileTest, EverySlotShuffledAndBackwardWithTheFrameAfter) {
  const size_t count = reference_->frames.size();
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(31));
  for (size_t n = count; n-- > 0;) order.push_back(n);
  for (int threads : {1, 0}) {
    SCOPED_TRACE("decoder threads " + std::to_string(threads));
    std::unique_ptr<VideoEngine> engine;
    ASSERT_EQ(VideoEngine::Create(path_, vktest::FirstVideoStream(path_), threads, &engine), S_OK);
    const auto& format = engine->Format();
    std::vector<uint8_t> buffer(format.sizeImage);
    auto next = [&]() {
      int64_t time = -1;
      if (engine->NextFrame(buffer.data(), &time) != S_OK) return -2;
      return vktest::FindReferenceFrame(reference_->frames,
                                        vktest::ToTopDownRgb(format, buffer.data()));
    };
    int wrong = 0;
    for (size_t n : order) {
      ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
      for (size_t k = n; k < std::min(n + 2, count); ++k) {
        const int got = next();
        // Equal frames prove nothing wrong: the first match may be an earlier twin.
        if (got != static_cast<int>(k) &&
            (got < 0 || reference_->frames[got] != reference_->frames[k])) {
          ADD_FAILURE() << "seek to " << n << ": frame " << k << " is " << got;
          if (++wrong > 5) return;
        }
      }
    }
  }
}

TEST_P(VideoFileTest, SeekThenReadOnContinuesInOrder) {
  const size_t start = reference_->frames.size() / 3;
  ASSERT_EQ(SeekAndIdentify(start), static_cast<int>(start));
  auto rest = vktest::ReadAll(*engine_, reference_->frames.size());
  ASSERT_EQ(rest.size(), reference_->frames.size() - start - 1);
  for (size_t i = 0; i < rest.size(); ++i)
    ASSERT_TRUE(rest[i] == reference_->frames[start + 1 + i]) << "frame " << start + 1 + i;
}

TEST_P(VideoFileTest, SeekPastTheEndEndsTheStream) {
  const auto& format = engine_->Format();
  ASSERT_EQ(engine_->Seek(format.duration), S_OK);
  std::vector<uint8_t> buffer(format.sizeImage);
  int64_t time = 0;
  EXPECT_EQ(engine_->NextFrame(buffer.data(), &time), S_FALSE);
  // And the engine recovers with a seek back.
  EXPECT_EQ(SeekAndIdentify(1), 1);
}

// The pump's way: pictures decoded ahead into separate objects are converted later, each once.
// A converted picture has given its decoder frame back, so converting it again fails instead
// of handing out bytes the decoder may since have reused.
TEST_P(VideoFileTest, PicturesDecodedAheadConvertLaterExactlyOnce) {
  const auto& format = engine_->Format();
  const size_t ahead = std::min<size_t>(3, reference_->frames.size());
  std::vector<vkp::engine::PicturePtr> pictures(ahead);
  for (auto& picture : pictures) ASSERT_EQ(engine_->NextPicture(&picture, nullptr), S_OK);
  std::vector<uint8_t> buffer(format.sizeImage);
  for (size_t n = 0; n < ahead; ++n) {
    ASSERT_EQ(engine_->ConvertPicture(*pictures[n], buffer.data()), S_OK) << "frame " << n;
    EXPECT_TRUE(vktest::ToTopDownRgb(format, buffer.data()) == reference_->frames[n])
        << "frame " << n;
    EXPECT_EQ(engine_->ConvertPicture(*pictures[n], buffer.data()), E_FAIL) << "frame " << n;
  }
  // A converted picture object is reused for the next frame.
  if (ahead == reference_->frames.size()) return;
  ASSERT_EQ(engine_->NextPicture(&pictures[0], nullptr), S_OK);
  ASSERT_EQ(engine_->ConvertPicture(*pictures[0], buffer.data()), S_OK);
  EXPECT_TRUE(vktest::ToTopDownRgb(format, buffer.data()) == reference_->frames[ahead]);
}

// One decoding thread (the benchmark's other setting) gives the same frames and positions.
TEST(VideoSingleThread, FramesAndSeeksMatchTheDefault) {
  for (const char* file : {"h264_bframes.avi", "mpeg2_ps_open_gop.mpg"}) {
    SCOPED_TRACE(file);
    const std::string path = vktest::TestMedia(file);
    const auto& reference = Reference(path);
    ASSERT_FALSE(reference.frames.empty());
    std::unique_ptr<VideoEngine> engine;
    ASSERT_EQ(VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine), S_OK);
    EXPECT_TRUE(vktest::ReadAll(*engine, reference.frames.size() + 1) == reference.frames);
    std::vector<uint8_t> buffer(engine->Format().sizeImage);
    for (size_t n : {size_t{40}, size_t{13}, size_t{26}, size_t{1}}) {
      ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * engine->Format().avgTimePerFrame), S_OK);
      int64_t time = 0;
      ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK);
      EXPECT_TRUE(vktest::ToTopDownRgb(engine->Format(), buffer.data()) == reference.frames[n])
          << "frame " << n;
    }
  }
}

// A DVD-size MPEG-2 program stream, numbered by count, whose keyframes start in PES packets
// that open with the previous picture's tail: seeks to every slot in shuffled order deliver
// ffmpeg's picture of that index, and reading on from a seek continues in order to the end.
TEST(VideoLargeProgramStream, EverySlotSeeksToFfmpegsPicture) {
  const std::string path = vktest::TestMedia("mpeg2_ps_576p_pictures_span_pes.mpg");
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(path, &reference));
  for (int threads : {1, 0}) {
    SCOPED_TRACE("decoder threads " + std::to_string(threads));
    std::unique_ptr<VideoEngine> engine;
    ASSERT_EQ(VideoEngine::Create(path, vktest::FirstVideoStream(path), threads, &engine), S_OK);
    const auto& format = engine->Format();
    ASSERT_EQ(format.frameCount, reference.size());
    std::vector<size_t> order(reference.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(99));
    std::vector<uint8_t> buffer(format.sizeImage);
    int64_t time = -1;
    for (size_t n : order) {
      ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
      ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
      EXPECT_EQ(time, static_cast<int64_t>(n) * format.avgTimePerFrame);
      EXPECT_EQ(vktest::FrameDigest(format, buffer.data()), reference[n]) << "frame " << n;
    }
    const size_t start = reference.size() - 20;
    ASSERT_EQ(engine->Seek(static_cast<int64_t>(start) * format.avgTimePerFrame), S_OK);
    for (size_t n = start; n < reference.size(); ++n) {
      ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
      EXPECT_EQ(vktest::FrameDigest(format, buffer.data()), reference[n]) << "frame " << n;
    }
    EXPECT_EQ(engine->NextFrame(buffer.data(), &time), S_FALSE);
  }
}

// The display-order slots of the keyframes ffprobe reports, in a decode of the whole file.
std::vector<size_t> KeyframeSlots(const std::string& path) {
  std::string out;
  std::vector<size_t> slots;
  if (vktest::RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=key_frame", "-of", "csv=p=0", path},
                         &out) != 0)
    return slots;
  size_t n = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '0' && out[i] != '1') continue;
    if (out[i] == '1') slots.push_back(n);
    ++n;
  }
  return slots;
}

// Reaching a frame from its keyframe decodes fewer pictures than lie between them: the
// non-reference pictures that display before the target stay undecoded, numbered by packet
// (MPEG-1 system, MPEG-2 PS, MP4) and by count (MPEG-2 PS with a PES lacking its timestamp,
// MPEG-2 in AVI). Backward, so that every request starts from a seek.
TEST(VideoRandomAccessCost, PicturesBeforeTheTargetAreLeftUndecoded) {
  for (const char* file :
       {"mpeg1_system_mp2.mpg", "mpeg2_ps_open_gop.mpg", "mpeg2_ps_576p_pictures_span_pes.mpg",
        "mpeg2_bframes_330x180.avi", "h264_bpyramid_318x238.mp4", "hevc_bframes_426x240.mp4",
        "mpeg4_bframes_318x238.mp4"}) {
    SCOPED_TRACE(file);
    const std::string path = vktest::TestMedia(file);
    const std::vector<size_t> keys = KeyframeSlots(path);
    ASSERT_FALSE(keys.empty());
    std::unique_ptr<VideoEngine> engine;
    ASSERT_EQ(VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine), S_OK);
    const auto& format = engine->Format();
    std::vector<uint8_t> buffer(format.sizeImage);
    uint64_t decoded = 0, between = 0;
    for (size_t n = format.frameCount; n-- > 0;) {
      const uint64_t before = engine->DecodedPictures();
      ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
      int64_t time = 0;
      ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
      decoded += engine->DecodedPictures() - before;
      // A decode that skips nothing makes at least every picture from the keyframe's on.
      between += n - *(std::upper_bound(keys.begin(), keys.end(), n) - 1) + 1;
    }
    EXPECT_LT(decoded * 4, between * 3)
        << decoded << " pictures decoded, " << between << " from the keyframes to their targets";
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, VideoFileTest, ::testing::ValuesIn(kVideoFiles),
                         vktest::FileParamName());

}  // namespace

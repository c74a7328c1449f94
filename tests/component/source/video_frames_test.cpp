// Frames by index from the generated files, checked against ffmpeg's own decode: counts,
// every access pattern (sequential, stepped, seeking both ways, shuffled), the free current
// frame and the end of the stream.
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "source_harness.h"

namespace sourcetest {
namespace {

const char* const kVideoFiles[] = {
    "mjpeg_pcm16.avi",       "h264_bframes.avi", "mpeg4_bframes_pcm8.avi", "mpeg1_system_mp2.mpg",
    "mpeg2_ps_open_gop.mpg", "h264_aac.mp4",     "mpeg4_video_only.mkv",
};

class VideoFileTest : public SourceTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SourceTest::SetUp();
    ASSERT_EQ(file_.Open(Media(GetParam())), 0) << "open " << GetParam();
    reference_ = &Reference(GetParam());
    ASSERT_FALSE(reference_->frames.empty());
  }
  void TearDown() override {
    file_.Close();
    SourceTest::TearDown();
  }
  uint64_t Count() const { return reference_->frames.size(); }

  MultFile file_;
  const vktest::RgbFrames* reference_ = nullptr;
};

TEST_P(VideoFileTest, CountsAgreeWithFfprobe) {
  const int64_t probed = vktest::ProbeFrameCount(Media(GetParam()));
  int64_t frames = 0, durationMs = 0, frameTime = 0;
  int32_t hasVideo = 0;
  ASSERT_EQ(iVk_mult_has_video(file_.handle(), &hasVideo), 0);
  EXPECT_EQ(hasVideo, 1);
  ASSERT_EQ(iVk_mult_duration_get(file_.handle(), &frames, 0), 0);
  ASSERT_EQ(iVk_mult_duration_get(file_.handle(), &durationMs, 1), 0);
  ASSERT_EQ(iVk_mult_frame_time_get(file_.handle(), &frameTime), 0);
  EXPECT_EQ(frames, probed);
  EXPECT_EQ(static_cast<uint64_t>(frames), Count());
  ASSERT_GT(frameTime, 0);
  // The duration covers the counted frames, within one frame.
  EXPECT_NEAR(static_cast<double>(durationMs), frames * frameTime / 10000.0, frameTime / 10000.0);
}

TEST_P(VideoFileTest, SequentialFramesAreFfmpegsFrames) {
  for (uint64_t i = 0; i < Count(); ++i) ASSERT_TRUE(FrameIs(file_, *reference_, i));
}

// Index sequences exercising each way of getting somewhere.
std::vector<uint64_t> SteppedIndices(uint64_t count) {
  std::vector<uint64_t> indices;
  for (uint64_t i = 0, step = 1; i < count; i += step, step = step % 4 + 1) indices.push_back(i);
  return indices;
}
std::vector<uint64_t> SeekingIndices(uint64_t count) {
  const uint64_t last = count - 1;
  return {last, 0, count / 2, 5, last - 3, 1, count / 3 + 7, count / 3, 12, last};
}
std::vector<uint64_t> ShuffledIndices(uint64_t count) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<uint64_t> pick(0, count - 1);
  std::vector<uint64_t> indices(40);
  for (uint64_t& index : indices) index = pick(random);
  return indices;
}

TEST_P(VideoFileTest, EveryAccessPatternGivesTheFrameAskedFor) {
  const struct {
    const char* name;
    std::vector<uint64_t> indices;
  } patterns[] = {
      {"stepped by 1 to 4", SteppedIndices(Count())},
      {"seeking forward and back", SeekingIndices(Count())},
      {"shuffled", ShuffledIndices(Count())},
  };
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    for (uint64_t index : pattern.indices) ASSERT_TRUE(FrameIs(file_, *reference_, index));
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, VideoFileTest, ::testing::ValuesIn(kVideoFiles),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

// Platform calls a frame request could make; armed to fail every time, they count any call.
const char* const kGraphCalls[] = {"Run", "Stop", "SetPositions", "GetEventHandle", "GetEvent"};

class FrameCostTest : public SourceTest {
 protected:
  void ArmGraphCalls() {
    for (const char* call : kGraphCalls) ASSERT_EQ(VkFaultArm(call, nullptr, E_FAIL, 0, -1), S_OK);
  }
  void ExpectNoGraphCall() {
    for (const char* call : kGraphCalls) EXPECT_EQ(VkFaultHits(call, nullptr), 0) << call;
  }
};

TEST_F(FrameCostTest, TheCurrentFrameIsReturnedAgainWithoutAnyPlatformCall) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  const vktest::RgbFrames& reference = Reference("mjpeg_pcm16.avi");
  for (uint64_t index : {0u, 3u, 20u}) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(FrameIs(file, reference, index));
    const int64_t copies = vkCoreTestCallCount("iVk_DIB_raster_set_ex");
    ArmGraphCalls();
    EXPECT_TRUE(FrameIs(file, reference, index));
    ExpectNoGraphCall();
    EXPECT_EQ(vkCoreTestCallCount("iVk_DIB_raster_set_ex"), copies);
    VkFaultClearAll();
  }
}

TEST_F(FrameCostTest, StepsPastTheEndFailAndKeepTheLastFrame) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  const vktest::RgbFrames& reference = Reference("mjpeg_pcm16.avi");
  const uint64_t last = reference.frames.size() - 1;
  VkImageHandle image = 0;

  // A 4-frame advance from last-2 delivers two frames, then meets the end.
  ASSERT_TRUE(FrameIs(file, reference, last - 2));
  EXPECT_NE(iVk_mult_frame_image_get(file.handle(), last + 2, &image), 0);
  ExpectSourceRecord({1073, -401, 0, nullptr});
  vkErrorClear();
  // The last frame is still current: it costs nothing and is the right picture.
  ArmGraphCalls();
  EXPECT_TRUE(FrameIs(file, reference, last));
  ExpectNoGraphCall();
  VkFaultClearAll();

  // The frame after the end fails every time it is asked for; it never turns into success.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_NE(iVk_mult_frame_image_get(file.handle(), last + 1, &image), 0);
    ExpectSourceRecord({1059, -401, 0, nullptr});
    vkErrorClear();
  }
  EXPECT_TRUE(FrameIs(file, reference, last));
  // Beyond the known count, a seek is refused up front.
  EXPECT_NE(iVk_mult_frame_image_get(file.handle(), last + 10, &image), 0);
  ExpectSourceRecord({978, -401, 0, nullptr});
  vkErrorClear();
  // Seeking back restarts the graph.
  EXPECT_TRUE(FrameIs(file, reference, 2));
  EXPECT_TRUE(FrameIs(file, reference, 3));
}

// The streaming thread must stay parked while the caller holds a frame, however the frame
// was reached: after a while the held image is still the frame asked for.
TEST_F(FrameCostTest, TheHeldFrameStaysPutUntilTheNextRequest) {
  const vktest::RgbFrames& reference = Reference("h264_bframes.avi");
  const uint64_t last = reference.frames.size() - 1;
  const struct {
    const char* name;
    std::vector<uint64_t> before;  // requests made first
    uint64_t held;
  } cases[] = {
      {"first request seeks", {}, 10},
      {"first request runs", {}, 0},
      {"step", {4}, 5},
      {"seek back after the end", {last, last + 1}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultFile file;
    ASSERT_EQ(file.Open(Media("h264_bframes.avi")), 0);
    VkImageHandle image = 0;
    for (uint64_t index : c.before) iVk_mult_frame_image_get(file.handle(), index, &image);
    vkErrorClear();
    ASSERT_EQ(iVk_mult_frame_image_get(file.handle(), c.held, &image), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(ImageIsFrame(image, reference, c.held));
    EXPECT_TRUE(FrameIs(file, reference, c.held + 1));
  }
}

TEST_F(FrameCostTest, StepsWithoutTheGraphEventHandleStillGiveTheRightFrames) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("h264_bframes.avi")), 0);
  const vktest::RgbFrames& reference = Reference("h264_bframes.avi");
  ASSERT_EQ(VkFaultArm("GetEventHandle", nullptr, E_FAIL, 0, -1), S_OK);
  for (uint64_t index : {0u, 1u, 2u, 5u, 6u, 8u}) ASSERT_TRUE(FrameIs(file, reference, index));
  EXPECT_GT(VkFaultHits("GetEventHandle", nullptr), 0);
}

}  // namespace
}  // namespace sourcetest

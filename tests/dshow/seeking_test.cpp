// Positions and time formats of a graph: exact durations, TIME_FORMAT_FRAME where the
// container counts frames, and seeking in frame numbers.
#include <gtest/gtest.h>

#include "graph_support.h"
#include "reference.h"

namespace dshowtest {
namespace {

class SeekingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(com_.hr)); }
  ComScope com_;
};

TEST_F(SeekingTest, DurationIsExactAndFramesAreATimeFormatOnlyWhereTheContainerCountsThem) {
  const struct {
    const char* file;
    // In units of 100 ns: 400000 is 40 ms, so 50 frames make 20,000,000, or 2 seconds.
    LONGLONG duration;  // frames x frame time
    bool countsFrames;
  } cases[] = {
      {"mjpeg_pcm16.avi", 50 * 400000LL, true},       {"h264_bframes.avi", 75 * 400000LL, true},
      {"mpeg1_system_mp2.mpg", 60 * 333667LL, false}, {"h264_aac.mp4", 50 * 400000LL, false},
      {"mpeg4_video_only.mkv", 40 * 400000LL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CaptureGraph g;
    ASSERT_EQ(S_OK, g.Build(vktest::TestMedia(c.file), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
    LONGLONG duration = 0, stop = 0;
    ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
    EXPECT_EQ(c.duration, duration);
    ASSERT_EQ(S_OK, g.seeking->GetStopPosition(&stop));
    // No position has been set yet, so the stop is still the end of the file.
    EXPECT_EQ(duration, stop);

    // Starts as GUID_NULL so that a call which succeeds without writing fails the comparison.
    GUID format = GUID_NULL;
    ASSERT_EQ(S_OK, g.seeking->GetTimeFormat(&format));
    EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_MEDIA_TIME, format));
    EXPECT_EQ(S_OK, g.seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
    const HRESULT frames = g.seeking->IsFormatSupported(&TIME_FORMAT_FRAME);
    if (!c.countsFrames) {
      // S_FALSE is a success code, so FAILED() would not tell it from S_OK; only the exact value
      // does.
      EXPECT_EQ(S_FALSE, frames);
      EXPECT_TRUE(FAILED(g.seeking->SetTimeFormat(&TIME_FORMAT_FRAME)));
      continue;
    }
    ASSERT_EQ(S_OK, frames);
    const int64_t counted = vktest::ProbeFrameCount(vktest::TestMedia(c.file));
    // From here the same getters answer in frames: for h264_bframes.avi 75 instead of 30,000,000.
    ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
    ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
    EXPECT_EQ(counted, duration);
    ASSERT_EQ(S_OK, g.seeking->GetStopPosition(&stop));
    EXPECT_EQ(counted, stop);
    // format still holds the media time read above. Going back must restore the exact duration,
    // not one rounded by way of frames.
    ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&format));
    ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
    EXPECT_EQ(c.duration, duration);
  }
}

TEST_F(SeekingTest, FramePositionsSelectThatFrame) {
  const std::string path = vktest::TestMedia("h264_bframes.avi");
  vktest::RgbFrames reference;
  ASSERT_TRUE(vktest::ReferenceFrames(path, vktest::FrameTiming::Decoded, &reference));
  CaptureGraph g;
  ASSERT_EQ(S_OK, g.Build(path, MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
  // A jump forward, one backward, and the last of the 75 frames, which are numbered from 0.
  for (const LONGLONG frame : {LONGLONG(30), LONGLONG(11), LONGLONG(74)}) {
    SCOPED_TRACE(frame);
    // The first round stops a graph that never ran, which must succeed too. Later rounds need it
    // to free the callback still parked on the frame just compared, as the loop never calls
    // ReleaseSample.
    ASSERT_EQ(S_OK, g.Stop());
    ASSERT_EQ(S_OK, g.Seek(frame));  // the stop is the duration, in frames too
    LONGLONG current = -1, stop = -1;
    ASSERT_EQ(S_OK, g.seeking->GetPositions(&current, &stop));
    EXPECT_EQ(frame, current);
    EXPECT_EQ(75, stop);
    ASSERT_EQ(S_OK, g.Run());
    ASSERT_EQ(CaptureGraph::Next::Sample, g.WaitNext());
    // Read while the callback is parked, so the next frame cannot overwrite the data.
    EXPECT_EQ(reference.frames[size_t(frame)],
              ToTopDownRgb(g.callback->Data(), reference.width, reference.height));
  }
  ASSERT_EQ(S_OK, g.Stop());
  LONGLONG media = 0;
  // A null source format means the current one, here frames: 10 x 400000 = 4,000,000.
  ASSERT_EQ(S_OK, g.seeking->ConvertTimeFormat(&media, &TIME_FORMAT_MEDIA_TIME, 10, nullptr));
  EXPECT_EQ(4'000'000, media);
}

TEST_F(SeekingTest, AStopPositionEndsTheStreamBeforeIt) {
  CaptureGraph g;
  ASSERT_EQ(S_OK, g.Build(vktest::TestMedia("mpeg4_video_only.mkv"), MEDIATYPE_Video,
                          MEDIASUBTYPE_RGB24));
  // Frames 10, 11 and 12 start at 4,000,000, 4,400,000 and 4,800,000. Frame 13 starts exactly at
  // the stop, 5,200,000, and must not be delivered.
  LONGLONG current = 10 * 400000LL, stop = 13 * 400000LL;
  ASSERT_EQ(S_OK, g.seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                          AM_SEEKING_AbsolutePositioning));
  ASSERT_EQ(S_OK, g.Run());
  int frames = 0;
  // Each sample is released before the next wait, or the stream would stay parked. Complete and
  // TimedOut both end the loop, so the count alone decides the test.
  for (CaptureGraph::Next next; (next = g.WaitNext()) == CaptureGraph::Next::Sample; ++frames)
    g.callback->ReleaseSample();
  EXPECT_EQ(3, frames);
}

}  // namespace
}  // namespace dshowtest

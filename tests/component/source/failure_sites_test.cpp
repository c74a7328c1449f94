// Every failure site of opening and navigating, reached on the real stack: a platform call
// made to fail, an allocation refused, or a picture the core cannot hold. Each leaves exactly
// its record, frees the instance (ASan sees any leak) and, for navigation, leaves the instance
// usable.
#include <atomic>
#include <cstddef>
#include <new>

#include "DShowMultSource.h"
#include "SampleGrabberCB.h"
#include "nothrow_refusal.h"
#include "source_harness.h"

namespace sourcetest {
namespace {

struct Fault {
  const char* call;
  const GUID* id;
  int skip;
};

class FailureSiteTest : public SourceTest {
 protected:
  void TearDown() override {
    g_refuseNothrowSize = 0;
    SourceTest::TearDown();
  }
};

TEST_F(FailureSiteTest, EachOpenFaultLeavesItsRecordAndNoInstance) {
  const char* const kGrabberText[] = {
      "Could not create sample grabber",         "Could not get sample grabber interface",
      "Could not set sample grabber callback",   "Could not add sample grabber to graph",
      "Could not set sample grabber media type", "Could not add null renderer"};
  const struct {
    Fault fault;
    SourceRecord record;
  } cases[] = {
      {{"CoCreateInstance", &CLSID_FilterGraph, 0}, {414, -2030, 0, nullptr}},
      {{"QueryInterface", &IID_IMediaControl, 0}, {414, -2030, 0, nullptr}},
      {{"AddSourceFilter", nullptr, 0}, {414, -2030, 0, nullptr}},
      {{"CoCreateInstance", &CLSID_SampleGrabber, 0}, {436, -1, 0, kGrabberText[0]}},
      {{"QueryInterface", &IID_ISampleGrabber, 0}, {441, -1, 0, kGrabberText[1]}},
      {{"SetCallback", nullptr, 0}, {451, -1, 0, kGrabberText[2]}},
      {{"AddFilter", nullptr, 0}, {456, -1, 0, kGrabberText[3]}},
      {{"SetMediaType", nullptr, 0}, {461, -1, 0, kGrabberText[4]}},
      {{"CoCreateInstance", &CLSID_NullRenderer, 0}, {479, -1, 0, kGrabberText[5]}},
      {{"AddFilter", nullptr, 1}, {479, -1, 0, kGrabberText[5]}},  // the renderer's add
      {{"Connect", nullptr, 1}, {479, -1, 0, kGrabberText[5]}},    // grabber -> renderer
      {{"QueryInterface", &IID_IMediaEvent, 0}, {528, -1, 0, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault.call) + " skip " + std::to_string(c.fault.skip));
    ASSERT_EQ(VkFaultArm(c.fault.call, c.fault.id, E_FAIL, c.fault.skip, 1), S_OK);
    MultFile file;
    EXPECT_GT(file.Open(Media("mjpeg_pcm16.avi")), 0);
    EXPECT_EQ(file.handle(), 0u);
    EXPECT_EQ(VkFaultHits(c.fault.call, c.fault.id), 1);
    ExpectSourceRecord(c.record);
    VkFaultClearAll();
    vkErrorClear();
  }
}

// Steps that end silently: the video stream is then missing, and a file without sound is
// refused as holding nothing usable, while one with sound opens without video.
TEST_F(FailureSiteTest, SilentVideoFailuresLeaveNoVideo) {
  const Fault faults[] = {
      {"Connect", nullptr, 0},  // the grabber's connection
      {"QueryInterface", &IID_IMediaSeeking, 0},
      {"ConnectionMediaType", nullptr, 0},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.call);
    ASSERT_EQ(VkFaultArm(fault.call, fault.id, E_FAIL, 0, 1), S_OK);
    MultFile videoOnly;
    EXPECT_GT(videoOnly.Open(Media("mpeg4_video_only.mkv")), 0);
    EXPECT_EQ(VkFaultHits(fault.call, fault.id), 1);
    ExpectSourceRecord({425, -2030, 0, nullptr});
    vkErrorClear();
    VkFaultClearAll();

    ASSERT_EQ(VkFaultArm(fault.call, fault.id, E_FAIL, 0, 1), S_OK);
    MultFile withSound;
    ASSERT_EQ(withSound.Open(Media("mjpeg_pcm16.avi")), 0);
    int32_t hasVideo = -1;
    ASSERT_EQ(iVk_mult_has_video(withSound.handle(), &hasVideo), 0);
    EXPECT_EQ(hasVideo, 0);
    VkFaultClearAll();
  }
}

// A failed duration leaves the count to the source's own frame count, and the handle can
// still seek both ways once the fault is gone (an unknown duration is no stop position).
TEST_F(FailureSiteTest, FailedDurationStillCountsFramesAndSeeks) {
  ASSERT_EQ(VkFaultArm("GetDuration", nullptr, E_FAIL, 0, 1), S_OK);
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  int64_t frames = 0, durationMs = -1;
  ASSERT_EQ(iVk_mult_duration_get(file.handle(), &frames, 0), 0);
  ASSERT_EQ(iVk_mult_duration_get(file.handle(), &durationMs, 1), 0);
  const vktest::RgbFrames& reference = Reference("mjpeg_pcm16.avi");
  EXPECT_EQ(frames, static_cast<int64_t>(reference.frames.size()));
  EXPECT_EQ(durationMs, 0);
  for (uint64_t index : {30u, 31u, 5u, 49u, 0u}) EXPECT_TRUE(FrameIs(file, reference, index));
}

// The time format could not be set back after counting frames: every position would be read
// in frames, so the open fails rather than hand out a handle whose seeks all miss.
TEST_F(FailureSiteTest, TimeFormatThatCannotBeRestoredFailsTheOpen) {
  ASSERT_EQ(VkFaultArm("SetTimeFormat", nullptr, E_FAIL, 1, 1), S_OK);  // the restore
  MultFile file;
  EXPECT_GT(file.Open(Media("mjpeg_pcm16.avi")), 0);
  EXPECT_EQ(file.handle(), 0u);
  EXPECT_EQ(VkFaultHits("SetTimeFormat", nullptr), 1);
  ExpectSourceRecord({533, -1, 0, "Could not restore the time format"});
}

// Without any one of its six events the instance could not hand frames (or sound) over.
TEST_F(FailureSiteTest, InstanceWithoutItsEventsDoesNotOpen) {
  for (int event = 0; event < 6; ++event) {
    SCOPED_TRACE(event);
    ASSERT_EQ(VkFaultArm("CreateEventA", nullptr, E_OUTOFMEMORY, event, 1), S_OK);
    MultFile file;
    EXPECT_GT(file.Open(Media("mjpeg_pcm16.avi")), 0);
    EXPECT_EQ(file.handle(), 0u);
    EXPECT_EQ(VkFaultHits("CreateEventA", nullptr), 1);
    ExpectSourceRecord({727, -1000, 0, nullptr});
    VkFaultClearAll();
    vkErrorClear();
  }
}

TEST_F(FailureSiteTest, RefusedAllocationsFailTheOpen) {
  const struct {
    const char* what;
    std::size_t size;
    SourceRecord record;
  } cases[] = {
      {"instance",
       sizeof(CVkDSMultInstance),
       {208, -1000, static_cast<int64_t>(sizeof(CVkDSMultInstance)), nullptr}},
      {"video callback", sizeof(CSampleGrabberCB), {446, -1000, 0, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_refuseNothrowSize = c.size;
    MultFile file;
    EXPECT_GT(file.Open(Media("mjpeg_pcm16.avi")), 0);
    EXPECT_EQ(g_refuseNothrowSize.load(), 0u) << "the allocation was not made";
    ExpectSourceRecord(c.record);
    vkErrorClear();
  }
}

// A picture wider than the core's images can be: the frame image cannot be created.
TEST_F(FailureSiteTest, FrameImageTheCoreRefusesFailsTheOpen) {
  MultFile file;
  EXPECT_GT(file.Open(Media("too_wide_for_an_image.avi")), 0);
  ExpectSourceRecord({490, -1000, 32800 * 16 * 3, nullptr});
}

// No frame within the start wait (the graph never runs): fails after the bounded waits (cut
// short here) and the instance recovers once the graph runs again.
TEST_F(FailureSiteTest, GraphThatNeverDeliversFailsTheFirstFrame) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  ASSERT_EQ(VkFaultArm("Run", nullptr, E_FAIL, 0, -1), S_OK);
  ArmWaitTimeouts();
  VkImageHandle image = 0;
  EXPECT_GT(iVk_mult_frame_image_get(file.handle(), 0, &image), 0);
  ExpectSourceRecord({817, -1, 0, "Failed to render first frame"});
  VkFaultClearAll();
  vkErrorClear();
  EXPECT_TRUE(FrameIs(file, Reference("mjpeg_pcm16.avi"), 0));
  EXPECT_TRUE(FrameIs(file, Reference("mjpeg_pcm16.avi"), 1));
}

// A graph that neither delivers nor reports its end (here: its end cannot be seen) makes a
// step give up after its bounded number of empty waits instead of waiting for ever.
TEST_F(FailureSiteTest, StalledStepGivesUpWithinItsBound) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  const uint64_t last = Reference("mjpeg_pcm16.avi").frames.size() - 1;
  ASSERT_TRUE(FrameIs(file, Reference("mjpeg_pcm16.avi"), last));
  ASSERT_EQ(VkFaultArm("GetEventHandle", nullptr, E_FAIL, 0, -1), S_OK);
  ArmWaitTimeouts();
  VkImageHandle image = 0;
  EXPECT_GT(iVk_mult_frame_image_get(file.handle(), last + 1, &image), 0);
  ExpectSourceRecord({1059, -401, 0, nullptr});
  EXPECT_GT(VkFaultHits("WaitForSingleObject", nullptr), 1) << "gave up before its bound";
  VkFaultClearAll();
  vkErrorClear();
  EXPECT_TRUE(FrameIs(file, Reference("mjpeg_pcm16.avi"), last));
}

}  // namespace
}  // namespace sourcetest

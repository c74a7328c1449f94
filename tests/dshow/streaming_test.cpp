// Streaming through a running graph with a grabber callback that parks the streaming thread,
// as the component drives it: every frame and every PCM byte against ffmpeg's own decode,
// EC_COMPLETE after the last sample, Stop while parked, seeks and resumed runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "graph_support.h"
#include "reference.h"

namespace dshowtest {
namespace {

struct VideoFile {
  const char* name;
  REFERENCE_TIME frameTime;
};
const VideoFile kVideoFiles[] = {
    {"mjpeg_pcm16.avi", 400000},        {"h264_bframes.avi", 400000},
    {"mpeg4_bframes_pcm8.avi", 400000}, {"mpeg1_system_mp2.mpg", 333667},
    {"mpeg2_ps_open_gop.mpg", 333667},  {"h264_aac.mp4", 400000},
    {"mpeg4_video_only.mkv", 400000},
};

// ffmpeg's decode of each file, made once per process.
const vktest::RgbFrames& Reference(const std::string& file) {
  static std::mutex mutex;
  static std::map<std::string, vktest::RgbFrames> cache;
  std::lock_guard lock(mutex);
  auto found = cache.find(file);
  if (found == cache.end()) {
    vktest::RgbFrames frames;
    EXPECT_TRUE(
        vktest::ReferenceFrames(vktest::TestMedia(file), vktest::FrameTiming::Decoded, &frames));
    found = cache.emplace(file, std::move(frames)).first;
  }
  return found->second;
}

// The parked frame is reference frame `index`.
::testing::AssertionResult IsFrame(const CaptureGraph& g, const vktest::RgbFrames& reference,
                                   size_t index) {
  if (index >= reference.frames.size())
    return ::testing::AssertionFailure() << "no reference frame " << index;
  const auto rgb = ToTopDownRgb(g.callback->Data(), reference.width, reference.height);
  const auto& expected = reference.frames[index];
  if (rgb.size() != expected.size())
    return ::testing::AssertionFailure() << "size " << rgb.size() << " for frame " << index;
  if (rgb == expected) return ::testing::AssertionSuccess();
  // Say which frame it really is, when it is one.
  for (size_t i = 0; i < reference.frames.size(); ++i)
    if (reference.frames[i] == rgb)
      return ::testing::AssertionFailure() << "got frame " << i << " instead of " << index;
  return ::testing::AssertionFailure()
         << "frame " << index << " differs by up to "
         << vktest::MaxAbsDiff(rgb.data(), expected.data(), rgb.size());
}

class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(com_.hr)); }
  ComScope com_;
};

TEST_F(StreamingTest, EveryFrameMatchesFfmpegAndCompletionFollowsTheLast) {
  for (const VideoFile& file : kVideoFiles) {
    SCOPED_TRACE(file.name);
    const vktest::RgbFrames& reference = Reference(file.name);
    ASSERT_FALSE(reference.frames.empty());
    CaptureGraph g;
    ASSERT_EQ(S_OK, g.Build(vktest::TestMedia(file.name), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
    OAEVENT handle = 0;
    ASSERT_EQ(S_OK, g.events->GetEventHandle(&handle));
    ASSERT_EQ(S_OK, g.Run());
    size_t frame = 0;
    for (;; ++frame) {
      const CaptureGraph::Next next = g.WaitNext();
      ASSERT_NE(CaptureGraph::Next::TimedOut, next) << "after frame " << frame;
      if (next == CaptureGraph::Next::Complete) break;
      ASSERT_TRUE(IsFrame(g, reference, frame));
      EXPECT_EQ(REFERENCE_TIME(frame) * file.frameTime, g.callback->StartTime())
          << "frame " << frame;
      EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0))
          << "no completion while frame " << frame << " is held";
      g.callback->ReleaseSample();
    }
    EXPECT_EQ(reference.frames.size(), frame);
    EXPECT_FALSE(g.callback->TimedOut());
    OAFilterState state = State_Stopped;
    EXPECT_EQ(S_OK, g.control->GetState(0, &state));
    EXPECT_EQ(State_Running, state) << "the graph still runs after the end";
  }
}

TEST_F(StreamingTest, StopWhileTheCallbackIsParkedReturnsOnceItIsReleased) {
  CaptureGraph g;
  ASSERT_EQ(S_OK,
            g.Build(vktest::TestMedia("h264_bframes.avi"), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  ASSERT_EQ(S_OK, g.Run());
  ASSERT_TRUE(g.callback->WaitForSample());
  ASSERT_TRUE(g.callback->Inside());

  g.callback->SetDiscard(true);
  auto stopped = std::async(std::launch::async, [&] { return g.control->Stop(); });
  EXPECT_EQ(std::future_status::timeout, stopped.wait_for(std::chrono::milliseconds(200)))
      << "Stop must wait for the parked streaming thread";
  g.callback->ReleaseSample();
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(S_OK, stopped.get());
  EXPECT_FALSE(g.callback->Inside());
  const int seen = g.callback->Seen();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen, g.callback->Seen()) << "no sample after Stop returned";
  g.callback->SetDiscard(false);
}

TEST_F(StreamingTest, SeekThenRunDeliversTheFrameAtThatTimeFirst) {
  // Shuffled targets, backward and forward, on files with B-frames and open GOPs.
  const std::vector<size_t> targets = {13, 0, 40, 7, 49, 25, 1, 36};
  for (const char* name : {"h264_bframes.avi", "mpeg1_system_mp2.mpg", "mpeg2_ps_open_gop.mpg",
                           "h264_aac.mp4", "mpeg4_bframes_pcm8.avi", "mjpeg_pcm16.avi"}) {
    SCOPED_TRACE(name);
    const auto file =
        std::find_if(std::begin(kVideoFiles), std::end(kVideoFiles),
                     [&](const VideoFile& f) { return std::strcmp(f.name, name) == 0; });
    const vktest::RgbFrames& reference = Reference(name);
    CaptureGraph g;
    ASSERT_EQ(S_OK, g.Build(vktest::TestMedia(name), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
    for (const size_t target : targets) {
      SCOPED_TRACE(target);
      ASSERT_EQ(S_OK, g.Stop());
      ASSERT_EQ(S_OK, g.Seek(REFERENCE_TIME(target) * file->frameTime));
      LONGLONG current = -1;
      EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&current));
      EXPECT_EQ(REFERENCE_TIME(target) * file->frameTime, current);
      ASSERT_EQ(S_OK, g.Run());
      ASSERT_EQ(CaptureGraph::Next::Sample, g.WaitNext());
      EXPECT_TRUE(IsFrame(g, reference, target));
      EXPECT_EQ(0, g.callback->StartTime()) << "sample times restart at the seek";
      g.callback->ReleaseSample();
      if (target + 1 == reference.frames.size()) {
        EXPECT_EQ(CaptureGraph::Next::Complete, g.WaitNext());
        continue;
      }
      ASSERT_EQ(CaptureGraph::Next::Sample, g.WaitNext());
      EXPECT_TRUE(IsFrame(g, reference, target + 1));
      EXPECT_EQ(file->frameTime, g.callback->StartTime());
    }
  }
}

TEST_F(StreamingTest, RunAfterStopContinuesWithTheFirstFrameNotYetDelivered) {
  const vktest::RgbFrames& reference = Reference("mpeg1_system_mp2.mpg");
  CaptureGraph g;
  ASSERT_EQ(S_OK, g.Build(vktest::TestMedia("mpeg1_system_mp2.mpg"), MEDIATYPE_Video,
                          MEDIASUBTYPE_RGB24));
  ASSERT_EQ(S_OK, g.Run());
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    for (int step = 0; step < 3; ++step) {
      ASSERT_EQ(CaptureGraph::Next::Sample, g.WaitNext());
      // Samples that reached the callback while it discarded were delivered too.
      EXPECT_TRUE(IsFrame(g, reference, size_t(g.callback->Seen() - 1)));
      g.callback->ReleaseSample();
    }
    ASSERT_EQ(CaptureGraph::Next::Sample, g.WaitNext());
    ASSERT_EQ(S_OK, g.Stop());
    ASSERT_EQ(S_OK, g.Run());
  }
}

TEST_F(StreamingTest, TheEndCanBeReachedAgainAfterASeekBack) {
  CaptureGraph g;
  ASSERT_EQ(S_OK,
            g.Build(vktest::TestMedia("mjpeg_pcm16.avi"), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  const vktest::RgbFrames& reference = Reference("mjpeg_pcm16.avi");
  const size_t last = reference.frames.size() - 1;
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(S_OK, g.Stop());
    ASSERT_EQ(S_OK, g.Seek(REFERENCE_TIME(last - 1) * 400000));
    ASSERT_EQ(S_OK, g.Run());
    for (size_t frame = last - 1; frame <= last; ++frame) {
      ASSERT_EQ(CaptureGraph::Next::Sample, g.WaitNext());
      EXPECT_TRUE(IsFrame(g, reference, frame));
      g.callback->ReleaseSample();
    }
    EXPECT_EQ(CaptureGraph::Next::Complete, g.WaitNext());
  }
  // A seek to the very end delivers nothing but the completion.
  ASSERT_EQ(S_OK, g.Stop());
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  ASSERT_EQ(S_OK, g.Seek(duration));
  const int seen = g.callback->Seen();
  ASSERT_EQ(S_OK, g.Run());
  EXPECT_EQ(CaptureGraph::Next::Complete, g.WaitNext());
  EXPECT_EQ(seen, g.callback->Seen());
}

// The streaming threads stay parked between runs: a run that met the end reports it once,
// and a new run without a seek reports it again, delivering nothing.
TEST_F(StreamingTest, EachRunThatMeetsTheEndReportsItOnce) {
  CaptureGraph g;
  ASSERT_EQ(S_OK,
            g.Build(vktest::TestMedia("mjpeg_pcm16.avi"), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  const size_t last = Reference("mjpeg_pcm16.avi").frames.size() - 1;
  ASSERT_EQ(S_OK, g.Seek(REFERENCE_TIME(last) * 400000));
  ASSERT_EQ(S_OK, g.Run());
  ASSERT_EQ(CaptureGraph::Next::Sample, g.WaitNext());
  g.callback->ReleaseSample();
  const int seen = g.callback->Seen();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    if (run > 0) {
      ASSERT_EQ(S_OK, g.Stop());
      ASSERT_EQ(S_OK, g.Run());
    }
    ASSERT_EQ(CaptureGraph::Next::Complete, g.WaitNext());
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    EXPECT_NE(S_OK, g.events->GetEvent(&code, &p1, &p2, 100)) << "a second event, " << code;
    EXPECT_EQ(seen, g.callback->Seen());
  }
}

// ---- audio --------------------------------------------------------------------------------

// Reads the whole stream through the parked callback; *firstStart gets the first sample's
// time.
std::vector<uint8_t> ReadPcm(CaptureGraph& g, REFERENCE_TIME* firstStart = nullptr) {
  std::vector<uint8_t> pcm;
  for (bool first = true;; first = false) {
    const CaptureGraph::Next next = g.WaitNext();
    EXPECT_NE(CaptureGraph::Next::TimedOut, next);
    if (next != CaptureGraph::Next::Sample) return pcm;
    if (first && firstStart) *firstStart = g.callback->StartTime();
    pcm.insert(pcm.end(), g.callback->Data().begin(), g.callback->Data().end());
    g.callback->ReleaseSample();
  }
}

// Largest difference between two runs of 16-bit little-endian samples.
int MaxSampleDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
    const int x = int16_t(a[i] | a[i + 1] << 8), y = int16_t(b[i] | b[i + 1] << 8);
    worst = std::max(worst, std::abs(x - y));
  }
  return worst;
}

// Sound that starts before the first video frame comes first, with negative sample times;
// a seek to the start brings it back, a seek to t gives the bytes from media time t on.
TEST_F(StreamingTest, PcmMatchesFfmpegFromTheStartAndAfterSeeks) {
  const struct {
    const char* file;
    const char* format;
    int bytesPerFrame, rate;
    // In sample units, after a seek: lossy decoders restarted mid-stream are not bit-exact
    // (measured: MP2 by 1, AAC by 2, and AAC's last frame by up to 23, which is left out).
    int tolerance;
    size_t unsettledTail;  // sample frames at the end not compared after a seek
  } cases[] = {
      {"audio_only_pcm16.wav", "s16le", 4, 44100, 0, 0},
      {"mjpeg_pcm16.avi", "s16le", 4, 44100, 0, 0},
      {"mpeg4_bframes_pcm8.avi", "u8", 1, 22050, 0, 0},
      {"mpeg1_system_mp2.mpg", "s16le", 2, 44100, 1, 0},
      {"mpeg1_system_mp2_video_pes_without_pts.mpg", "s16le", 2, 44100, 1, 0},
      {"h264_aac.mp4", "s16le", 2, 44100, 2, 1024},
  };
  auto expectSame = [](const auto& c, std::vector<uint8_t> expected, std::vector<uint8_t> pcm) {
    ASSERT_EQ(expected.size(), pcm.size());
    const size_t tail = std::min(expected.size(), c.unsettledTail * c.bytesPerFrame);
    expected.resize(expected.size() - tail);
    pcm.resize(pcm.size() - tail);
    if (c.bytesPerFrame == 1)
      EXPECT_EQ(expected, pcm);
    else
      EXPECT_LE(MaxSampleDiff(expected, pcm), c.tolerance);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> reference;
    ASSERT_TRUE(vktest::ReferencePcm(vktest::TestMedia(c.file), c.format, &reference));
    CaptureGraph g;
    ASSERT_EQ(S_OK, g.Build(vktest::TestMedia(c.file), MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    ASSERT_EQ(S_OK, g.Run());
    REFERENCE_TIME firstStart = 1;
    const std::vector<uint8_t> pcm = ReadPcm(g, &firstStart);
    EXPECT_LE(firstStart, 0);
    EXPECT_EQ(reference, pcm) << "a first reading is the linear decode";

    // 0.5 s in: the bytes from that sample of the shared clock on.
    ASSERT_EQ(S_OK, g.Stop());
    ASSERT_EQ(S_OK, g.Seek(5'000'000));
    ASSERT_EQ(S_OK, g.Run());
    const size_t offset =
        size_t(((5'000'000 - firstStart) * c.rate + 5'000'000) / 10'000'000) * c.bytesPerFrame;
    ASSERT_LE(offset, reference.size());
    expectSame(c, std::vector<uint8_t>(reference.begin() + offset, reference.end()), ReadPcm(g));

    ASSERT_EQ(S_OK, g.Stop());
    ASSERT_EQ(S_OK, g.Seek(0));
    ASSERT_EQ(S_OK, g.Run());
    EXPECT_EQ(reference, ReadPcm(g)) << "back at the start, the first reading again";
  }
}

}  // namespace
}  // namespace dshowtest

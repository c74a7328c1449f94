// The source and instance objects: opens that succeed without video or fail, the fixed
// operations, COM pairing, and freeing an instance while its streaming thread is parked in the
// callback.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "source_harness.h"

namespace sourcetest {
namespace {

using namespace std::chrono_literals;

// Closes on another thread; a close that does not return in time ends the program, since
// nothing could free the hung thread.
void CloseWithinBound(MultFile& file) {
  auto closed = std::async(std::launch::async, [&] { file.Close(); });
  if (closed.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "close hangs";
    std::fprintf(stderr, "close hangs: aborting\n");
    std::_Exit(1);
  }
}

class InstanceTest : public SourceTest {};

TEST_F(InstanceTest, OpensThatFailLeaveOneRecordAndNoHandle) {
  const std::string tooLong = "/" + std::string(299, 'b');  // 300 bytes
  const std::string longest = "/" + std::string(258, 'c');  // 259 bytes: fits, no such file
  const struct {
    std::string path;
    SourceRecord record;
  } cases[] = {
      {"", {404, -401, 0, nullptr}},
      {tooLong, {405, -401, 300, "Path too long"}},
      {longest, {414, -2030, 0, nullptr}},
      {Media("no_such_file.avi"), {414, -2030, 0, nullptr}},
      {Media("not_media.avi"), {414, -2030, 0, nullptr}},
      // Neither a video stream that reaches RGB24 nor sound that reaches PCM.
      {Media("unknown_codec.avi"), {425, -2030, 0, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    MultFile file;
    EXPECT_GT(file.Open(c.path), 0);
    EXPECT_EQ(file.handle(), 0u);
    ExpectSourceRecord(c.record);
    vkErrorClear();
  }
}

TEST_F(InstanceTest, MissingRecordOrNameFailsTheOpenAndIsRethrown) {
  const VkMultOpenParams noName{nullptr, 0, 0};
  for (const VkMultOpenParams* params : {static_cast<const VkMultOpenParams*>(nullptr), &noName}) {
    EXPECT_TRUE(ThrowsErrorCount([&] { Source()->CreateInstance(params); }));
    ExpectSourceRecord({725, -2030, 0, nullptr});
    vkErrorClear();
  }
}

TEST_F(InstanceTest, SoundOnlyFileOpensWithoutVideo) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("audio_only_pcm16.wav")), 0);
  int32_t hasVideo = -1;
  int64_t frames = -1;
  ASSERT_EQ(iVk_mult_has_video(file.handle(), &hasVideo), 0);
  ASSERT_EQ(iVk_mult_duration_get(file.handle(), &frames, 0), 0);
  EXPECT_EQ(hasVideo, 0);
  EXPECT_EQ(frames, 0);
  CVkMultInstance* instance = file.instance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->TimeToFrameIndex(1000), 0u);  // no time per frame: everything is frame 0
  // No frame to wait for, whichever index: fails at once, also where a seek would go.
  for (uint64_t index : {0u, 1u, 10u}) {
    SCOPED_TRACE(index);
    VkImageHandle image = 0;
    EXPECT_GT(iVk_mult_frame_image_get(file.handle(), index, &image), 0);
    ExpectSourceRecord({817, -1, 0, "Failed to render first frame"});
    vkErrorClear();
  }
}

TEST_F(InstanceTest, FixedOperationsAnswerOrFailAsDefined) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  CVkMultInstance* instance = file.instance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(Source()->GetTypeId(), 111);
  EXPECT_EQ(instance->GetTypeId(), 111);
  EXPECT_EQ(instance->GetFrameTime(), 400000);
  EXPECT_EQ(instance->TimeToFrameIndex(1000), 25u);
  EXPECT_EQ(instance->TimeToFrameIndex(39), 0u);
  EXPECT_EQ(instance->GetStreamValue(0), 4);
  EXPECT_EQ(instance->GetStreamValue(1), 4);
  int32_t present = -1;
  instance->IsStreamPresent(0, &present);
  EXPECT_EQ(present, 1);
  instance->IsStreamPresent(1, &present);
  EXPECT_EQ(present, 0);  // the audio graph was never opened
  instance->IgnoredOperationA();
  instance->IgnoredOperationB();
  EXPECT_EQ(vkErrorCount(), 0);

  const struct {
    const char* name;
    std::function<void()> call;
    SourceRecord record;
  } failures[] = {
      {"UnsupportedOperationA", [&] { instance->UnsupportedOperationA(); }, {791, -1, 0, nullptr}},
      {"UnsupportedOperationB",
       [&] { instance->UnsupportedOperationB(9, 77); },
       {1136, -401, 77, nullptr}},
      {"UnsupportedOperationC",
       [&] { instance->UnsupportedOperationC(9, -5); },
       {1146, -401, -5, nullptr}},
      {"IsStreamPresent(2)",
       [&] { instance->IsStreamPresent(2, &present); },
       {1108, -401, 2, nullptr}},
      {"GetStreamValue(7)", [&] { instance->GetStreamValue(7); }, {1121, -401, 7, nullptr}},
      {"FreeInstance(NULL)", [&] { Source()->FreeInstance(nullptr); }, {233, -3380, 0, nullptr}},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(ThrowsErrorCount(f.call));
    ExpectSourceRecord(f.record);
    vkErrorClear();
  }
  // The instance is still usable after all of that.
  EXPECT_TRUE(FrameIs(file, Reference("mjpeg_pcm16.avi"), 2));
}

// Records an application has not cleared yet belong to earlier calls, not to a new open.
TEST_F(InstanceTest, RecordsLeftFromEarlierCallsDoNotFailAnOpen) {
  MultFile first;
  ASSERT_EQ(first.Open(Media("mjpeg_pcm16.avi")), 0);
  VkImageHandle image = 0;
  ASSERT_GT(iVk_mult_frame_image_get(first.handle(), 1000, &image), 0);
  ASSERT_EQ(vkErrorCount(), 1);
  MultFile second;
  EXPECT_EQ(second.Open(Media("h264_aac.mp4")), 0);
  EXPECT_NE(second.handle(), 0u);
  EXPECT_EQ(vkErrorCount(), 1);
}

// A thread the host put in the other apartment mode: the open's CoInitialize fails, the open
// fails on that record, and the host keeps its own initialisation.
TEST_F(InstanceTest, OpenOnAThreadInTheOtherApartmentKeepsTheHostsCom) {
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    MultFile file;
    EXPECT_GT(file.Open(Media("mjpeg_pcm16.avi")), 0);
    EXPECT_EQ(VkComInitCount(), 1u);
    VkErrorRecord record{};
    ASSERT_GE(vkErrorCount(), 1);
    ASSERT_EQ(vkErrorGet(0, &record), 0);
    EXPECT_EQ(record.line, 47);
    EXPECT_EQ(record.code, -4750);
    EXPECT_EQ(record.level, 1);
    vkErrorClear();
    CoUninitialize();
    EXPECT_EQ(VkComInitCount(), 0u);
  }).join();
}

// Every initialisation an instance makes is taken back when it is freed or its open fails,
// so a thread that opened files can still enter the other apartment afterwards.
TEST_F(InstanceTest, OpensAndClosesLeaveTheThreadsComAsTheyFoundIt) {
  std::thread([] {
    for (const char* name : {"mjpeg_pcm16.avi", "h264_aac.mp4", "no_such_file.avi",
                             "audio_only_pcm16.wav", "unknown_codec.avi"}) {
      SCOPED_TRACE(name);
      MultFile file;
      file.Open(Media(name));
      file.Close();
      EXPECT_EQ(VkComInitCount(), 0u);
    }
    vkErrorClear();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

// The open's first COM initialisation is part of the open: its failure fails it, and the
// initialisation the open made after it is taken back.
TEST_F(InstanceTest, FailedComInitialisationOfTheCreateFailsTheOpen) {
  std::thread([] {
    ASSERT_EQ(VkFaultArm("CoInitialize", nullptr, E_OUTOFMEMORY, 0, 1), S_OK);
    MultFile file;
    EXPECT_GT(file.Open(Media("mjpeg_pcm16.avi")), 0);
    EXPECT_EQ(file.handle(), 0u);
    EXPECT_EQ(VkFaultHits("CoInitialize", nullptr), 1);
    EXPECT_EQ(VkComInitCount(), 0u);
    ASSERT_EQ(SourceRecordCount(), 1);
    VkErrorRecord record{};
    ASSERT_EQ(vkErrorGet(0, &record), 0);
    EXPECT_EQ(record.line, 47);
    EXPECT_EQ(record.code, -4750);
    vkErrorClear();
  }).join();
}

// Closing must not wait for ever on a streaming thread parked in the callback, and no
// callback may copy a frame after the close returned.
TEST_F(InstanceTest, FreeingReleasesAParkedCallbackAndNothingRunsAfterwards) {
  const struct {
    const char* name;
    int64_t frameBeforeClose;  // -1: never run
  } cases[] = {{"parked after a step", 3}, {"parked after a seek", 30}, {"never run", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultFile file;
    ASSERT_EQ(file.Open(Media("h264_bframes.avi")), 0);
    if (c.frameBeforeClose >= 0) {
      VkImageHandle image = 0;
      ASSERT_EQ(iVk_mult_frame_image_get(file.handle(), c.frameBeforeClose, &image), 0);
    }
    CloseWithinBound(file);
    const int64_t copies = vkCoreTestCallCount("iVk_DIB_raster_set_ex");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(vkCoreTestCallCount("iVk_DIB_raster_set_ex"), copies);
    EXPECT_EQ(vkErrorCount(), 0);
  }
}

TEST_F(InstanceTest, FreeingAtTheEndOfTheStreamCompletes) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  const uint64_t count = Reference("mjpeg_pcm16.avi").frames.size();
  VkImageHandle image = 0;
  ASSERT_EQ(iVk_mult_frame_image_get(file.handle(), count - 1, &image), 0);
  EXPECT_GT(iVk_mult_frame_image_get(file.handle(), count, &image), 0);
  vkErrorClear();
  CloseWithinBound(file);
}

}  // namespace
}  // namespace sourcetest

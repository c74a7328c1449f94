// The format probe behind iVk_mult_detect_file_format: AVI and MPEG-1 by container, other
// containers by a video stream that connects to RGB24; it never leaves a record.
#include <thread>

#include "source_harness.h"

namespace sourcetest {
namespace {

int32_t Detect(const std::string& path) {
  int32_t code = -1;
  EXPECT_EQ(iVk_mult_detect_file_format(path.c_str(), 0, &code), 0) << path;
  return code != 0 ? 1 : 0;
}

class ProbeTest : public SourceTest {};

TEST_F(ProbeTest, AcceptsPlayableFilesAndRefusesTheRest) {
  const struct {
    std::string path;
    int32_t accepted;
  } cases[] = {
      {Media("mjpeg_pcm16.avi"), 1},
      {Media("h264_bframes.avi"), 1},
      {Media("mpeg1_system_mp2.mpg"), 1},
      {Media("unknown_codec.avi"), 1},  // by container: no decoder is tried
      {Media("h264_aac.mp4"), 1},       // by its video
      {Media("mpeg4_video_only.mkv"), 1},
      {Media("mpeg2_ps_open_gop.mpg"), 1},
      {Media("audio_only_pcm16.wav"), 0},
      {Media("not_media.avi"), 0},
      {Media("no_such_file.avi"), 0},
      {"/" + std::string(300, 'a') + ".avi", 0},  // too long to name without truncation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    EXPECT_EQ(Detect(c.path), c.accepted);
    ExpectNoSourceRecord();
    EXPECT_EQ(vkErrorCount(), 0);
    vkErrorClear();
  }
}

TEST_F(ProbeTest, ContainerMatchTriesNoConnectionButOtherContainersNeedOne) {
  ASSERT_EQ(VkFaultArm("Connect", nullptr, E_FAIL, 0, -1), S_OK);
  EXPECT_EQ(Detect(Media("mjpeg_pcm16.avi")), 1);
  EXPECT_EQ(Detect(Media("mpeg1_system_mp2.mpg")), 1);
  EXPECT_EQ(VkFaultHits("Connect", nullptr), 0);
  EXPECT_EQ(Detect(Media("h264_aac.mp4")), 0);
  EXPECT_GT(VkFaultHits("Connect", nullptr), 0);
}

TEST_F(ProbeTest, NullFileNameAnswersZeroWithoutTouchingCom) {
  const ULONG before = VkComInitCount();
  const VkMultOpenParams params{nullptr, 0, 0};
  EXPECT_EQ(Source()->DetectFile(&params), 0);
  EXPECT_EQ(Source()->DetectFile(nullptr), 0);
  EXPECT_EQ(VkComInitCount(), before);
  EXPECT_EQ(vkErrorCount(), 0);
}

// The probe pairs its COM initialisation on the calling thread, also on a thread that the
// host put in the other apartment mode: there it leaves the -4750 record, answers all the
// same, and the host's own initialisation stays.
TEST_F(ProbeTest, PairsComInitialisationOnTheCallingThread) {
  std::thread([] {
    EXPECT_EQ(VkComInitCount(), 0u);
    EXPECT_EQ(Detect(Media("h264_aac.mp4")), 1);
    EXPECT_EQ(VkComInitCount(), 0u);
    EXPECT_EQ(vkErrorCount(), 0);
  }).join();
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(Detect(Media("h264_aac.mp4")), 1);
    EXPECT_EQ(VkComInitCount(), 1u);
    const int64_t records = vkErrorCount();
    VkErrorRecord record{};
    ASSERT_EQ(records, 1);
    ASSERT_EQ(vkErrorGet(0, &record), 0);
    EXPECT_STREQ(record.file, kSourceFile);
    EXPECT_EQ(record.line, 47);
    EXPECT_EQ(record.code, -4750);
    EXPECT_EQ(record.level, 1);
    EXPECT_STREQ(record.text, "Could not initialize COM");
    vkErrorClear();
    CoUninitialize();
  }).join();
}

// A probe whose own initialisation failed takes back none: the one an open instance holds on
// the same thread stays until the instance is freed.
TEST_F(ProbeTest, FailedInitialisationTakesBackNoOtherOne) {
  std::thread([] {
    MultFile file;
    ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
    const ULONG held = VkComInitCount();
    ASSERT_GT(held, 0u);
    ASSERT_EQ(VkFaultArm("CoInitialize", nullptr, E_OUTOFMEMORY, 0, 1), S_OK);
    EXPECT_EQ(Detect(Media("h264_aac.mp4")), 1);
    EXPECT_EQ(VkComInitCount(), held);
    vkErrorClear();
    file.Close();
    EXPECT_EQ(VkComInitCount(), 0u);
  }).join();
}

}  // namespace
}  // namespace sourcetest

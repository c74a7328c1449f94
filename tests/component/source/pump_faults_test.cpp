// The frame pump when the graph misbehaves: a picture that cannot be read, a seek or a stop
// that fails, an event queue that cannot be read, a frame that comes after its wait gave up,
// a graph that ends without the frame. Each request either gives the frame asked for or
// fails with a record, never waits without bound, and leaves the handle usable.
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "source_harness.h"

namespace sourcetest {
namespace {

using namespace std::chrono_literals;

constexpr const char kUnreadable[] = "Frame picture could not be read";
constexpr const char kNoFirstFrame[] = "Failed to render first frame";

class PumpFaultTest : public SourceTest {
 protected:
  int64_t Copies() const { return vkCoreTestCallCount("iVk_DIB_raster_set_ex"); }
  // Requests `index` and expects it to fail with `record`.
  void ExpectRequestFails(const MultFile& file, uint64_t index, const SourceRecord& record) {
    VkImageHandle image = 0;
    EXPECT_GT(iVk_mult_frame_image_get(file.handle(), index, &image), 0) << "frame " << index;
    ExpectSourceRecord(record);
    vkErrorClear();
  }
  // The held picture is handed out again without the graph copying anything.
  void ExpectHeldFrame(const MultFile& file, const vktest::RgbFrames& reference, uint64_t index) {
    const int64_t copies = Copies();
    EXPECT_TRUE(FrameIs(file, reference, index));
    EXPECT_EQ(Copies(), copies) << "frame " << index << " was fetched again";
  }
};

// A sample whose buffer cannot be read: the request that waited for it fails, and the
// picture before it is still the current frame.
TEST_F(PumpFaultTest, PictureThatCannotBeReadFailsAndKeepsTheLastGoodFrame) {
  const vktest::RgbFrames& reference = Reference("h264_bframes.avi");
  const struct {
    const char* name;
    int64_t before;  // frame held when the fault strikes; -1: none yet
    uint64_t target;
  } cases[] = {
      {"first frame of the first run", -1, 0},
      {"step", 3, 4},
      {"advance of three", 3, 6},
      {"seek", 3, 30},
      {"seek back", 40, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultFile file;
    ASSERT_EQ(file.Open(Media("h264_bframes.avi")), 0);
    if (c.before >= 0) {
      ASSERT_TRUE(FrameIs(file, reference, c.before));
    }
    ASSERT_EQ(VkFaultArm("GetPointer", nullptr, E_FAIL, 0, 1), S_OK);
    ExpectRequestFails(file, c.target, {1063, -1, 0, kUnreadable});
    EXPECT_EQ(VkFaultHits("GetPointer", nullptr), 1);
    VkFaultClearAll();
    if (c.before >= 0) {
      ExpectHeldFrame(file, reference, c.before);
    }
    EXPECT_TRUE(FrameIs(file, reference, c.target));
    EXPECT_TRUE(FrameIs(file, reference, c.target + 1));
  }
}

// A reposition that fails leaves the graph where it was: the request fails, the previous
// frame stays current, and later seeks and steps land.
TEST_F(PumpFaultTest, SeekThatDidNotHappenFails) {
  const vktest::RgbFrames& reference = Reference("h264_bframes.avi");
  MultFile file;
  ASSERT_EQ(file.Open(Media("h264_bframes.avi")), 0);
  ASSERT_TRUE(FrameIs(file, reference, 3));
  ASSERT_EQ(VkFaultArm("SetPositions", nullptr, E_FAIL, 0, 1), S_OK);
  ExpectRequestFails(file, 30, {981, -1, 0, "Could not seek the video graph"});
  VkFaultClearAll();
  ExpectHeldFrame(file, reference, 3);
  for (uint64_t index : {4u, 30u, 31u, 10u}) EXPECT_TRUE(FrameIs(file, reference, index));
}

// A stop that fails leaves the graph running: repositioning it then would wait on the
// streaming thread parked in the callback. The seek fails instead, without hanging.
TEST_F(PumpFaultTest, StopThatFailsDuringASeekNeitherHangsNorLands) {
  const vktest::RgbFrames& reference = Reference("mpeg2_ps_open_gop.mpg");
  MultFile file;
  ASSERT_EQ(file.Open(Media("mpeg2_ps_open_gop.mpg")), 0);
  ASSERT_TRUE(FrameIs(file, reference, 3));
  for (uint64_t target : {40u, 10u, 80u, 3u}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(VkFaultArm("Stop", nullptr, E_FAIL, 0, 1), S_OK);
    WithinOrAbort(20s, "a seek whose stop failed", [&] {
      ExpectRequestFails(file, target, {979, -1, 0, "Could not stop the video graph"});
    });
    VkFaultClearAll();
    EXPECT_TRUE(FrameIs(file, reference, target));
    EXPECT_TRUE(FrameIs(file, reference, target + 1));
  }
}

// At the end of the stream the graph's event handle stays signalled while the queue cannot
// be read: the step must not spin on it, but wait for the frame alone within its bound (cut
// short here: only the frame-alone waits time out).
TEST_F(PumpFaultTest, EventQueueThatCannotBeReadDoesNotSpinAStep) {
  const vktest::RgbFrames& reference = Reference("mjpeg_pcm16.avi");
  const uint64_t last = reference.frames.size() - 1;
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  ASSERT_TRUE(FrameIs(file, reference, last));
  ASSERT_EQ(VkFaultArm("GetEvent", nullptr, E_FAIL, 0, -1), S_OK);
  ASSERT_EQ(VkFaultArm("WaitForSingleObject", nullptr, VK_WAIT_TIMEOUT_FAULT, 0, -1), S_OK);
  WithinOrAbort(20s, "a step with an unreadable event queue", [&] {
    ExpectRequestFails(file, last + 1, {1059, -401, 0, nullptr});
  });
  EXPECT_GT(VkFaultHits("GetEvent", nullptr), 0);
  VkFaultClearAll();
  EXPECT_TRUE(FrameIs(file, reference, last));
  EXPECT_TRUE(FrameIs(file, reference, 7));
}

// A wait that gave up while its frame was on the way: the frame arrives a moment later and
// its signal is left pending. The next requests must still give exactly the frames asked for.
TEST_F(PumpFaultTest, FrameArrivingAfterItsWaitGaveUpIsNotTakenForTheNext) {
  const vktest::RgbFrames& reference = Reference("h264_bframes.avi");
  const struct {
    const char* name;
    int64_t before;
    uint64_t target;
    SourceRecord record;
    std::vector<uint64_t> after;
  } cases[] = {
      {"step", 3, 4, {1059, -401, 0, nullptr}, {5, 6, 4, 7}},
      {"advance", 3, 6, {1073, -401, 0, nullptr}, {5, 6, 7}},
      {"first frame after a seek", 3, 30, {817, -1, 0, kNoFirstFrame}, {30, 31, 32}},
      {"first frame of the first run", -1, 0, {817, -1, 0, kNoFirstFrame}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultFile file;
    ASSERT_EQ(file.Open(Media("h264_bframes.avi")), 0);
    if (c.before >= 0) {
      ASSERT_TRUE(FrameIs(file, reference, c.before));
    }
    ArmWaitTimeouts();
    ExpectRequestFails(file, c.target, c.record);
    VkFaultClearAll();
    std::this_thread::sleep_for(50ms);  // the late frame arrives and is left pending
    for (uint64_t index : c.after) EXPECT_TRUE(FrameIs(file, reference, index));
  }
}

// mjpeg_pcm16.avi with the picture data of every frame from `first` on zeroed, chunk headers
// and index intact: the decoder gives up there and the graph reports the end at once.
std::string ZeroedFromFrame(uint64_t first) {
  const std::string path =
      vktest::TestMediaDir() + "/mjpeg_zeroed_from_frame" + std::to_string(first) + ".avi";
  std::ifstream in(Media("mjpeg_pcm16.avi"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t movi = bytes.find("movi");
  EXPECT_NE(movi, std::string::npos);
  uint64_t frame = 0;
  for (size_t at = movi + 4; movi != std::string::npos && at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    const std::string id = bytes.substr(at, 4);
    if (id == "LIST") {
      at += 12;  // a list inside the data: walk into it
      continue;
    }
    if (id == "idx1") break;
    if (id == "00dc" && frame++ >= first && at + 8 + size <= bytes.size())
      std::memset(&bytes[at + 8], 0, size);
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(frame, Reference("mjpeg_pcm16.avi").frames.size());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Once the graph has said that no frame will come, the first-frame wait and the step fail at
// once (well inside their 15 s and 30 s bounds), and the frames before the damage still come.
TEST_F(PumpFaultTest, GraphThatEndsWithoutTheFrameFailsAtOnce) {
  const vktest::RgbFrames& reference = Reference("mjpeg_pcm16.avi");
  const std::string damaged = ZeroedFromFrame(30);
  const struct {
    const char* name;
    int64_t before;
    uint64_t target;
    SourceRecord record;
  } cases[] = {
      {"seek", 2, 30, {817, -1, 0, kNoFirstFrame}},
      {"seek further", 2, 40, {817, -1, 0, kNoFirstFrame}},
      {"step", 29, 30, {1059, -401, 0, nullptr}},
      {"advance", 28, 31, {1073, -401, 0, nullptr}},
  };
  MultFile file;
  ASSERT_EQ(file.Open(damaged), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(FrameIs(file, reference, c.before));
    const auto start = std::chrono::steady_clock::now();
    ExpectRequestFails(file, c.target, c.record);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waited out a bound";
  }
  for (uint64_t index : {29u, 0u, 15u}) EXPECT_TRUE(FrameIs(file, reference, index));
}

}  // namespace
}  // namespace sourcetest

// Every failure site of the audio graph, reached on the real stack, and reads that end without
// their buffer being full (a forced time-out of the read's wait): nothing is written into a
// buffer after its read returned, and nothing is lost or repeated.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "DShowMultSource.h"
#include "SampleGrabberCBAudio.h"
#include "audio_support.h"
#include "nothrow_refusal.h"

namespace sourcetest {
namespace {

class AudioFailureTest : public SourceTest {
 protected:
  void TearDown() override {
    g_refuseNothrowSize = 0;
    SourceTest::TearDown();
  }
};

struct Fault {
  const char* call;
  const GUID* id;
  int skip;
};

enum class Trigger { Open, Read, Seek, SeekRunning };

// Each site with the operation that reaches it. The open's sites fail the first audio
// operation; after that the instance has no sound, without a second attempt.
TEST_F(AudioFailureTest, EachFailureSiteLeavesItsRecord) {
  const struct {
    const char* what;
    Fault fault;
    Trigger trigger;
    SourceRecord record;
  } cases[] = {
      {"no seeking",
       {"QueryInterface", &IID_IMediaSeeking, 0},
       Trigger::Open,
       {606, -1, 0, nullptr}},
      {"no events", {"QueryInterface", &IID_IMediaEvent, 0}, Trigger::Open, {618, -1, 0, nullptr}},
      {"grabber",
       {"CoCreateInstance", &CLSID_SampleGrabber, 0},
       Trigger::Open,
       {652, -1, 0, "Could not create sample grabber"}},
      {"grabber interface",
       {"QueryInterface", &IID_ISampleGrabber, 0},
       Trigger::Open,
       {657, -1, 0, "Could not get sample grabber interface"}},
      {"callback",
       {"SetCallback", nullptr, 0},
       Trigger::Open,
       {667, -1, 0, "Could not set sample grabber callback"}},
      {"add grabber",
       {"AddFilter", nullptr, 0},
       Trigger::Open,
       {672, -1, 0, "Could not add sample grabber to graph"}},
      {"media type",
       {"SetMediaType", nullptr, 0},
       Trigger::Open,
       {677, -1, 0, "Could not set sample grabber media type"}},
      {"null renderer",
       {"CoCreateInstance", &CLSID_NullRenderer, 0},
       Trigger::Open,
       {695, -1, 0, "Could not add null renderer"}},
      {"spill buffer", {"HeapAlloc", nullptr, 0}, Trigger::Open, {712, -1000, 176400, nullptr}},
      {"read state", {"GetState", nullptr, 0}, Trigger::Read, {841, -1, 0, nullptr}},
      {"seek state", {"GetState", nullptr, 0}, Trigger::Seek, {936, -1, 0, nullptr}},
      {"stop", {"Stop", nullptr, 0}, Trigger::SeekRunning, {945, -1, 0, nullptr}},
      {"positions", {"SetPositions", nullptr, 0}, Trigger::Seek, {960, -1, 0, nullptr}},
  };
  const std::string path = Media("mjpeg_pcm16.avi");
  const std::vector<uint8_t>& reference = ReferencePcmOf(path, 16);
  std::vector<uint8_t> buffer(4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MultFile file;
    ASSERT_EQ(file.Open(path), 0);
    int32_t flag = -1;
    uint64_t count = buffer.size();
    if (c.trigger == Trigger::Read || c.trigger == Trigger::Seek) {
      ASSERT_EQ(iVk_mult_has_audio(file.handle(), &flag), 0);
    } else if (c.trigger == Trigger::SeekRunning) {
      ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
    }
    ASSERT_EQ(VkFaultArm(c.fault.call, c.fault.id, E_FAIL, c.fault.skip, 1), S_OK);
    int64_t status = 0;
    switch (c.trigger) {
      case Trigger::Open:
        status = iVk_mult_has_audio(file.handle(), &flag);
        break;
      case Trigger::Read:
        status = iVk_mult_audio_read(file.handle(), buffer.data(), &count);
        break;
      case Trigger::Seek:
      case Trigger::SeekRunning:
        status = iVk_mult_audio_seek(file.handle(), 0);
        break;
    }
    EXPECT_GT(status, 0);
    EXPECT_EQ(VkFaultHits(c.fault.call, c.fault.id), 1);
    ExpectSourceRecord(c.record);
    VkFaultClearAll();
    vkErrorClear();
    if (c.trigger == Trigger::Open) {
      // Attempted once: no new graph, no new record, no sound.
      ASSERT_EQ(VkFaultArm("CoCreateInstance", &CLSID_FilterGraph, E_FAIL, 0, -1), S_OK);
      flag = -1;
      EXPECT_EQ(iVk_mult_has_audio(file.handle(), &flag), 0);
      EXPECT_EQ(flag, 0);
      EXPECT_GT(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
      ExpectSourceRecord({825, -1, 0, nullptr});
      EXPECT_EQ(VkFaultHits("CoCreateInstance", &CLSID_FilterGraph), 0);
      VkFaultClearAll();
      vkErrorClear();
    } else {
      // The instance reads again, from the start once a seek succeeded.
      ASSERT_EQ(iVk_mult_audio_seek(file.handle(), 0), 0);
      count = buffer.size();
      ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
      EXPECT_EQ(count, buffer.size());
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), reference.begin()));
    }
    // The video is untouched.
    EXPECT_TRUE(FrameIs(file, Reference("mjpeg_pcm16.avi"), 3));
  }
}

TEST_F(AudioFailureTest, RefusedCallbackAllocationFailsTheFirstAudioOperation) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  g_refuseNothrowSize = sizeof(CSampleGrabberCBAudio);
  uint64_t rate = 0;
  EXPECT_GT(iVk_mult_audio_format_get(file.handle(), &rate, nullptr, nullptr), 0);
  EXPECT_EQ(g_refuseNothrowSize.load(), 0u) << "the allocation was not made";
  ExpectSourceRecord({662, -1000, 0, nullptr});
}

// Steps that end without sound and without a record.
TEST_F(AudioFailureTest, SilentFailuresLeaveNoSound) {
  const Fault faults[] = {
      {"CoCreateInstance", &CLSID_FilterGraph, 0},  // no graph
      {"Connect", nullptr, 0},                      // no connection to PCM
      {"ConnectionMediaType", nullptr, 0},          // no format
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.call);
    MultFile file;
    ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
    ASSERT_EQ(VkFaultArm(fault.call, fault.id, E_FAIL, fault.skip, -1), S_OK);
    int32_t flag = -1;
    EXPECT_EQ(iVk_mult_has_audio(file.handle(), &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_GT(VkFaultHits(fault.call, fault.id), 0);
    ExpectNoSourceRecord();
    VkFaultClearAll();
  }
}

// When the spill buffer cannot grow for a sample's overflow, the sample is held and the rest
// of it goes to the next read: nothing is lost.
TEST_F(AudioFailureTest, OverflowThatCannotBeSpilledIsKeptForTheNextRead) {
  const std::string path = Media("mjpeg_pcm8_mono_8k_chunks_over_a_second.avi");
  const std::vector<uint8_t>& reference = ReferencePcmOf(path, 8);
  MultFile file;
  ASSERT_EQ(file.Open(path), 0);
  ASSERT_EQ(VkFaultArm("HeapReAlloc", nullptr, E_FAIL, 0, -1), S_OK);
  const std::vector<uint8_t> pcm = ReadInPieces(file, 1000);
  EXPECT_GT(VkFaultHits("HeapReAlloc", nullptr), 0);
  EXPECT_EQ(InternalsOf(file).spillCapacity, 8000u);
  ASSERT_EQ(pcm.size(), reference.size());
  EXPECT_TRUE(pcm == reference);
  ExpectNoSourceRecord();
}

// Reads whose wait times out at once, mixed with ordinary ones, while the streaming thread
// copies: what each read counted is what it holds, its buffer past the count and after it
// returned stays untouched, a later read is not ended by an old signal, and the bytes of all
// reads together are the stream. ThreadSanitizer checks the hand-over and the take-back.
TEST_F(AudioFailureTest, ReadsThatTimeOutTakeTheirBufferBack) {
  const std::string path = Media("mjpeg_pcm16.avi");
  const std::vector<uint8_t>& reference = ReferencePcmOf(path, 16);
  MultFile file;
  ASSERT_EQ(file.Open(path), 0);
  constexpr uint64_t kPiece = 6000;  // not a multiple of the samples: reads end mid-sample
  constexpr uint8_t kUntouched = 0xA5;
  std::vector<uint8_t> all;
  // Every read's buffer stays alive to the end, with its count: a late write into one shows.
  std::vector<std::pair<std::vector<uint8_t>, uint64_t>> reads;
  int timedOut = 0, shortOrdinary = 0;
  for (int i = 0; all.size() < reference.size() && i < 2000; ++i) {
    const bool forceTimeOut = i % 3 != 2;
    if (forceTimeOut) {
      ASSERT_EQ(VkFaultArm("WaitForMultipleObjects", nullptr, VK_WAIT_TIMEOUT_FAULT, 0, 1), S_OK);
    }
    std::vector<uint8_t> buffer(kPiece, kUntouched);
    uint64_t count = kPiece;
    ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
    if (forceTimeOut && VkFaultHits("WaitForMultipleObjects", nullptr) == 1) ++timedOut;
    VkFaultClearAll();
    ASSERT_LE(count, kPiece);
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count));
    if (!forceTimeOut && count < kPiece && all.size() < reference.size()) ++shortOrdinary;
    reads.emplace_back(std::move(buffer), count);
    if (!forceTimeOut && count < kPiece) break;  // the end
  }
  for (size_t i = 0; i < reads.size(); ++i) {
    const auto& [buffer, count] = reads[i];
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(count), buffer.end(),
                            [](uint8_t b) { return b == kUntouched; }))
        << "read " << i << " got bytes past its count";
  }
  EXPECT_GT(timedOut, 0);
  EXPECT_EQ(shortOrdinary, 0) << "an old data signal ended an ordinary read early";
  ASSERT_EQ(all.size(), reference.size());
  EXPECT_TRUE(all == reference);
}

}  // namespace
}  // namespace sourcetest

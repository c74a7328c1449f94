// The multimedia API over fake sources: source choice, exceptions turned into statuses,
// durations, frames, handle validation.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vkcore/vkcore.h"

namespace {

// Selects how a fake fails: not at all, by throwing an error count, or by throwing a type the API
// has no special status for. Tests set it on a FakeSource or FakeInstance, whose methods pass it
// to MaybeThrow, and then check the status that comes out of the iVk_mult call.
enum class Throw { kNothing, kErrorCount, kForeign };

// Throws what the test asked for, as a failing source operation would.
void MaybeThrow(Throw what) {
  if (what == Throw::kErrorCount) {
    // The record goes in before the count is read, so with an empty list the value thrown is 1.
    AF_err_record_set("fake_source", 1, -2030, 0, 0, 0, nullptr);
    throw static_cast<VkErrorCountException>(AF_error_check());
  }
  if (what == Throw::kForeign) throw std::runtime_error("not an error count");
}

// Answers with fixed values that tests can change between calls through InstanceOf. Of its
// operations only GetFrameCount can throw, and only GetFrameImage watches for overlapping calls.
class FakeInstance final : public CVkMultInstance {
 public:
  uint64_t frameCount = 10;
  int64_t durationMs = 400;
  int64_t frameTime = 400000;
  // Just a number to recognise on the way out; no image stands behind it.
  VkImageHandle image = 0xABC;
  Throw throwInCalls = Throw::kNothing;
  std::atomic<int> callsInFlight{0};
  std::atomic<bool> overlapped{false};

  int64_t Open(const VkMultOpenParams*) override { return 0; }
  int32_t GetTypeId() override { return 111; }
  uint64_t GetFrameCount() override {
    MaybeThrow(throwInCalls);
    return frameCount;
  }
  int64_t GetDurationMs() override { return durationMs; }
  int32_t HasVideo() override { return 1; }
  VkImageHandle GetFrameImage(uint64_t index) override {
    Busy();
    lastFrameIndex = index;
    return image;
  }
  int64_t GetFrameTime() override { return frameTime; }
  // Works as if a frame lasted 40 ms, which agrees with 10 frames in 400 ms: 200 ms gives index 5.
  uint64_t TimeToFrameIndex(uint64_t ms) override { return ms / 40; }
  int32_t HasAudio() override { return 0; }
  void GetAudioFormat(uint64_t* rate, uint64_t* bits, uint64_t* channels) override {
    // The out pointers are optional, so each is tested before it is written.
    if (rate) *rate = 44100;
    if (bits) *bits = 16;
    if (channels) *channels = 2;
  }
  void UnsupportedOperationA() override {}
  // Reports half of the requested count, so a test can tell the returned value from its own input.
  // The buffer is not written.
  void ReadAudio(void*, uint64_t* count) override { *count /= 2; }
  void SeekAudio(int64_t) override {}
  void IgnoredOperationA() override {}
  void IsStreamPresent(uint32_t stream, int32_t* present) override { *present = stream == 0; }
  int32_t GetStreamValue(uint32_t) override { return 4; }
  void IgnoredOperationB() override {}
  void UnsupportedOperationB(int64_t, int32_t) override {}
  void UnsupportedOperationC(int64_t, int32_t) override {}

  uint64_t lastFrameIndex = 0;

 private:
  // Notes whether two calls ever ran inside this instance at once.
  void Busy() {
    // fetch_add returns the value from before the addition, so anything but 0 means another call
    // is still inside. The flag is not cleared again, so one overlap among thousands of calls is
    // enough to be seen.
    if (callsInFlight.fetch_add(1) != 0) overlapped = true;
    // Gives up the processor while inside, which makes an overlap more likely to show if calls are
    // not serialised.
    std::this_thread::yield();
    callsInFlight.fetch_sub(1);
  }
};

// Creates FakeInstance objects and owns them through the live list until FreeInstance gets them
// back. The counters let a test see which source was asked to detect, create or free.
class FakeSource : public CVkMultSource {
 public:
  // The value is what DetectFile returns: 0 refuses a file, and 1 accepts it and serves as the
  // format code.
  explicit FakeSource(int32_t detects) : detects_(detects) {}
  ~FakeSource() { EXPECT_EQ(live.size(), 0u) << "instances leaked"; }

  int32_t DetectFile(const VkMultOpenParams* params) override {
    ++detectCalls;
    lastFileName = params->fileName;
    // Throws after the counter and the file name are updated, so a failed attempt is still visible
    // to the test.
    MaybeThrow(throwInDetect);
    return detects_;
  }
  int32_t GetTypeId() override { return 111; }
  CVkMultInstance* CreateInstance(const VkMultOpenParams* params) override {
    ++createCalls;
    lastFileName = params->fileName;
    // Throws before the instance exists, so a failed create leaves nothing in the live list to
    // release.
    MaybeThrow(throwInCreate);
    live.push_back(new FakeInstance());
    return live.back();
  }
  int64_t FreeInstance(CVkMultInstance* instance) override {
    ++freeCalls;
    for (auto it = live.begin(); it != live.end(); ++it) {
      if (*it == instance) {
        // The entry is erased right after the delete, so freeing the same instance twice finds no
        // match and reports a test failure. Erasing invalidates the iterator, hence the immediate
        // return.
        delete *it;
        live.erase(it);
        return 0;
      }
    }
    ADD_FAILURE() << "FreeInstance of an unknown instance";
    return 0;
  }

  int detectCalls = 0, createCalls = 0, freeCalls = 0;
  Throw throwInDetect = Throw::kNothing;
  Throw throwInCreate = Throw::kNothing;
  std::string lastFileName;
  std::vector<FakeInstance*> live;

 private:
  int32_t detects_;
};

// Registers fake sources in the order a test lists them, which is also the order in which they are
// asked to detect.
class MultApiTest : public ::testing::Test {
 protected:
  void SetUp() override { vkErrorClear(); }
  void TearDown() override {
    for (FakeSource* source : registered_) GPb_mult_source_unregister(source);
    vkErrorClear();
  }
  void Register(FakeSource& source) {
    // A failed ASSERT leaves only this helper, so a source that was refused is not added to the
    // list for TearDown.
    ASSERT_EQ(GPb_mult_source_register(&source), 0);
    registered_.push_back(&source);
  }
  // Borrows the instance behind a handle; it stays owned by its source and is gone after close.
  // The cast holds because the handles here are opened through a FakeSource, which creates nothing
  // but FakeInstance.
  FakeInstance* InstanceOf(VkMultHandle mult) {
    CVkMultInstance* instance = nullptr;
    EXPECT_EQ(iVk_mult_instance_get(mult, &instance), 0);
    return static_cast<FakeInstance*>(instance);
  }
  std::vector<FakeSource*> registered_;
};

TEST_F(MultApiTest, SingleSourceOpensWithoutDetectionAndCloseFreesTheInstance) {
  FakeSource only(0);  // would refuse detection: open must not ask
  Register(only);
  VkMultHandle mult = 0;
  ASSERT_EQ(iVk_mult_open_file("clip.avi", &mult), 0);
  EXPECT_EQ(only.detectCalls, 0);
  EXPECT_EQ(only.createCalls, 1);
  EXPECT_EQ(only.lastFileName, "clip.avi");
  EXPECT_NE(iVk_mult_is_valid(mult), 0);
  EXPECT_EQ(iVk_mult_close(mult), 0);
  EXPECT_EQ(only.freeCalls, 1);
  EXPECT_EQ(iVk_mult_is_valid(mult), 0);
  // The second close is refused before it reaches the source, so the free count stays at 1.
  EXPECT_EQ(iVk_mult_close(mult), VK_ERR_INVALID_HANDLE);
  EXPECT_EQ(only.freeCalls, 1);
}

TEST_F(MultApiTest, SeveralSourcesOpenWithTheFirstThatDetects) {
  FakeSource refuses(0), accepts(1), alsoAccepts(1);
  Register(refuses);
  Register(accepts);
  Register(alsoAccepts);
  VkMultHandle mult = 0;
  ASSERT_EQ(iVk_mult_open_file("clip.mpg", &mult), 0);
  EXPECT_EQ(refuses.detectCalls, 1);
  EXPECT_EQ(accepts.detectCalls, 1);
  EXPECT_EQ(alsoAccepts.detectCalls, 0);
  // The weights 1, 10 and 100 fold three checks into one: 0 + 1 * 10 + 0 * 100 is 10 when only the
  // accepting source created an instance.
  EXPECT_EQ(refuses.createCalls + accepts.createCalls * 10 + alsoAccepts.createCalls * 100, 10);
  EXPECT_EQ(iVk_mult_close(mult), 0);
  EXPECT_EQ(accepts.freeCalls, 1);

  int32_t code = -1;
  ASSERT_EQ(iVk_mult_detect_file_format("clip.mpg", 0, &code), 0);
  EXPECT_EQ(code, 1);
}

TEST_F(MultApiTest, NoAcceptingSourceMeansNoHandle) {
  FakeSource a(0), b(0);
  // Starts non-zero so that the 0 expected after the refused open must have been written by the
  // call.
  VkMultHandle mult = 5;
  EXPECT_EQ(iVk_mult_open_file("clip.avi", &mult), VK_ERR_NOT_FOUND) << "nothing registered";
  int32_t code = -1;
  // Finding no format is not an error for detection: the status is 0 and the code is overwritten
  // with 0.
  ASSERT_EQ(iVk_mult_detect_file_format("clip.avi", 0, &code), 0);
  EXPECT_EQ(code, 0);
  Register(a);
  Register(b);
  // With sources present but none accepting, the status differs from the VK_ERR_NOT_FOUND of an
  // empty registry.
  EXPECT_EQ(iVk_mult_open_file("clip.avi", &mult), VK_ERR_UNSUPPORTED);
  EXPECT_EQ(mult, 0u);
  ASSERT_EQ(iVk_mult_detect_file_format("clip.avi", 0, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(a.createCalls + b.createCalls, 0);
}

TEST_F(MultApiTest, ExceptionsBecomeStatusesAndNeverEscape) {
  FakeSource source(1);
  Register(source);
  VkMultHandle mult = 0;
  source.throwInCreate = Throw::kErrorCount;
  // One source means no detection, so the exception comes from CreateInstance. Its record is the
  // only one in the list, which makes the count 1.
  EXPECT_EQ(iVk_mult_open_file("bad.avi", &mult), 1) << "the thrown error count";
  EXPECT_EQ(mult, 0u);
  VkErrorRecord record{};
  ASSERT_EQ(vkErrorGet(0, &record), 0);
  EXPECT_EQ(record.code, -2030) << "the source's own record stays";

  vkErrorClear();
  source.throwInCreate = Throw::kForeign;
  EXPECT_EQ(iVk_mult_open_file("bad.avi", &mult), VK_ERR_SOURCE_EXCEPTION);
  // A foreign exception brings no record of its own, so the API adds one.
  EXPECT_EQ(vkErrorCount(), 1);

  source.throwInCreate = Throw::kNothing;
  ASSERT_EQ(iVk_mult_open_file("good.avi", &mult), 0);
  // Cleared again so that the count thrown by the next call is 1.
  vkErrorClear();
  // Unit 0 of the duration call asks for the frame count, the one operation that throws here.
  InstanceOf(mult)->throwInCalls = Throw::kErrorCount;
  int64_t frames = -1;
  EXPECT_EQ(iVk_mult_duration_get(mult, &frames, 0), 1);
  InstanceOf(mult)->throwInCalls = Throw::kForeign;
  EXPECT_EQ(iVk_mult_duration_get(mult, &frames, 0), VK_ERR_SOURCE_EXCEPTION);
  // The handle survives both exceptions and can still be closed normally.
  EXPECT_EQ(iVk_mult_close(mult), 0);

  // Detection that throws ends the search with the status (two sources: open detects).
  FakeSource second(1);
  Register(second);
  source.throwInDetect = Throw::kErrorCount;
  vkErrorClear();
  int32_t code = -1;
  EXPECT_EQ(iVk_mult_detect_file_format("x.avi", 0, &code), 1);
  // The list was not cleared in between, so the second throw counts 2 records: one from each
  // detection, with none added by the API itself.
  EXPECT_EQ(iVk_mult_open_file("x.avi", &mult), 2);
  // The search ends at the source that threw, although the second one would have accepted the
  // file.
  EXPECT_EQ(second.createCalls, 0);
}

TEST_F(MultApiTest, DurationsFramesAndExtras) {
  FakeSource source(1);
  Register(source);
  VkMultHandle mult = 0;
  ASSERT_EQ(iVk_mult_open_file("clip.avi", &mult), 0);
  int64_t value = 0;
  ASSERT_EQ(iVk_mult_duration_get(mult, &value, 0), 0);
  EXPECT_EQ(value, 10);
  ASSERT_EQ(iVk_mult_duration_get(mult, &value, 1), 0);
  EXPECT_EQ(value, 400);
  EXPECT_EQ(iVk_mult_duration_get(mult, &value, 2), VK_ERR_UNSUPPORTED);

  // With 10 frames, index 9 is the last valid one and 10 is the first refused.
  ASSERT_EQ(iVk_mult_frame_duration_get(mult, 9, &value), 0);
  EXPECT_EQ(value, 400000);
  vkErrorClear();
  EXPECT_EQ(iVk_mult_frame_duration_get(mult, 10, &value), VK_ERR_OUT_OF_RANGE);
  EXPECT_EQ(vkErrorCount(), 1);
  // Without frames even index 0 is out of range.
  InstanceOf(mult)->frameCount = 0;
  EXPECT_EQ(iVk_mult_frame_duration_get(mult, 0, &value), VK_ERR_OUT_OF_RANGE);

  VkImageHandle image = 0;
  ASSERT_EQ(iVk_mult_frame_image_get(mult, 7, &image), 0);
  EXPECT_EQ(image, 0xABCu);
  EXPECT_EQ(InstanceOf(mult)->lastFrameIndex, 7u);
  InstanceOf(mult)->image = 0;
  EXPECT_NE(iVk_mult_frame_image_get(mult, 7, &image), 0) << "no image is a failure";

  uint64_t rate = 0, bits = 0, channels = 0, index = 0, count = 100;
  int32_t flag = -1;
  ASSERT_EQ(iVk_mult_audio_format_get(mult, &rate, &bits, &channels), 0);
  // Packs three values into one check: 44100 * 1000 + 16 * 10 + 2 is 44100162.
  EXPECT_EQ(rate * 1000 + bits * 10 + channels, 44100162u);
  ASSERT_EQ(iVk_mult_audio_format_get(mult, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(iVk_mult_time_to_frame_index(mult, 200, &index), 0);
  EXPECT_EQ(index, 5u);
  char buffer[100];
  // The count goes in as the 100 requested and comes back as the 50 the fake reports.
  ASSERT_EQ(iVk_mult_audio_read(mult, buffer, &count), 0);
  EXPECT_EQ(count, 50u);
  ASSERT_EQ(iVk_mult_stream_present(mult, 1, &flag), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(iVk_mult_stream_value_get(mult, 0, &flag), 0);
  EXPECT_EQ(flag, 4);
  ASSERT_EQ(iVk_mult_frame_time_get(mult, &value), 0);
  EXPECT_EQ(value, 400000);
  EXPECT_EQ(iVk_mult_close(mult), 0);
}

TEST_F(MultApiTest, InvalidHandlesAndNullOutPointersAreRefusedWithRecords) {
  FakeSource source(1);
  Register(source);
  VkMultHandle open = 0;
  ASSERT_EQ(iVk_mult_open_file("clip.avi", &open), 0);
  VkMultHandle closed = 0;
  ASSERT_EQ(iVk_mult_open_file("clip.avi", &closed), 0);
  ASSERT_EQ(iVk_mult_close(closed), 0);
  // A live handle of another kind, to show that being valid somewhere is not enough for the
  // iVk_mult calls.
  VkImageHandle notMult = 0;
  ASSERT_EQ(iVk_image_create_DIB(1, 1, 24, 0, &notMult), 0);

  int64_t value;
  int32_t flag;
  uint64_t index, count = 4;
  VkImageHandle image;
  for (VkMultHandle bad : {closed, VkMultHandle{0}, VkMultHandle{notMult}}) {
    vkErrorClear();
    EXPECT_EQ(iVk_mult_is_valid(bad), 0);
    EXPECT_EQ(iVk_mult_duration_get(bad, &value, 0), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_mult_frame_duration_get(bad, 0, &value), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_mult_frame_image_get(bad, 0, &image), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_mult_has_video(bad, &flag), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_mult_time_to_frame_index(bad, 0, &index), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_mult_audio_read(bad, &value, &count), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_mult_close(bad), VK_ERR_INVALID_HANDLE);
    // Seven of the eight calls leave one record each; iVk_mult_is_valid answers 0 without
    // recording, since asking is not a mistake.
    EXPECT_EQ(vkErrorCount(), 7);
  }
  vkErrorClear();
  EXPECT_EQ(iVk_mult_duration_get(open, nullptr, 0), VK_ERR_NULL_ARGUMENT);
  EXPECT_EQ(iVk_mult_frame_duration_get(open, 0, nullptr), VK_ERR_NULL_ARGUMENT);
  EXPECT_EQ(iVk_mult_frame_image_get(open, 0, nullptr), VK_ERR_NULL_ARGUMENT);
  EXPECT_EQ(iVk_mult_has_audio(open, nullptr), VK_ERR_NULL_ARGUMENT);
  EXPECT_EQ(iVk_mult_audio_read(open, nullptr, &count), VK_ERR_NULL_ARGUMENT);
  VkMultHandle unopened = 0;
  EXPECT_EQ(iVk_mult_open_file(nullptr, &unopened), VK_ERR_NULL_ARGUMENT);
  EXPECT_EQ(iVk_mult_open_file("clip.avi", nullptr), VK_ERR_NULL_ARGUMENT);
  EXPECT_EQ(iVk_mult_detect_file_format("clip.avi", 0, nullptr), VK_ERR_NULL_ARGUMENT);
  // Five calls on the open handle and three without one give exactly one record each.
  EXPECT_EQ(vkErrorCount(), 8);
  EXPECT_EQ(iVk_mult_close(open), 0);
  EXPECT_EQ(iVk_image_delete(notMult), 0);
}

TEST_F(MultApiTest, SourceRegistryRefusesDuplicatesAndFreesWhatIsLeftOpen) {
  FakeSource source(1);
  EXPECT_NE(GPb_mult_source_unregister(&source), 0) << "unknown source";
  // Counts are compared with this baseline rather than with fixed numbers. A new source is
  // appended, so its index equals the count from before it was registered.
  const int64_t before = vkMultSourceCount();
  ASSERT_EQ(GPb_mult_source_register(&source), 0);
  EXPECT_EQ(GPb_mult_source_register(&source), VK_ERR_DUPLICATE);
  EXPECT_EQ(vkMultSourceCount(), before + 1);
  EXPECT_EQ(vkMultSourceGet(before), &source);
  EXPECT_NE(GPb_mult_source_register(nullptr), 0);

  VkMultHandle mult = 0;
  ASSERT_EQ(iVk_mult_open_file("clip.avi", &mult), 0);
  // Unregistering with a handle still open frees the instance through its source and invalidates
  // the handle, so no close follows.
  ASSERT_EQ(GPb_mult_source_unregister(&source), 0);
  EXPECT_EQ(source.freeCalls, 1) << "its open instance was freed while its code is loaded";
  EXPECT_EQ(iVk_mult_is_valid(mult), 0);
  EXPECT_EQ(vkMultSourceCount(), before);
}

TEST_F(MultApiTest, CallsOnOneHandleFromTwoThreadsDoNotOverlap) {
  FakeSource source(1);
  Register(source);
  VkMultHandle mult = 0;
  ASSERT_EQ(iVk_mult_open_file("clip.avi", &mult), 0);
  // Fetched before the threads start and read again after both are joined, but before the close
  // that frees it.
  FakeInstance* instance = InstanceOf(mult);
  auto fetchFrames = [&] {
    VkImageHandle image = 0;
    // Both threads ask for the same frame through the same handle, 4000 calls in all, so the only
    // thing keeping them apart inside the instance is the API.
    for (int i = 0; i < 2000; ++i) iVk_mult_frame_image_get(mult, 1, &image);
  };
  std::thread first(fetchFrames), second(fetchFrames);
  first.join();
  second.join();
  EXPECT_FALSE(instance->overlapped.load());
  EXPECT_EQ(iVk_mult_close(mult), 0);
}

}  // namespace

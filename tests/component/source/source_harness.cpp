/*
 * Loads the component once per program and turns its frames and error records into gtest results.
 * SourceTest::SetUp asks for the load and clears faults, hooks and the error stack, so each test
 * starts from the same state. FrameIs then fetches a frame through an open MultFile, ImagePixels
 * packs its rows, and ImageIsFrame compares them with the ffmpeg decode that Reference caches. The
 * record checks read the calling thread's stack through SourceRecords, so they must run on the
 * thread that made the failing call.
 */
#include "source_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>

namespace sourcetest {

namespace {

VkPluginHandle LoadComponent() {
  const char* path = std::getenv("VK_COMPONENT");
  VkPluginHandle plugin = 0;
  if (!path || vkCorePluginLoad(path, &plugin) != 0) return 0;
  return plugin;
}

std::vector<VkErrorRecord> SourceRecords() {
  std::vector<VkErrorRecord> records;
  const int64_t count = vkErrorCount();
  for (int64_t i = 0; i < count; ++i) {
    VkErrorRecord record{};
    // The stack also holds records of other units, so the source's own are picked out by their
    // file name.
    if (vkErrorGet(i, &record) == 0 && std::strcmp(record.file, kSourceFile) == 0)
      records.push_back(record);
  }
  return records;
}

VkPluginHandle& LoadedPlugin() {
  // The static runs the load on first use only; a failed load is kept as 0 and not tried again.
  static VkPluginHandle plugin = LoadComponent();
  return plugin;
}
// Set by ComponentLoaded, so that TearDown does not call LoadedPlugin, and thereby load the
// component, in a program that never asked for it.
bool g_loadAttempted = false;

// The component's done runs once, after the last test, so its init's allocations are freed
// before the leak check.
class UnloadComponentAtEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_loadAttempted && LoadedPlugin() != 0) vkCorePluginUnload(LoadedPlugin());
  }
};
// Registered during static initialisation, before the tests run; gtest takes ownership of the
// environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kUnloadAtEnd =
    ::testing::AddGlobalTestEnvironment(new UnloadComponentAtEnd);

}  // namespace

bool ComponentLoaded() {
  g_loadAttempted = true;
  return LoadedPlugin() != 0;
}

CVkMultSource* Source() {
  for (int64_t i = 0; i < vkMultSourceCount(); ++i) {
    CVkMultSource* source = vkMultSourceGet(i);
    if (source && source->GetTypeId() == 111) return source;
  }
  return nullptr;
}

int64_t MultFile::Open(const std::string& path) {
  // A reused MultFile gives up its earlier handle first, since the open overwrites handle_.
  Close();
  return iVk_mult_open_file(path.c_str(), &handle_);
}

void MultFile::Close() {
  if (handle_ != 0) iVk_mult_close(handle_);
  // Zeroing makes a second Close harmless, such as the destructor's after an explicit one.
  handle_ = 0;
}

CVkMultInstance* MultFile::instance() const {
  CVkMultInstance* instance = nullptr;
  EXPECT_EQ(iVk_mult_instance_get(handle_, &instance), 0);
  return instance;
}

const vktest::RgbFrames& Reference(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, vktest::RgbFrames> cache;
  // Held through the decode, so threads asking for the same name decode it once. The returned
  // reference outlives the lock because std::map never moves its elements on insertion.
  std::lock_guard<std::mutex> guard(lock);
  auto found = cache.find(name);
  if (found == cache.end()) {
    vktest::RgbFrames frames;
    EXPECT_TRUE(vktest::ReferenceFrames(Media(name), vktest::FrameTiming::Decoded, &frames))
        << "ffmpeg could not decode " << name;
    found = cache.emplace(name, std::move(frames)).first;
  }
  return found->second;
}

std::vector<uint8_t> ImagePixels(VkImageHandle image, int64_t* width, int64_t* height) {
  int32_t bits = 0;
  *width = *height = 0;
  if (iVk_image_dimensions_get(image, width, height, &bits) != 0 || bits != 24) return {};
  // Rows are packed without padding: at width 5 a row takes 15 bytes and row 2 starts at byte 30.
  // Each row is fetched by its own pointer, so the image's stride does not matter here.
  const size_t rowBytes = static_cast<size_t>(*width) * 3;
  std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(*height));
  for (int64_t row = 0; row < *height; ++row) {
    const void* source = GPb_image_row_pointer_get(image, row);
    if (!source) return {};
    std::memcpy(&pixels[static_cast<size_t>(row) * rowBytes], source, rowBytes);
  }
  return pixels;
}

::testing::AssertionResult FrameIs(const MultFile& file, const vktest::RgbFrames& reference,
                                   uint64_t index) {
  if (index >= reference.frames.size())
    return ::testing::AssertionFailure() << "no reference frame " << index;
  VkImageHandle image = 0;
  const int64_t status = iVk_mult_frame_image_get(file.handle(), index, &image);
  if (status != 0)
    return ::testing::AssertionFailure() << "frame " << index << ": status " << status;
  return ImageIsFrame(image, reference, index);
}

::testing::AssertionResult ImageIsFrame(VkImageHandle image, const vktest::RgbFrames& reference,
                                        uint64_t index) {
  if (index >= reference.frames.size())
    return ::testing::AssertionFailure() << "no reference frame " << index;
  int64_t width = 0, height = 0;
  const std::vector<uint8_t> pixels = ImagePixels(image, &width, &height);
  if (width != reference.width || height != reference.height)
    return ::testing::AssertionFailure()
           << "frame " << index << " is " << width << "x" << height << ", ffmpeg's "
           << reference.width << "x" << reference.height;
  if (pixels == reference.frames[index]) return ::testing::AssertionSuccess();
  // Reached only on a mismatch: finding the picture under another index tells a wrong position
  // from a damaged picture. Where frames are identical, the lowest index is named.
  for (size_t other = 0; other < reference.frames.size(); ++other) {
    if (pixels == reference.frames[other])
      return ::testing::AssertionFailure()
             << "asked for frame " << index << ", got frame " << other;
  }
  return ::testing::AssertionFailure() << "frame " << index << " matches no reference frame";
}

int64_t SourceRecordCount() {
  return static_cast<int64_t>(SourceRecords().size());
}

void ExpectSourceRecord(const SourceRecord& expected) {
  const std::vector<VkErrorRecord> records = SourceRecords();
  // The fatal check keeps records[0] from being read when there is none; it leaves this function
  // only, and the calling test goes on.
  ASSERT_EQ(records.size(), 1u) << "records of the source in the stack";
  const VkErrorRecord& record = records[0];
  EXPECT_EQ(record.line, expected.line);
  EXPECT_EQ(record.code, expected.code);
  EXPECT_EQ(record.level, 0);
  EXPECT_EQ(record.value, expected.value);
  EXPECT_EQ(record.value2, 0);
  if (expected.text) {
    EXPECT_TRUE(record.hasText);
    EXPECT_STREQ(record.text, expected.text);
  } else {
    EXPECT_FALSE(record.hasText) << "unexpected text '" << record.text << "'";
  }
}

void ExpectNoSourceRecord() {
  for (const VkErrorRecord& record : SourceRecords())
    ADD_FAILURE() << "unexpected record: line " << record.line << ", code " << record.code;
}

void WithinOrAbort(std::chrono::seconds bound, const char* what,
                   const std::function<void()>& body) {
  auto done = std::async(std::launch::async, [&] {
    body();
    // The error stack belongs to the thread, so the worker has to clear its own before it ends.
    vkErrorClear();
  });
  // Returning or throwing here would not help: the future from std::async waits for its thread
  // when destroyed, so a hung body would hang the caller too. _Exit ends the process without
  // running destructors.
  if (done.wait_for(bound) != std::future_status::ready) {
    std::fprintf(stderr, "%s does not return: aborting\n", what);
    std::_Exit(1);
  }
  // Rethrows on the calling thread an exception that escaped the body.
  done.get();
}

void ArmWaitTimeouts() {
  for (const char* wait : {"WaitForSingleObject", "WaitForMultipleObjects"})
    EXPECT_EQ(VkFaultArm(wait, nullptr, VK_WAIT_TIMEOUT_FAULT, 0, -1), S_OK);
}

void SourceTest::SetUp() {
  // The component must be loaded before its source can be looked up. A fatal failure here makes
  // gtest skip the test body.
  ASSERT_TRUE(ComponentLoaded()) << "cannot load the component (VK_COMPONENT)";
  ASSERT_NE(Source(), nullptr) << "the DirectShow source is not registered";
  VkFaultClearAll();
  vkCoreTestReset();
  vkErrorClear();
}

void SourceTest::TearDown() {
  VkFaultClearAll();
  vkCoreTestReset();
  vkErrorClear();
}

}  // namespace sourcetest

// Shared set-up of the DirectShow source tests: the component loaded through the real core,
// multimedia handles that close themselves, frame pixels and their ffmpeg references, and
// checks of the records this source leaves in the error stack.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "reference.h"
#include "vkcore/testing.h"
#include "vkcore/vkcore.h"
#include "vkplatform/dshow.h"
#include "vkplatform/fault.h"

namespace sourcetest {

inline constexpr const char kSourceFile[] =
    "..\\..\\..\\..\\Common\\Components\\Mult\\DShowMultSource";

// The component, loaded once per test program through vkCorePluginLoad (VK_COMPONENT).
bool ComponentLoaded();
// The registered DirectShow source (type id 111), or nullptr.
CVkMultSource* Source();

// A multimedia handle closed on scope exit.
class MultFile {
 public:
  MultFile() = default;
  ~MultFile() { Close(); }
  MultFile(const MultFile&) = delete;
  MultFile& operator=(const MultFile&) = delete;
  // iVk_mult_open_file's status (0, or the error count the source threw).
  int64_t Open(const std::string& path);
  void Close();
  VkMultHandle handle() const { return handle_; }
  CVkMultInstance* instance() const;  // through iVk_mult_instance_get

 private:
  VkMultHandle handle_ = 0;
};

// Path of a generated test file.
inline std::string Media(const std::string& name) {
  return vktest::TestMedia(name);
}

// ffmpeg's own decode of a generated file (every decoded picture), cached per program.
const vktest::RgbFrames& Reference(const std::string& name);

// The picture of a core image as packed R,G,B rows, top row first.
std::vector<uint8_t> ImagePixels(VkImageHandle image, int64_t* width, int64_t* height);

// Fetches frame `index` through the core and checks it is exactly reference frame `index`;
// on a mismatch names the reference frame it is, if any.
::testing::AssertionResult FrameIs(const MultFile& file, const vktest::RgbFrames& reference,
                                   uint64_t index);
// The same check on an image already fetched.
::testing::AssertionResult ImageIsFrame(VkImageHandle image, const vktest::RgbFrames& reference,
                                        uint64_t index);

struct SourceRecord {
  int64_t line;
  int64_t code;
  int64_t value;
  const char* text;  // nullptr: no text
};
// Exactly one record of this source is in the calling thread's stack, and it matches (level
// 0, value2 0). Records other units (the core) add beside it are ignored.
void ExpectSourceRecord(const SourceRecord& expected);
// No record of this source is in the stack.
void ExpectNoSourceRecord();
int64_t SourceRecordCount();

// Runs `call`, which must throw the source's error count; returns whether it did.
template <typename Call>
bool ThrowsErrorCount(Call&& call) {
  try {
    call();
  } catch (VkErrorCountException count) {
    return count == vkErrorCount();
  } catch (...) {
    return false;
  }
  return false;
}

// Runs `body` on a thread of its own and waits at most `bound` for it; a body that does not
// return by then hangs for good (nothing could free it), so the test program ends there with
// a message naming `what`. Error records the body leaves stay on its thread: check them
// inside the body.
void WithinOrAbort(std::chrono::seconds bound, const char* what, const std::function<void()>& body);

// Arms every finite wait (single and multiple) to time out at once until the faults are
// cleared, so that code which gives up after its bounds does so in milliseconds.
void ArmWaitTimeouts();

// Clean hooks, faults and error stack before and after every test.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace sourcetest

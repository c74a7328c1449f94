// The filter control protocol, sent as raw requests through the core to the registered
// MULTIMEDIA filter: bounded text copies, fixed-width answers, the callbacks it hands out,
// the FILENAME parameter and the refusals.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "shell_harness.h"

namespace shelltest {
namespace {

// Each test sends a request number with an input record and an output buffer, then checks the
// answer and the bytes around it. Requests 36 and 37 work as a pair on FILENAME: 36 tells where
// its text is stored, and 37 copies a value to an address, so StoredValue has to supply that
// address before the storage can be written. Tests that depend on the stored text set it
// themselves first. A refusal must leave the buffers as they were and, for the raw requests, add
// exactly one error record.
constexpr int64_t kFormatId = 67;
// Neither zero nor an ASCII character, so a stray terminator, padding byte or letter differs from
// it.
constexpr uint8_t kUntouched = 0xAB;

using Buffer = std::array<uint8_t, 64>;
Buffer Filled() {
  Buffer buffer;
  buffer.fill(kUntouched);
  return buffer;
}
// The bytes from `from` on were never written.
void ExpectUntouchedFrom(const Buffer& buffer, size_t from) {
  for (size_t i = from; i < buffer.size(); ++i) {
    // ASSERT leaves only this helper at the first wrong byte; the calling test carries on.
    ASSERT_EQ(buffer[i], kUntouched) << "byte " << i << " was written";
  }
}

class ControlTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_EQ(vkCorePluginInit(Loaded().plugin), 0);
    // Several tests expect exactly one error record, so whatever start-up left behind must not be
    // counted.
    vkErrorClear();
  }
  // The size is passed apart from the buffer, so a test can announce less room than there is and
  // see whether the filter writes beyond it.
  int64_t Send(uint32_t request, void* input, void* output, uint32_t size) {
    return vkFilterControl(kFormatId, request, input, output, size);
  }
  // Request 36 / 37 with a value record.
  int64_t Describe(const char* name, void* target, uintptr_t value,
                   VkCtrlParamDescription* description) {
    // A nonzero value asks for the component's own storage, and zero describes the text at target.
    // The size field plays no part here and is sent as 0.
    VkCtrlValueRecord record{target, name, value, 0};
    return Send(36, &record, description, sizeof *description);
  }
  // For sizes up to 4 the value holds the characters themselves; from 5 on it is the address of
  // the text. The target receives the copy.
  int64_t CopyValue(const char* name, void* target, uintptr_t value, uintptr_t size) {
    VkCtrlValueRecord record{target, name, value, size};
    return Send(37, &record, nullptr, 0);
  }
  // The FILENAME storage, through request 36 with the selector set.
  VkCtrlParamDescription StoredValue() {
    VkCtrlParamDescription description{};
    // EXPECT, since ASSERT cannot be used in a function that returns a value. The returned text
    // points into the component's storage, so writing through it changes the stored value.
    EXPECT_EQ(Describe("FILENAME", nullptr, 1, &description), 0);
    return description;
  }
  static uintptr_t InlineText(const char* text) {
    // Starts at zero so the bytes after the text are defined. The text and its terminator must fit
    // in the integer, which leaves room for 7 characters where pointers have 8 bytes.
    uintptr_t value = 0;
    std::memcpy(&value, text, std::strlen(text) + 1);
    return value;
  }
};

struct TextCase {
  uint32_t request;
  uint32_t size;
  std::string expected;  // exactly the bytes written
};

// A text longer than the output is cut without a terminator, and a shorter one is padded with
// zeros to the full size: MULTIMEDIA gives MULTI for size 5, and ten letters plus six zeros for
// size 16.
TEST_F(ControlTest, TextAnswersAreBoundedByTheOutputSize) {
  const std::vector<TextCase> cases = {
      {1, 0, ""},
      {1, 5, "MULTI"},
      {1, 16, std::string("MULTIMEDIA\0\0\0\0\0\0", 16)},
      {2, 10, "MULTIMEDIA"},
      {3, 20, std::string("*.avi;*.mpg;*.mpeg\0\0", 20)},
      {3, 7, "*.avi;*"},
      {4, 16, ""},  // a list of length zero
      {6, 16, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.request) + " size " + std::to_string(c.size));
    Buffer out = Filled();
    ASSERT_EQ(Send(c.request, nullptr, out.data(), c.size), 0);
    // Built with an explicit length, because cut answers have no terminator and padded ones
    // contain zeros that a C string comparison would not see.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), c.expected.size()),
              c.expected);
    ExpectUntouchedFrom(out, c.expected.size());
  }
}

struct NumberCase {
  uint32_t request;
  // Zero for request 34, which succeeds without an answer; the untouched check alone decides that
  // case.
  size_t width;  // bytes written
  int64_t value;
};

TEST_F(ControlTest, NumericAnswersHaveTheirOwnWidth) {
  const std::vector<NumberCase> cases = {
      {5, 4, 0},  {7, 4, 0},    {8, 4, 7},  {9, 8, 67}, {30, 4, 980},
      {31, 4, 1}, {32, 4, 262}, {38, 4, 0}, {39, 4, 0}, {34, 0, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.request));
    Buffer out = Filled();
    ASSERT_EQ(Send(c.request, nullptr, out.data(), out.size()), 0);
    int64_t value = 0;
    std::memcpy(&value, out.data(), c.width);
    // Four bytes copied into a zeroed 64-bit value leave its upper half zero, so a -1 would read
    // as 4294967295 without this sign extension.
    if (c.width == 4) value = static_cast<int32_t>(value);
    EXPECT_EQ(value, c.value);
    ExpectUntouchedFrom(out, c.width);
  }
}

TEST_F(ControlTest, CallbackRequestsHandOutTheWorkCallbacks) {
  VkFilterInfo info{};
  ASSERT_EQ(vkFilterFind(kFormatId, &info), 0);
  for (uint32_t request = 10; request <= 20; ++request) {
    SCOPED_TRACE("request " + std::to_string(request));
    Buffer out = Filled();
    ASSERT_EQ(Send(request, nullptr, out.data(), out.size()), 0);
    void* callback = nullptr;
    std::memcpy(&callback, out.data(), sizeof callback);
    switch (request) {
      case 10:
        EXPECT_EQ(callback, reinterpret_cast<void*>(info.detect));
        break;
      case 11:
        EXPECT_EQ(callback, reinterpret_cast<void*>(info.info));
        break;
      case 12:
        EXPECT_EQ(callback, reinterpret_cast<void*>(info.pageRead));
        break;
      case 14:
        EXPECT_EQ(callback, reinterpret_cast<void*>(info.pageCount));
        break;
      default:
        // Requests 13 and 15 to 20 succeed too, and write a whole null pointer instead of leaving
        // the output alone.
        EXPECT_EQ(callback, nullptr);
    }
    // Two null pointers would pass the comparisons above, so the four real callbacks are also
    // required to be set.
    if (request >= 10 && request <= 14 && request != 13) {
      EXPECT_NE(callback, nullptr);
    }
    ExpectUntouchedFrom(out, sizeof(void*));
  }
}

TEST_F(ControlTest, Request33ClearsExactly262BytesOfTheInputRecord) {
  // The 38 bytes beyond the 262 serve as a guard that shows a clear running too far.
  std::vector<uint8_t> record(300, 0xCD);
  Buffer out = Filled();
  ASSERT_EQ(Send(33, record.data(), out.data(), out.size()), 0);
  for (size_t i = 0; i < record.size(); ++i) {
    ASSERT_EQ(record[i], i < 262 ? 0 : 0xCD) << "byte " << i;
  }
  ExpectUntouchedFrom(out, 0);
}

TEST_F(ControlTest, NameListFillsOnlyWholeSlots) {
  struct Case {
    uint32_t size;
    // A slot is 8 bytes: the count, then one name pointer. Size 15 holds one whole slot and its
    // last 7 bytes stay untouched; size 24 has room for three, but there are only two to write.
    size_t slotsWritten;
  };
  for (const Case c : {Case{24, 2}, Case{16, 2}, Case{15, 1}, Case{8, 1}, Case{7, 0}, Case{0, 0}}) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    Buffer out = Filled();
    ASSERT_EQ(Send(35, nullptr, out.data(), c.size), 0);
    if (c.slotsWritten >= 1) {
      int64_t count = 0;
      std::memcpy(&count, out.data(), sizeof count);
      // The count is the number of names there are, not the number that fitted, so it is 1 even
      // when the output has no room for the name.
      EXPECT_EQ(count, 1);
    }
    if (c.slotsWritten >= 2) {
      const char* name = nullptr;
      std::memcpy(&name, out.data() + 8, sizeof name);
      EXPECT_STREQ(name, "FILENAME");
    }
    ExpectUntouchedFrom(out, 8 * c.slotsWritten);
  }
}

TEST_F(ControlTest, DescribesTheStorageOrTheGivenText) {
  // An inline value of 0 with size 1 is just a terminator, which makes the stored text empty.
  ASSERT_EQ(CopyValue("FILENAME", const_cast<char*>(StoredValue().text), 0, 1), 0);  // empty it
  const VkCtrlParamDescription stored = StoredValue();
  EXPECT_EQ(stored.typeAndFlags, 0x00010001u);
  // The reported size includes the terminator, so an empty text has size 1 and the 19 characters
  // given below have size 20.
  EXPECT_EQ(stored.size, 1u);
  ASSERT_NE(stored.text, nullptr);
  EXPECT_STREQ(stored.text, "");

  char given[] = "some/other/clip.mpg";
  VkCtrlParamDescription description{};
  ASSERT_EQ(Describe("FILENAME", given, 0, &description), 0);
  EXPECT_EQ(description.typeAndFlags, 0x00010001u);
  EXPECT_EQ(description.size, sizeof given);
  // Compares addresses: the description refers to the caller's text and not to a copy.
  EXPECT_EQ(description.text, given);
}

TEST_F(ControlTest, ValueCopyInlineOrByPointerTerminatorIncluded) {
  struct Case {
    const char* label;
    uintptr_t value;
    uintptr_t size;
    const char* expected;
  };
  static const char kLong[] = "clips/a-rather-long-name.avi";
  const Case cases[] = {
      {"inline, size 4", InlineText("abc"), 4, "abc"},
      {"inline, size 1", InlineText(""), 1, ""},
      {"inline, size 0", InlineText("xy"), 0, "xy"},
      {"pointer, size 5", reinterpret_cast<uintptr_t>("tiny"), 5, "tiny"},
      {"pointer, size 29", reinterpret_cast<uintptr_t>(kLong), sizeof kLong, kLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Buffer destination = Filled();
    ASSERT_EQ(CopyValue("FILENAME", destination.data(), c.value, c.size), 0);
    // The amount written follows the text and not the size field: "xy" sent with size 0 still
    // writes three bytes.
    const size_t written = std::strlen(c.expected) + 1;
    EXPECT_EQ(std::memcmp(destination.data(), c.expected, written), 0);
    ExpectUntouchedFrom(destination, written);
  }
}

TEST_F(ControlTest, StoredValueRoundTripsAndOverlongValuesAreRefused) {
  // This address is used for every copy below while StoredValue is asked afresh, so the storage
  // must stay in place when its text changes.
  char* storage = const_cast<char*>(StoredValue().text);
  ASSERT_EQ(CopyValue("FILENAME", storage, reinterpret_cast<uintptr_t>("movie.avi"), 10), 0);
  EXPECT_STREQ(StoredValue().text, "movie.avi");
  EXPECT_EQ(StoredValue().size, 10u);

  // 259 characters fill the 260-byte storage exactly.
  const std::string longest(259, 'L');
  ASSERT_EQ(CopyValue("FILENAME", storage, reinterpret_cast<uintptr_t>(longest.c_str()), 260), 0);
  EXPECT_EQ(StoredValue().size, 260u);
  EXPECT_EQ(StoredValue().text, longest);

  // One more is refused and changes nothing.
  for (const size_t length : {260u, 4000u}) {
    SCOPED_TRACE(length);
    vkErrorClear();
    const std::string overlong(length, 'X');
    EXPECT_NE(
        CopyValue("FILENAME", storage, reinterpret_cast<uintptr_t>(overlong.c_str()), length + 1),
        0);
    ExpectSingleRecord({kMultreadPath, 433, -512, "Multimedia"});
    EXPECT_EQ(StoredValue().text, longest);
  }
}

TEST_F(ControlTest, ApplicationSetsFilenameThroughTheCore) {
  ASSERT_EQ(GPb_fltrm_ctrl_set(kFormatId, "FILENAME", "set/by/host.avi"), 0);
  EXPECT_STREQ(StoredValue().text, "set/by/host.avi");
  // Starts with other text, so a call that wrote nothing would not pass.
  char buffer[260] = "junk";
  GPb_fltrm_ctrl_get(0, kFormatId, "FILENAME", 0, 0, 0, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "set/by/host.avi");

  const std::string overlong(300, 'X');
  EXPECT_NE(GPb_fltrm_ctrl_set(kFormatId, "FILENAME", overlong.c_str()), 0);
  EXPECT_STREQ(StoredValue().text, "set/by/host.avi");
}

TEST_F(ControlTest, OnlyTheExactNameFilenameIsServed) {
  // The names differ in case, stop one letter short, run one letter over or are empty, so neither
  // a case-blind nor a prefix comparison gets through.
  for (const char* name : {"filename", "FileName", "FILENAM", "FILENAMEX", ""}) {
    SCOPED_TRACE(name);
    vkErrorClear();
    Buffer out = Filled();
    VkCtrlValueRecord describe{nullptr, name, 1, 0};
    EXPECT_NE(Send(36, &describe, out.data(), out.size()), 0);
    ExpectSingleRecord({kMultreadPath, 406, -512, "Multimedia"});
    ExpectUntouchedFrom(out, 0);

    vkErrorClear();
    Buffer destination = Filled();
    // The value itself is a valid inline text of size 4, so the name is the only reason for the
    // refusal.
    EXPECT_NE(CopyValue(name, destination.data(), InlineText("abc"), 4), 0);
    ExpectSingleRecord({kMultreadPath, 430, -512, "Multimedia"});
    ExpectUntouchedFrom(destination, 0);
  }
}

TEST_F(ControlTest, UnknownRequestsAreRefusedWithoutWriting) {
  // Covers the number below the first request, the gap between 20 and 30, the first number after
  // 39 and far larger ones.
  for (const uint32_t request : {0u, 21u, 25u, 29u, 40u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("request " + std::to_string(request));
    vkErrorClear();
    // The input is watched as well, because a request can write to it, as 33 does.
    Buffer input = Filled();
    Buffer out = Filled();
    EXPECT_NE(Send(request, input.data(), out.data(), out.size()), 0);
    ExpectSingleRecord({kMultreadPath, 456, -1005, nullptr});
    ExpectUntouchedFrom(out, 0);
    ExpectUntouchedFrom(input, 0);
  }
}

}  // namespace
}  // namespace shelltest

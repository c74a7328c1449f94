// Filter registration through the control callback, and control parameters (36/37).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_filter.h"
#include "vkcore/vkcore.h"

namespace {

// Filters live in a registry that outlasts a test, so each test starts from a reset fake and takes
// its filter out again at the end.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeFilter() = {};
    vkErrorClear();
    // Other filters may already be registered, so tests compare against this count and not against
    // zero.
    baseCount_ = vkFilterCount();
  }
  void TearDown() override {
    // The result is ignored because some tests have already unregistered the filter themselves.
    GPb_fltrm_filter_unregister(0, FakeFilter().formatId);
    vkErrorClear();
  }
  int64_t baseCount_ = 0;
};

TEST_F(FilterTest, RegistrationLearnsTheFormatFromItsRequests) {
  ASSERT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), 0);
  // Both the set of requests and their order are fixed here, so a request added to registration
  // has to be added to this list.
  EXPECT_EQ(FakeFilter().requests, (std::vector<uint32_t>{1, 3, 9, 10, 11, 12, 14}));
  EXPECT_EQ(vkFilterCount(), baseCount_ + 1);
  VkFilterInfo info{};
  ASSERT_EQ(vkFilterFind(4242, &info), 0);
  EXPECT_EQ(info.formatId, 4242);
  EXPECT_STREQ(info.name, "FAKEFORMAT");
  EXPECT_STREQ(info.patterns, "*.fake;*.fk");
  EXPECT_EQ(info.control, &FakeFilterControl);
  EXPECT_NE(info.detect, nullptr);
  EXPECT_NE(info.info, nullptr);
  EXPECT_NE(info.pageRead, nullptr);
  EXPECT_NE(info.pageCount, nullptr);

  EXPECT_EQ(GPb_fltrm_filter_unregister(0, 4242), 0);
  EXPECT_NE(GPb_fltrm_filter_unregister(0, 4242), 0);
  EXPECT_EQ(vkFilterCount(), baseCount_);
}

TEST_F(FilterTest, NameFillingTheWholeBufferIsTerminated) {
  // The 80 characters overfill the 64-byte name field. The core must put a terminator in its last
  // byte, which leaves 63.
  FakeFilter().name = std::string(80, 'N');  // strncpy leaves 64 bytes unterminated
  ASSERT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), 0);
  VkFilterInfo info{};
  ASSERT_EQ(vkFilterFind(4242, &info), 0);
  EXPECT_EQ(std::string(info.name), std::string(63, 'N'));
}

TEST_F(FilterTest, DuplicateIdOrAnyFailedRequestRegistersNothing) {
  ASSERT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), 0);
  EXPECT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), VK_ERR_DUPLICATE);
  EXPECT_EQ(vkFilterCount(), baseCount_ + 1);
  // The filter has to go before the loop, or the registrations below could fail as duplicates and
  // not because of the refused request.
  ASSERT_EQ(GPb_fltrm_filter_unregister(0, 4242), 0);

  // Refuses each registration request in turn. The filter's own status, -555, must come back, and
  // the steps that had already succeeded must leave nothing registered.
  for (uint32_t failing : {1u, 3u, 9u, 10u, 11u, 12u, 14u}) {
    FakeFilter().failRequest = failing;
    EXPECT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), -555) << "request " << failing;
    EXPECT_EQ(vkFilterCount(), baseCount_);
    EXPECT_NE(vkFilterFind(4242, nullptr), 0);
  }
  EXPECT_NE(GPb_fltrm_filter_register(nullptr), 0);
}

TEST_F(FilterTest, CtrlGetCopiesTheDescribedValueBounded) {
  ASSERT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), 0);
  std::strcpy(FakeFilter().storage, "movie.fake");
  // Drops the seven requests logged by registration, so the log shows just what the read sends.
  FakeFilter().requests.clear();
  char buffer[260];
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_EQ(GPb_fltrm_ctrl_get(0, 4242, "FILENAME", 0, 0, 0, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "movie.fake");
  EXPECT_EQ(FakeFilter().requests, std::vector<uint32_t>{36});

  std::memset(buffer, 'x', sizeof buffer);
  // A size of 4 leaves room for three characters and the terminator, hence "mov" with buffer[4]
  // untouched.
  ASSERT_EQ(GPb_fltrm_ctrl_get(0, 4242, "FILENAME", 0, 0, 0, buffer, 4), 0);
  EXPECT_STREQ(buffer, "mov");
  EXPECT_EQ(buffer[4], 'x') << "nothing written beyond size";

  // The fake compares parameter names with strcmp, so the lower-case name is refused.
  EXPECT_EQ(GPb_fltrm_ctrl_get(0, 4242, "filename", 0, 0, 0, buffer, sizeof buffer), -555);
  EXPECT_STREQ(buffer, "") << "a refused read leaves the buffer empty";
  EXPECT_EQ(GPb_fltrm_ctrl_get(0, 9999, "FILENAME", 0, 0, 0, buffer, sizeof buffer),
            VK_ERR_NOT_FOUND);
  EXPECT_NE(GPb_fltrm_ctrl_get(0, 4242, "FILENAME", 0, 0, 0, buffer, 0), 0);
  EXPECT_NE(GPb_fltrm_ctrl_get(0, 4242, nullptr, 0, 0, 0, buffer, sizeof buffer), 0);
}

// Setting takes two requests: 36 learns where the parameter is stored, then 37 has the filter copy
// the text there.
TEST_F(FilterTest, CtrlSetCopiesByPointerIntoTheFiltersStorage) {
  ASSERT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), 0);
  // The lengths cover the edges: 259 characters plus the terminator exactly fill the 260-byte
  // storage, and the empty string must overwrite the previous value.
  for (const std::string& value :
       {std::string("ab"), std::string("clip.fake"), std::string(259, 'v'), std::string()}) {
    SCOPED_TRACE(value.size());
    FakeFilter().requests.clear();
    ASSERT_EQ(GPb_fltrm_ctrl_set(4242, "FILENAME", value.c_str()), 0);
    EXPECT_EQ(FakeFilter().requests, (std::vector<uint32_t>{36, 37}));
    const auto& copy = FakeFilter().lastCopy;
    EXPECT_EQ(copy.target, FakeFilter().storage);
    // The record carries the address of the caller's own string, so that string has to stay alive
    // until the call returns.
    EXPECT_EQ(copy.value, reinterpret_cast<uintptr_t>(value.c_str()));
    // The size must exceed 4 even for "ab" and the empty string, because the fake reads smaller
    // sizes as characters held in the value field and would copy pointer bytes.
    EXPECT_GT(copy.size, 4u);
    EXPECT_EQ(std::string(FakeFilter().storage), value);
  }
}

TEST_F(FilterTest, CtrlSetRefusesValuesTheStorageCannotHoldBeforeSending) {
  ASSERT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), 0);
  std::strcpy(FakeFilter().storage, "kept");
  FakeFilter().requests.clear();
  // 260 characters need 261 bytes with the terminator, one more than the storage has.
  const std::string tooLong(260, 'v');
  EXPECT_EQ(GPb_fltrm_ctrl_set(4242, "FILENAME", tooLong.c_str()), VK_ERR_TOO_LONG);
  // The length is checked before request 36 goes out, so the filter sees nothing and its old value
  // stays.
  EXPECT_TRUE(FakeFilter().requests.empty());
  EXPECT_STREQ(FakeFilter().storage, "kept");
  EXPECT_EQ(vkErrorCount(), 1);
  // A short value for an unknown parameter does reach the filter, and the filter's refusal is
  // passed back.
  EXPECT_EQ(GPb_fltrm_ctrl_set(4242, "OTHER", "x"), -555);
  EXPECT_EQ(GPb_fltrm_ctrl_set(9999, "FILENAME", "x"), VK_ERR_NOT_FOUND);
  EXPECT_NE(GPb_fltrm_ctrl_set(4242, "FILENAME", nullptr), 0);
}

TEST_F(FilterTest, RawControlReachesTheFilter) {
  ASSERT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), 0);
  int64_t id = 0;
  EXPECT_EQ(vkFilterControl(4242, VK_FLTR_FORMAT_ID, nullptr, &id, sizeof id), 0);
  EXPECT_EQ(id, 4242);
  // The fake has no case for request 25, so its -1005 must arrive unchanged. An unknown format id
  // fails in the core instead.
  EXPECT_EQ(vkFilterControl(4242, 25, nullptr, &id, sizeof id), -1005);
  EXPECT_EQ(vkFilterControl(9999, 1, nullptr, &id, sizeof id), VK_ERR_NOT_FOUND);
}

}  // namespace

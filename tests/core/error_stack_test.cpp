// The per-thread error stack.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vkcore/vkcore.h"

namespace {

// The tests share one thread and therefore one error stack. Clearing around each keeps record
// indexes starting at 0.
class ErrorStackTest : public ::testing::Test {
 protected:
  void SetUp() override { vkErrorClear(); }
  void TearDown() override { vkErrorClear(); }
};

TEST_F(ErrorStackTest, RecordsAreKeptInOrderWithAllFields) {
  // The return value is the negated position of the new record, so the first call gives -1 and the
  // second -2. Being negative, it can serve as a failure status.
  EXPECT_EQ(AF_err_record_set("unit_a", 47, -4750, 1, 7, 8, "Could not initialize COM"), -1);
  EXPECT_EQ(AF_err_record_set("unit_b", 233, -3380, 0, 0, 0, nullptr), -2);
  EXPECT_EQ(AF_error_check(), 2);
  EXPECT_EQ(vkErrorCount(), 2);

  VkErrorRecord record{};
  ASSERT_EQ(vkErrorGet(0, &record), 0);
  EXPECT_STREQ(record.file, "unit_a");
  EXPECT_EQ(record.line, 47);
  EXPECT_EQ(record.code, -4750);
  EXPECT_EQ(record.level, 1);
  EXPECT_EQ(record.value, 7);
  EXPECT_EQ(record.value2, 8);
  EXPECT_TRUE(record.hasText);
  EXPECT_STREQ(record.text, "Could not initialize COM");
  ASSERT_EQ(vkErrorGet(1, &record), 0);
  EXPECT_EQ(record.code, -3380);
  // A null text is told apart by hasText, while the text field itself still reads as an empty
  // string.
  EXPECT_FALSE(record.hasText);
  EXPECT_STREQ(record.text, "");

  // With two records the valid indexes are 0 and 1.
  EXPECT_NE(vkErrorGet(2, &record), 0);
  EXPECT_NE(vkErrorGet(-1, &record), 0);
  EXPECT_NE(vkErrorGet(0, nullptr), 0);
  vkErrorClear();
  EXPECT_EQ(AF_error_check(), 0);
}

TEST_F(ErrorStackTest, LongFileAndTextAreTruncatedNotOverrun) {
  const std::string file(300, 'f');
  const std::string text(400, 't');
  AF_err_record_set(file.c_str(), 1, -1, 0, 0, 0, text.c_str());
  AF_err_record_set(nullptr, 2, -1, 0, 0, 0, "");
  VkErrorRecord record{};
  ASSERT_EQ(vkErrorGet(0, &record), 0);
  // One byte of each field is kept for the terminator, so a 300-character name is cut to the field
  // size minus one.
  EXPECT_EQ(std::string(record.file), std::string(sizeof record.file - 1, 'f'));
  EXPECT_EQ(std::string(record.text), std::string(sizeof record.text - 1, 't'));
  ASSERT_EQ(vkErrorGet(1, &record), 0);
  EXPECT_STREQ(record.file, "");
  EXPECT_TRUE(record.hasText) << "an empty text is still a text";
}

TEST_F(ErrorStackTest, EachThreadSeesOnlyItsOwnRecords) {
  AF_err_record_set("main", 1, -1, 0, 0, 0, nullptr);
  // Both counts start at -1, a value no count can have, so a worker that stored nothing would fail
  // the checks.
  int64_t countInThread = -1;
  int64_t countAfterOwnRecords = -1;
  std::thread worker([&] {
    countInThread = AF_error_check();
    AF_err_record_set("worker", 1, -1, 0, 0, 0, nullptr);
    AF_err_record_set("worker", 2, -1, 0, 0, 0, nullptr);
    countAfterOwnRecords = AF_error_check();
  });
  // The join must come before the reads below, since the worker writes these locals through
  // references.
  worker.join();
  EXPECT_EQ(countInThread, 0);
  EXPECT_EQ(countAfterOwnRecords, 2);
  EXPECT_EQ(AF_error_check(), 1);
}

TEST_F(ErrorStackTest, AFullStackStillReportsFailure) {
  for (int i = 0; i < 2000; ++i) {
    ASSERT_LT(AF_err_record_set("flood", i, -1, 0, 0, 0, nullptr), 0);
  }
  const int64_t kept = AF_error_check();
  // The capacity is left open: anything from 256 to 1999 records passes.
  EXPECT_GE(kept, 256);
  EXPECT_LT(kept, 2000) << "the stack is bounded";
  VkErrorRecord record{};
  ASSERT_EQ(vkErrorGet(0, &record), 0);
  EXPECT_EQ(record.line, 0) << "the oldest records are the ones kept";
}

}  // namespace

// File-format entry points driving a registered filter's callbacks through an I/O context.
#include <gtest/gtest.h>

#include <vector>

#include "fake_filter.h"
#include "vkcore/vkio.h"

namespace {

// Keeps two filters registered and owns the contexts a test opens, so tests need not delete them.
class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeFilter() = {};
    vkErrorClear();
    // Registered first, so that detection has to get past a filter that declines before it reaches
    // the fake.
    ASSERT_EQ(GPb_fltrm_filter_register(&OtherFilterControl), 0);
    ASSERT_EQ(GPb_fltrm_filter_register(&FakeFilterControl), 0);
  }
  void TearDown() override {
    GPb_fltrm_filter_unregister(0, 4242);
    GPb_fltrm_filter_unregister(0, 4343);
    for (VkIoContext io : contexts_) vkIoDelete(io);
    vkErrorClear();
  }
  VkIoContext Context(const char* fileName) {
    VkIoContext io = 0;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_EQ(vkIoCreate(fileName, &io), 0);
    contexts_.push_back(io);
    return io;
  }
  std::vector<VkIoContext> contexts_;
};

TEST_F(FormatTest, DetectAsksFiltersInOrderAndFallsBackToTheirParameter) {
  int64_t format = -1;
  ASSERT_EQ(vkFormatDetect(Context("movie.fake"), &format), 0);
  EXPECT_EQ(format, 4242);
  ASSERT_EQ(vkFormatDetect(Context("movie.avi"), &format), 0);
  // An unrecognised file is not an error: the status is 0 and the format id is 0.
  EXPECT_EQ(format, 0);
  // No name in the context: the fake's detect reads its FILENAME parameter via ctrl_get.
  VkIoContext unnamed = Context(nullptr);
  ASSERT_EQ(vkFormatDetect(unnamed, &format), 0);
  // SetUp emptied the fake's storage, so the parameter read gives an empty name and no match.
  EXPECT_EQ(format, 0);
  // The context is unchanged; setting the parameter alone turns the same query into a match.
  ASSERT_EQ(GPb_fltrm_ctrl_set(4242, "FILENAME", "other.fake"), 0);
  ASSERT_EQ(vkFormatDetect(unnamed, &format), 0);
  EXPECT_EQ(format, 4242);
  EXPECT_NE(vkFormatDetect(0, &format), 0);
}

TEST_F(FormatTest, PageCountAndInfoPassTheFileNameArgument) {
  VkIoContext io = Context("movie.fake");
  int32_t pages = 0;
  ASSERT_EQ(vkFormatPageCount(4242, io, nullptr, &pages), 0);
  EXPECT_EQ(pages, 7);
  // A null argument falls back to the context's name, and an explicit name wins over it. With
  // neither, the filter gets an empty string and not null, which it relies on when storing the
  // name.
  EXPECT_EQ(FakeFilter().lastFileName, "movie.fake");
  ASSERT_EQ(vkFormatPageCount(4242, io, "given.fake", &pages), 0);
  EXPECT_EQ(FakeFilter().lastFileName, "given.fake");
  ASSERT_EQ(vkFormatPageCount(4242, Context(nullptr), nullptr, &pages), 0);
  EXPECT_EQ(FakeFilter().lastFileName, "");

  VkDibInfoHandle info = 0;
  ASSERT_EQ(vkFormatInfo(4242, io, nullptr, &info), 0);
  EXPECT_EQ(DIB_width_get(info), kFakePageWidth);
  EXPECT_EQ(DIB_height_get(info), kFakePageHeight);
  EXPECT_EQ(DIB_info_delete(info), 0);
  EXPECT_EQ(vkFormatInfo(9999, io, nullptr, &info), VK_ERR_NOT_FOUND);
}

TEST_F(FormatTest, PageLoadDeliversThePageAndAFailedLoadShowsNoStalePage) {
  VkIoContext io = Context("movie.fake");
  // The first and last valid pages. Loading both into one context also shows that the second
  // replaces the first.
  for (uint32_t page : {1u, 7u}) {
    ASSERT_EQ(vkFormatPageLoad(4242, io, nullptr, page), 0) << page;
    VkImageHandle image = 0;
    ASSERT_EQ(vkIoPageImageGet(io, &image), 0);
    for (int64_t r = 0; r < kFakePageHeight; ++r) {
      auto* row = static_cast<uint8_t*>(GPb_image_row_pointer_get(image, r));
      // Compares the 4 * 3 = 12 pixel bytes of a row; page 1, row 0 is filled with 16, page 7, row
      // 1 with 113.
      EXPECT_EQ(std::vector<uint8_t>(row, row + kFakePageWidth * 3),
                std::vector<uint8_t>(kFakePageWidth * 3, FakePixel(page, r)))
          << "page " << page << " row " << r;
    }
    intptr_t delay = 0;
    ASSERT_EQ(vkIoAttributeGet(io, VK_IO_ATTR_FRAME_DELAY_MS, &delay), 0);
    EXPECT_EQ(delay, page * 10);
  }
  // Page 8 is one past the end, so the filter returns 1 without making a page, and that status
  // reaches the caller.
  EXPECT_EQ(vkFormatPageLoad(4242, io, nullptr, 8), 1);
  VkImageHandle image = 0;
  // Page 7 was still in the context before the failed load. It must be gone now, or a caller could
  // take it for page 8.
  EXPECT_EQ(vkIoPageImageGet(io, &image), VK_ERR_NOT_FOUND);
  VkIoPageState state{};
  ASSERT_EQ(vkIoPageStateGet(io, &state), 0);
  EXPECT_EQ(state.hasPage, 0);
  EXPECT_EQ(state.rowsDelivered, 0);
}

}  // namespace

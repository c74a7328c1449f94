// Core images: creation, rows, raster set, red/blue swap, palettes and handle validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "vkcore/vkcore.h"

namespace {

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { vkErrorClear(); }
  void TearDown() override {
    for (VkImageHandle image : created_) iVk_image_delete(image);
    vkErrorClear();
  }
  VkImageHandle Create(int64_t width, int64_t height, int64_t bpp) {
    VkImageHandle image = 0;
    EXPECT_EQ(iVk_image_create_DIB(width, height, bpp, 0, &image), 0);
    created_.push_back(image);
    return image;
  }
  std::vector<VkImageHandle> created_;
};

TEST_F(ImageTest, GeometryAndPaletteFollowTheDepth) {
  struct Case {
    int64_t width, height, bpp;
    int64_t rowBytes;
    int32_t paletteEntries;
  };
  const Case cases[] = {
      {3, 2, 24, 12, 0}, {4, 1, 24, 12, 0}, {5, 3, 8, 8, 256},
      {9, 1, 1, 4, 2},   {33, 1, 1, 8, 2},  {3, 1, 4, 4, 16},
      {3, 1, 16, 8, 0},  {3, 1, 32, 12, 0}, {32768, 1, 24, 98304, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
    VkImageHandle image = Create(c.width, c.height, c.bpp);
    ASSERT_NE(iVk_image_is_valid(image), 0);
    int64_t width = 0, height = 0, rowBytes = 0;
    int32_t bpp = 0;
    ASSERT_EQ(iVk_image_dimensions_get(image, &width, &height, &bpp), 0);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(bpp, c.bpp);
    ASSERT_EQ(iVk_DIB_raster_size_get_ex(image, 2, 1, &rowBytes), 0);
    EXPECT_EQ(rowBytes, c.rowBytes);
    void* entries = reinterpret_cast<void*>(1);
    int32_t count = -1;
    ASSERT_EQ(iVk_image_DIB_palette_pntr_get(image, &entries, &count), 0);
    EXPECT_EQ(count, c.paletteEntries);
    EXPECT_EQ(entries == nullptr, c.paletteEntries == 0);
    // Rows are contiguous, top row first, one padded row apart.
    auto* row0 = static_cast<uint8_t*>(GPb_image_row_pointer_get(image, 0));
    auto* rowLast = static_cast<uint8_t*>(GPb_image_row_pointer_get(image, c.height - 1));
    ASSERT_NE(row0, nullptr);
    EXPECT_EQ(rowLast - row0, (c.height - 1) * c.rowBytes);
    EXPECT_EQ(GPb_image_row_pointer_get(image, c.height), nullptr);
    EXPECT_EQ(GPb_image_row_pointer_get(image, -1), nullptr);
  }
}

TEST_F(ImageTest, BadParametersAreRefusedWithARecord) {
  struct Case {
    int64_t width, height, bpp;
  };
  const Case cases[] = {{0, 1, 24},     {1, 0, 24}, {-5, 4, 24}, {4, -5, 24}, {32769, 1, 24},
                        {1, 40000, 24}, {4, 4, 7},  {4, 4, 0},   {4, 4, 48}};
  for (const auto& c : cases) {
    vkErrorClear();
    VkImageHandle image = 77;
    EXPECT_LT(iVk_image_create_DIB(c.width, c.height, c.bpp, 0, &image), 0)
        << c.width << "x" << c.height << "x" << c.bpp;
    EXPECT_EQ(image, 0u);
    EXPECT_EQ(vkErrorCount(), 1);
  }
  EXPECT_LT(iVk_image_create_DIB(4, 4, 24, 0, nullptr), 0);
}

TEST_F(ImageTest, RasterSetCopiesOneRowOfPixelsAndLeavesPadding) {
  VkImageHandle image = Create(3, 2, 24);  // 9 pixel bytes, 3 padding bytes per row
  auto* row1 = static_cast<uint8_t*>(GPb_image_row_pointer_get(image, 1));
  std::memset(row1, 0xEE, 12);
  const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC};
  ASSERT_EQ(iVk_DIB_raster_set_ex(image, 1, pixels, 2, 1), 0);
  const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(row1, expected, 12), 0);
  auto* row0 = static_cast<uint8_t*>(GPb_image_row_pointer_get(image, 0));
  EXPECT_EQ(std::vector<uint8_t>(row0, row0 + 12), std::vector<uint8_t>(12, 0));

  EXPECT_NE(iVk_DIB_raster_set_ex(image, 2, pixels, 2, 1), 0);
  EXPECT_NE(iVk_DIB_raster_set_ex(image, -1, pixels, 2, 1), 0);
  EXPECT_NE(iVk_DIB_raster_set_ex(image, 0, nullptr, 2, 1), 0);
  EXPECT_NE(iVk_DIB_raster_set_ex(image, 0, pixels, 1, 1), 0) << "unsupported layout";
  int64_t size = 0;
  EXPECT_NE(iVk_DIB_raster_size_get_ex(image, 2, 0, &size), 0);
  EXPECT_NE(iVk_DIB_raster_size_get_ex(image, 2, 1, nullptr), 0);
}

// Widths around the 16-pixel vector blocks, padded and unpadded rows.
TEST_F(ImageTest, SwapRedBlueExchangesFirstAndThirdByteOfEveryPixel) {
  std::mt19937 random(7);
  for (int64_t width : {1, 2, 3, 4, 5, 6, 7, 10, 15, 16, 17, 31, 32, 33, 48, 100, 641}) {
    for (int64_t height : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << width << "x" << height);
      VkImageHandle image = Create(width, height, 24);
      int64_t stride = 0;
      ASSERT_EQ(iVk_DIB_raster_size_get_ex(image, 2, 1, &stride), 0);
      std::vector<uint8_t> before(static_cast<size_t>(stride * height));
      for (auto& byte : before) byte = static_cast<uint8_t>(random());
      auto* pixels = static_cast<uint8_t*>(GPb_image_row_pointer_get(image, 0));
      std::memcpy(pixels, before.data(), before.size());

      ASSERT_EQ(iVk_IP_swap_red_blue(image), 0);
      std::vector<uint8_t> expected = before;
      for (int64_t r = 0; r < height; ++r) {
        for (int64_t x = 0; x < width; ++x) {
          uint8_t* pixel = &expected[static_cast<size_t>(r * stride + 3 * x)];
          std::swap(pixel[0], pixel[2]);
        }
      }
      ASSERT_EQ(std::vector<uint8_t>(pixels, pixels + before.size()), expected);
    }
  }
  VkImageHandle palettised = Create(4, 4, 8);
  EXPECT_NE(iVk_IP_swap_red_blue(palettised), 0) << "only 24-bit images have R,G,B pixels";
}

// Frame copies (every row set, then one swap) take the swap into the copy once an image has
// shown that pattern, and a new image starts as the last one went on. Whatever the order of
// row copies, swaps and direct row access, every reader must see exactly what copying and
// swapping one after the other gives: a model image does that by hand and each step is
// compared with it. After the long script, each short one runs on a fresh image that inherits
// what the image before it did last (frames, or a look between the copies and the swap).
TEST_F(ImageTest, RowCopiesAndSwapsInAnyOrderMatchCopyingThenSwapping) {
  enum Step { kSetAll, kSwap, kSetOne, kRead, kWriteThroughPointer };
  // Frames first (the pattern that makes copies swapped), then interruptions of it.
  const std::vector<std::vector<Step>> scripts = {
      {kSetAll, kSwap,   kSetAll, kSwap,
       kSetAll, kSwap,                    // frames
       kSetAll, kRead,   kSwap,           // look mid-frame
       kSetAll, kSwap,   kSetOne, kSwap,  // part of a frame
       kSetAll, kSwap,   kSetAll, kWriteThroughPointer,
       kSwap,   kSetAll, kSwap,   kSetOne,
       kSetOne, kSetAll, kSwap,   kSwap,
       kRead},
      {kSetAll, kSwap, kRead},                  // a single frame after frames
      {kSetAll, kRead, kSwap},                  // looked at first: the guess was wrong
      {kSetAll, kSwap, kSetAll, kSwap, kRead},  // frames after a wrong guess
      {kSetOne, kWriteThroughPointer, kSwap, kRead},
      {kSwap, kSetAll, kSwap, kRead},
  };
  std::mt19937 random(11);
  for (int64_t width : {1, 5, 6, 7, 10, 16, 17, 33, 640}) {
    SCOPED_TRACE(::testing::Message() << "width " << width);
    const int64_t height = 4;
    for (size_t script = 0; script < scripts.size(); ++script) {
      SCOPED_TRACE(::testing::Message() << "script " << script);
      VkImageHandle image = Create(width, height, 24);
      int64_t stride = 0;
      ASSERT_EQ(iVk_DIB_raster_size_get_ex(image, 2, 1, &stride), 0);
      const auto rowBytes = static_cast<size_t>(width * 3);
      std::vector<uint8_t> model(static_cast<size_t>(stride * height), 0);
      auto randomRow = [&] {
        std::vector<uint8_t> row(rowBytes);
        for (auto& byte : row) byte = static_cast<uint8_t>(random());
        return row;
      };
      auto setRow = [&](int64_t r) {
        const std::vector<uint8_t> row = randomRow();
        ASSERT_EQ(iVk_DIB_raster_set_ex(image, r, row.data(), 2, 1), 0);
        std::memcpy(&model[static_cast<size_t>(r * stride)], row.data(), rowBytes);
      };
      auto swapModel = [&] {
        for (int64_t r = 0; r < height; ++r)
          for (int64_t x = 0; x < width; ++x)
            std::swap(model[static_cast<size_t>(r * stride + 3 * x)],
                      model[static_cast<size_t>(r * stride + 3 * x + 2)]);
      };
      auto expectRowsMatch = [&] {
        for (int64_t r = 0; r < height; ++r) {
          auto* row = static_cast<uint8_t*>(GPb_image_row_pointer_get(image, r));
          ASSERT_NE(row, nullptr);
          const auto* expected = &model[static_cast<size_t>(r * stride)];
          ASSERT_EQ(std::vector<uint8_t>(row, row + stride),
                    std::vector<uint8_t>(expected, expected + stride))
              << "row " << r;
        }
      };
      for (Step step : scripts[script]) {
        switch (step) {
          case kSetAll:
            for (int64_t r = height - 1; r >= 0; --r) setRow(r);  // bottom-up, as frames come
            break;
          case kSetOne:
            setRow(static_cast<int64_t>(random() % height));
            break;
          case kSwap:
            ASSERT_EQ(iVk_IP_swap_red_blue(image), 0);
            swapModel();
            break;
          case kRead:
            expectRowsMatch();
            break;
          case kWriteThroughPointer: {
            const std::vector<uint8_t> row = randomRow();
            auto* target = static_cast<uint8_t*>(GPb_image_row_pointer_get(image, 1));
            std::memcpy(target, row.data(), rowBytes);
            std::memcpy(&model[static_cast<size_t>(stride)], row.data(), rowBytes);
            break;
          }
        }
      }
      expectRowsMatch();
    }
  }
}

TEST_F(ImageTest, AHandleDeletedAfterUseIsRejectedOnEveryThread) {
  const uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  for (bool deleteElsewhere : {false, true}) {
    VkImageHandle image = 0;
    ASSERT_EQ(iVk_image_create_DIB(2, 2, 24, 0, &image), 0);
    ASSERT_EQ(iVk_DIB_raster_set_ex(image, 0, row, 2, 1), 0);  // this thread has found it
    if (deleteElsewhere) {
      int64_t deleted = -1;
      std::thread([&] { deleted = iVk_image_delete(image); }).join();
      ASSERT_EQ(deleted, 0);
    } else {
      ASSERT_EQ(iVk_image_delete(image), 0);
    }
    vkErrorClear();
    EXPECT_EQ(iVk_DIB_raster_set_ex(image, 0, row, 2, 1), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_image_is_valid(image), 0);
  }
}

// Pixel memory of a deleted image serves the next image of its size: whatever the last owner
// wrote, a new image starts all zero, whichever thread made or freed the one before.
bool FillDeleteAndRemakeIsZero(int64_t width, int64_t height, int64_t bpp, uint8_t fill) {
  VkImageHandle image = 0;
  if (iVk_image_create_DIB(width, height, bpp, 0, &image) != 0) return false;
  const int64_t rowBytes = (width * bpp + 31) / 32 * 4;
  for (int64_t y = 0; y < height; ++y)
    std::memset(GPb_image_row_pointer_get(image, y), fill, static_cast<size_t>(rowBytes));
  iVk_image_delete(image);
  if (iVk_image_create_DIB(width, height, bpp, 0, &image) != 0) return false;
  bool zero = true;
  for (int64_t y = 0; y < height && zero; ++y) {
    const auto* row = static_cast<const uint8_t*>(GPb_image_row_pointer_get(image, y));
    for (int64_t x = 0; x < rowBytes; ++x) zero = zero && row[x] == 0;
  }
  iVk_image_delete(image);
  return zero;
}

TEST_F(ImageTest, ANewImageIsZeroWhateverTheImageBeforeItOfThatSizeHeld) {
  struct Case {
    int64_t width, height, bpp;
  };
  // Picture sizes (kept for reuse), a small one (not kept) and a palettised one.
  for (const Case& c : {Case{1280, 720, 24}, Case{720, 576, 24}, Case{1280, 720, 24},
                        Case{33, 17, 24}, Case{2048, 1024, 8}}) {
    EXPECT_TRUE(FillDeleteAndRemakeIsZero(c.width, c.height, c.bpp, 0xA5))
        << c.width << "x" << c.height << "x" << c.bpp;
  }
  std::vector<std::thread> threads;
  std::vector<int> zero(6, 0);
  for (size_t t = 0; t < zero.size(); ++t) {
    threads.emplace_back([&zero, t] {
      bool all = true;
      for (int i = 0; i < 20; ++i)
        all = FillDeleteAndRemakeIsZero(640, 480, 24, static_cast<uint8_t>(t + 1)) && all;
      zero[t] = all;
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < zero.size(); ++t) EXPECT_TRUE(zero[t]) << "thread " << t;
}

// An image made on an earlier image's memory zeroes only what is not written whole before it
// is read: rows set in (plain and copied swapped, padding included), rows left out, and a swap
// over rows never written must all read as if the image had started zero.
TEST_F(ImageTest, AnImageOnOldMemoryReadsZeroWhereverItWasNotWritten) {
  struct Case {
    int64_t width, height, bpp;
    bool framesBefore;  // the last image took frames (rows copied swapped), or was looked at
    bool swap;
  };
  // Odd widths leave row padding; every size is large enough to be kept for reuse.
  const Case cases[] = {{301, 300, 24, false, false}, {301, 300, 24, true, true},
                        {301, 300, 24, false, true},  {301, 300, 24, true, false},
                        {301, 900, 8, false, false},  {640, 480, 24, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bpp << " frames "
                                      << c.framesBefore << " swap " << c.swap);
    const int64_t stride = (c.width * c.bpp + 31) / 32 * 4;
    const int64_t pixelBytes = (c.width * c.bpp + 7) / 8;
    VkImageHandle old = 0;
    ASSERT_EQ(iVk_image_create_DIB(c.width, c.height, c.bpp, 0, &old), 0);
    const std::vector<uint8_t> row(static_cast<size_t>(pixelBytes), 0x5C);
    for (int64_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(iVk_DIB_raster_set_ex(old, y, row.data(), 2, 1), 0);
      std::memset(GPb_image_row_pointer_get(old, y), 0xA5, static_cast<size_t>(stride));
    }
    if (c.bpp == 24 && c.framesBefore) {
      ASSERT_EQ(iVk_IP_swap_red_blue(old), 0);
    }
    ASSERT_EQ(iVk_image_delete(old), 0);

    VkImageHandle image = 0;
    ASSERT_EQ(iVk_image_create_DIB(c.width, c.height, c.bpp, 0, &image), 0);
    for (int64_t y = 0; y < c.height; y += 3)  // every third row
      ASSERT_EQ(iVk_DIB_raster_set_ex(image, y, row.data(), 2, 1), 0);
    if (c.swap) {
      ASSERT_EQ(iVk_IP_swap_red_blue(image), 0);
    }
    for (int64_t y = 0; y < c.height; ++y) {
      const auto* got = static_cast<const uint8_t*>(GPb_image_row_pointer_get(image, y));
      std::vector<uint8_t> expected(static_cast<size_t>(stride), 0);
      if (y % 3 == 0) std::fill_n(expected.begin(), pixelBytes, uint8_t{0x5C});
      ASSERT_EQ(std::vector<uint8_t>(got, got + stride), expected) << "row " << y;
    }
    ASSERT_EQ(iVk_image_delete(image), 0);
  }
}

TEST_F(ImageTest, StaleZeroAndForeignHandlesAreRejectedEverywhere) {
  VkImageHandle deleted = 0;
  ASSERT_EQ(iVk_image_create_DIB(2, 2, 24, 0, &deleted), 0);
  ASSERT_EQ(iVk_image_delete(deleted), 0);
  VkDibInfoHandle foreign = 0;
  ASSERT_EQ(DIB_info_create_cnvt_res(&foreign, 2, 2, 24, 0, nullptr), 0);
  const uint8_t row[6] = {};
  for (VkImageHandle bad : {deleted, VkImageHandle{0}, VkImageHandle{foreign}}) {
    vkErrorClear();
    int64_t width, height, size;
    int32_t bpp, count, level;
    void* entries;
    EXPECT_EQ(iVk_image_is_valid(bad), 0);
    EXPECT_EQ(iVk_image_dimensions_get(bad, &width, &height, &bpp), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_DIB_raster_size_get_ex(bad, 2, 1, &size), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_DIB_raster_set_ex(bad, 0, row, 2, 1), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_IP_swap_red_blue(bad), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_image_DIB_palette_pntr_get(bad, &entries, &count), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(GPb_image_row_pointer_get(bad, 0), nullptr);
    EXPECT_EQ(GPr_color_space_level_get(bad, &level), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(iVk_image_delete(bad), VK_ERR_INVALID_HANDLE);
    EXPECT_EQ(vkErrorCount(), 8) << "every refusal but is_valid leaves a record";
  }
  EXPECT_EQ(DIB_info_delete(foreign), 0);
}

}  // namespace
